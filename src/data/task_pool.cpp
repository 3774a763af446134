#include "data/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>

namespace ksn {

// Each pool thread waits for the batch number to change, then takes task numbers from a shared
// counter until none are left, and counts itself done. The caller takes numbers from the same
// counter, so a batch finishes even when a thread is slow to wake or could not be started.
struct TaskPool::State {
  std::mutex batch;  // held by the lease for as long as it lives
  std::mutex lock;   // guards the fields below
  std::condition_variable wake, done;
  std::uint64_t number = 0;  // of the last batch handed out
  const std::function<void(int)>* task = nullptr;
  int count = 0;
  int helpers = 0;  // pool threads that take part in that batch
  int pending = 0;  // of those, the ones not done yet
  std::atomic<int> next{0};
};

namespace {

void take_tasks(std::atomic<int>& next, int count, const std::function<void(int)>& task) {
  for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
    try {
      task(i);
    } catch (...) {
      // Tasks report their own failures; nothing may leave a thread.
    }
  }
}

}  // namespace

TaskPool& TaskPool::instance() {
  static TaskPool* const pool = new TaskPool;
  return *pool;
}

int TaskPool::helper_limit() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u)) - 1;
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
    std::thread([state = state_, index, seen = state_->number]() mutable {
      try {
        State& s = *state;
        std::unique_lock<std::mutex> lock(s.lock);
        for (;;) {
          s.wake.wait(lock, [&] { return s.number != seen; });
          seen = s.number;
          if (index >= s.helpers) continue;
          const std::function<void(int)>& task = *s.task;
          const int count = s.count;
          lock.unlock();
          take_tasks(s.next, count, task);
          lock.lock();
          if (--s.pending == 0) s.done.notify_one();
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
    s.pending = helpers;
    s.next.store(0);
    ++s.number;
  }
  if (helpers > 0) s.wake.notify_all();
  take_tasks(s.next, count, task);
  std::unique_lock<std::mutex> lock(s.lock);
  s.done.wait(lock, [&] { return s.pending == 0; });
  s.task = nullptr;
}

}  // namespace ksn
