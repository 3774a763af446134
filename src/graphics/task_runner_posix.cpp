#include "graphics/task_runner.hpp"

#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

namespace ksn {

struct TaskRunner::State {
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  std::mutex mutex;
  std::list<Worker> workers;  // the list keeps each worker's address while its thread runs
};

TaskRunner::TaskRunner() : state_(std::make_unique<State>()) {}

TaskRunner::~TaskRunner() { wait(); }

void TaskRunner::submit(std::function<void()> job) {
  std::lock_guard lock(state_->mutex);
  // Joins the threads that have ended, so that a long run does not pile them up.
  for (auto it = state_->workers.begin(); it != state_->workers.end();) {
    if (it->done) {
      it->thread.join();
      it = state_->workers.erase(it);
    } else {
      ++it;
    }
  }
  State::Worker& worker = state_->workers.emplace_back();
  State* state = state_.get();
  try {
    worker.thread = std::thread([state, &worker, job = std::move(job)] {
      // A thread entry must not let anything escape: that would end the program.
      try {
        job();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "background task failed: %s\n", e.what());
      } catch (...) {
        std::fputs("background task failed\n", stderr);
      }
      std::lock_guard done_lock(state->mutex);
      worker.done = true;
    });
  } catch (...) {
    // No thread: the worker must not stay behind for wait() to join.
    state_->workers.pop_back();
    throw;
  }
}

void TaskRunner::wait() {
  std::list<State::Worker> workers;
  {
    std::lock_guard lock(state_->mutex);
    workers.swap(state_->workers);
  }
  for (State::Worker& worker : workers) worker.thread.join();
}

}  // namespace ksn
