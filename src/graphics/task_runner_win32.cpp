#include "graphics/task_runner.hpp"

#include <windows.h>

#include <cstdio>
#include <exception>

#include "data/check.hpp"

namespace ksn {

// Every callback goes through one cleanup group, whose closing waits for all of them.
struct TaskRunner::State {
  TP_CALLBACK_ENVIRON environment;
  PTP_CLEANUP_GROUP group = nullptr;
};

namespace {

void CALLBACK run_job(PTP_CALLBACK_INSTANCE, void* context) {
  std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(context));
  // A thread entry must not let anything escape: that would end the program.
  try {
    (*job)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "background task failed: %s\n", e.what());
  } catch (...) {
    std::fputs("background task failed\n", stderr);
  }
}

}  // namespace

TaskRunner::TaskRunner() : state_(std::make_unique<State>()) {
  InitializeThreadpoolEnvironment(&state_->environment);
  state_->group = CreateThreadpoolCleanupGroup();
  check(state_->group != nullptr, "cannot create a thread pool cleanup group");
  SetThreadpoolCallbackCleanupGroup(&state_->environment, state_->group, nullptr);
}

TaskRunner::~TaskRunner() {
  wait();
  CloseThreadpoolCleanupGroup(state_->group);
  DestroyThreadpoolEnvironment(&state_->environment);
}

void TaskRunner::submit(std::function<void()> job) {
  auto context = std::make_unique<std::function<void()>>(std::move(job));
  check(TrySubmitThreadpoolCallback(run_job, context.get(), &state_->environment) != FALSE,
        "cannot start a thread pool task");
  context.release();
}

void TaskRunner::wait() { CloseThreadpoolCleanupGroupMembers(state_->group, FALSE, nullptr); }

}  // namespace ksn
