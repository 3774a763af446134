#pragma once
// Jobs that a few tasks of a TaskRunner work through in order, the urgent ones first. A burst of
// jobs that each fault in fresh memory ends sooner one by one than all at once, since the system
// hands out fresh pages to only a few threads at a time; and in order, the job wanted first ends
// first instead of with the last of the burst.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "graphics/task_runner.hpp"

namespace ksn {

class TaskQueue {
 public:
  // At most width tasks of the runner work on the queue at once. The runner must outlive every
  // job pushed; its wait() covers them.
  TaskQueue(TaskRunner& runner, std::size_t width);

  // Queues the jobs, in their order, behind the others of their kind; urgent jobs go before every
  // job that is not. A job must not throw.
  void push(std::vector<std::function<void()>> jobs, bool urgent);

 private:
  struct State;
  TaskRunner& runner_;
  std::shared_ptr<State> state_;
};

}  // namespace ksn
