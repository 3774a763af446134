#include "data/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include <emmintrin.h>

namespace ksn {

void watch_for_change(const std::atomic<std::uint64_t>& value, std::uint64_t seen, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (unsigned i = 1; value.load(std::memory_order_acquire) == seen; ++i) {
    _mm_pause();
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() > until) return;
      std::this_thread::yield();  // to a thread that has work, when the machine is busy
    }
  }
}

void lock_soon(std::unique_lock<std::mutex>& lock) {
  // About 30 microseconds of pauses on current processors.
  for (int i = 0; i < 2000; ++i) {
    if (lock.try_lock()) return;
    _mm_pause();
  }
  lock.lock();
}

// Each pool thread waits for the batch number to change, joins the batch if it is still open,
// takes task numbers from a shared counter until none are left, and leaves. The caller takes
// numbers from the same counter and waits only for the tasks and for threads that joined: a thread
// slow to wake (the machine is shared) finds the batch closed and goes back to waiting, instead of
// holding up a batch whose work others have done.
struct TaskPool::State {
  std::mutex batch;  // held by the lease for as long as it lives
  std::mutex lock;   // guards the fields below, and is held to change number
  std::condition_variable wake, done;
  std::atomic<std::uint64_t> number{0};  // of the last batch handed out
  const std::function<void(int)>* task = nullptr;  // null once the batch is closed
  int count = 0;
  int helpers = 0;  // pool threads that may join that batch
  int joined = 0;   // pool threads inside it now
  std::atomic<int> next{0};
  std::atomic<int> finished{0};  // tasks done
};

namespace {

void take_tasks(std::atomic<int>& next, std::atomic<int>& finished, int count, const std::function<void(int)>& task) {
  for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
    try {
      task(i);
    } catch (...) {
      // Tasks report their own failures; nothing may leave a thread.
    }
    finished.fetch_add(1);
  }
}

}  // namespace

TaskPool& TaskPool::instance() {
  static TaskPool* const pool = new TaskPool;
  return *pool;
}

int TaskPool::helper_limit() {
  // Asked once: the count comes from a file read on Linux and costs tens of microseconds under
  // Wine, and it is asked several times for every large unpacking.
  static const int limit = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)) - 1;
  return limit;
}

TaskPool::TaskPool() : state_(std::make_shared<State>()) {}

TaskPool::Lease TaskPool::try_acquire() {
  std::unique_lock<std::mutex> lock(state_->batch, std::try_to_lock);
  if (!lock.owns_lock()) return {};
  return Lease(this, std::move(lock));
}

bool TaskPool::start_thread() {
  const int index = threads_;
  try {
    std::thread([state = state_, index, seen = state_->number.load()]() mutable {
      try {
        State& s = *state;
        std::unique_lock<std::mutex> lock(s.lock);
        for (;;) {
          // Batches often come one after another.
          lock.unlock();
          watch_for_change(s.number, seen, std::chrono::microseconds(100));
          lock_soon(lock);
          s.wake.wait(lock, [&] { return s.number.load() != seen; });
          seen = s.number.load();
          if (index >= s.helpers || s.task == nullptr) continue;
          const std::function<void(int)>& task = *s.task;
          const int count = s.count;
          ++s.joined;
          lock.unlock();
          take_tasks(s.next, s.finished, count, task);
          lock_soon(lock);
          --s.joined;
          s.done.notify_one();
        }
      } catch (...) {
        // Only locking could throw here, which does not fail on a mutex held correctly.
      }
    }).detach();
    return true;
  } catch (...) {
    return false;  // fewer threads: the caller takes their tasks
  }
}

void TaskPool::Lease::run(int count, int helpers, const std::function<void(int)>& task) {
  TaskPool& pool = *pool_;
  State& s = *pool.state_;
  helpers = std::clamp(std::min(helpers, count - 1), 0, helper_limit());
  while (pool.threads_ < helpers && pool.start_thread()) ++pool.threads_;
  helpers = std::min(helpers, pool.threads_);
  {
    const std::lock_guard<std::mutex> lock(s.lock);
    s.task = &task;
    s.count = count;
    s.helpers = helpers;
    s.joined = 0;
    s.next.store(1);
    s.finished.store(0);
    s.number.fetch_add(1);
  }
  if (helpers > 0) s.wake.notify_all();
  try {
    task(0);
  } catch (...) {
    // As in take_tasks.
  }
  s.finished.fetch_add(1);
  take_tasks(s.next, s.finished, count, task);
  std::unique_lock<std::mutex> lock(s.lock);
  s.done.wait(lock, [&] { return s.finished.load() == count && s.joined == 0; });
  s.task = nullptr;
}

}  // namespace ksn
