#include "graphics/task_queue.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace ksn {

struct TaskQueue::State {
  std::mutex mutex;
  std::deque<std::function<void()>> urgent;
  std::deque<std::function<void()>> rest;
  std::size_t width = 1;
  std::size_t workers = 0;  // tasks working on the queue

  // One worker: takes jobs until none is left.
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex);
        std::deque<std::function<void()>>& from = urgent.empty() ? rest : urgent;
        if (from.empty()) {
          --workers;
          return;
        }
        job = std::move(from.front());
        from.pop_front();
      }
      job();
    }
  }
};

TaskQueue::TaskQueue(TaskRunner& runner, std::size_t width) : runner_(runner), state_(std::make_shared<State>()) {
  state_->width = width == 0 ? 1 : width;
}

void TaskQueue::push(std::vector<std::function<void()>> jobs, bool urgent) {
  std::size_t start = 0;  // workers to start
  {
    std::lock_guard lock(state_->mutex);
    auto& to = urgent ? state_->urgent : state_->rest;
    for (auto& job : jobs) to.push_back(std::move(job));
    const std::size_t queued = state_->urgent.size() + state_->rest.size();
    while (state_->workers < state_->width && start < queued) {
      ++state_->workers;
      ++start;
    }
  }
  for (; start > 0; --start) {
    try {
      runner_.submit([state = state_] { state->work(); });
    } catch (...) {
      // The jobs stay queued for the workers already running or started by a later push.
      std::lock_guard lock(state_->mutex);
      state_->workers -= start;
      throw;
    }
  }
}

}  // namespace ksn
