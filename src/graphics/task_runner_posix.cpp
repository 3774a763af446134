#include "graphics/task_runner.hpp"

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
  worker.thread = std::thread([state, &worker, job = std::move(job)] {
    job();
    std::lock_guard done_lock(state->mutex);
    worker.done = true;
  });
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
