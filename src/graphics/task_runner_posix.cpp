#include "graphics/task_runner.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace ksn {

// Threads stay once started and take the next job when idle: starting a thread maps a stack, which
// waits for every other thread's page faults to let go of the address space, and costs the
// submitting thread milliseconds while tasks are busy copying canvases. A job submitted while no
// thread is idle starts one more, so a job that waits on another never waits behind it.
struct TaskRunner::State {
  std::mutex mutex;
  std::condition_variable work;   // a job is queued, or the runner closes
  std::condition_variable ended;  // a job has ended
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> threads;
  std::size_t idle = 0;     // threads waiting for a job
  std::size_t running = 0;  // jobs taken and not yet ended
  bool closing = false;

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      work.wait(lock, [this] { return closing || !queue.empty(); });
      --idle;
      if (queue.empty()) return;  // closing, and nothing left
      std::function<void()> job = std::move(queue.front());
      queue.pop_front();
      ++running;
      lock.unlock();
      // A thread entry must not let anything escape: that would end the program.
      try {
        job();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "background task failed: %s\n", e.what());
      } catch (...) {
        std::fputs("background task failed\n", stderr);
      }
      job = nullptr;  // what the job holds goes before wait() returns
      lock.lock();
      --running;
      ended.notify_all();
    }
  }
};

TaskRunner::TaskRunner() : state_(std::make_unique<State>()) {}

TaskRunner::~TaskRunner() {
  wait();
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->work.notify_all();
  for (std::thread& thread : state_->threads) thread.join();
}

void TaskRunner::submit(std::function<void()> job) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(job));
  // Idle threads not yet woken are spoken for by the jobs queued before this one.
  if (state_->idle < state_->queue.size()) {
    try {
      state_->threads.emplace_back([state = state_.get()] { state->serve(); });
    } catch (...) {
      // No thread: the job must not stay behind for wait() to wait on.
      state_->queue.pop_back();
      throw;
    }
  }
  state_->work.notify_one();
}

void TaskRunner::wait() {
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [this] { return state_->queue.empty() && state_->running == 0; });
}

}  // namespace ksn
