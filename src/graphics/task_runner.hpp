#pragma once
// Background tasks of one owner: the Windows thread pool in the Windows build, elsewhere threads of
// its own that stay and take the next job. wait() (and the destructor) returns only once every
// task submitted so far has ended, so an owner that calls it first may then free what its tasks
// read.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace ksn {

class TaskRunner {
 public:
  TaskRunner();
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Runs the job on another thread. The job must not throw.
  void submit(std::function<void()> job);
  // Blocks until every submitted job has ended.
  void wait();

  // Runs fn on another thread; its result or exception arrives through the future.
  template <class F>
  std::future<std::invoke_result_t<F>> run(F fn) {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> result = task->get_future();
    submit([task] { (*task)(); });
    return result;
  }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ksn
