// The background task runner: every job runs, even one that waits on a job submitted after it,
// and wait() returns only once all have ended.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "graphics/task_runner.hpp"

namespace ksn {
namespace {

TEST(TaskRunner, JobsWaitingOnLaterJobsStillEnd) {
  TaskRunner tasks;
  std::atomic<int> ended{0};
  for (int round = 0; round < 3; ++round) {
    std::promise<void> later;
    std::shared_future<void> done = later.get_future().share();
    for (int i = 0; i < 16; ++i) {
      tasks.submit([done, &ended] {
        done.wait();
        ++ended;
      });
    }
    tasks.submit([later = std::make_shared<std::promise<void>>(std::move(later))] { later->set_value(); });
    tasks.wait();
    EXPECT_EQ(ended.load(), 16 * (round + 1));
  }
}

TEST(TaskRunner, RunGivesResultsAndErrors) {
  TaskRunner tasks;
  std::future<int> value = tasks.run([] { return 7; });
  std::future<int> error = tasks.run([]() -> int { throw std::runtime_error("no"); });
  EXPECT_EQ(value.get(), 7);
  EXPECT_THROW(error.get(), std::runtime_error);
}

#ifndef _WIN32
// Jobs submitted one after another run on the thread already started instead of a new one each.
TEST(TaskRunner, IdleThreadsTakeTheNextJob) {
  TaskRunner tasks;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 8; ++i) {
    threads.insert(tasks.run([] { return std::this_thread::get_id(); }).get());
    tasks.wait();
  }
  EXPECT_EQ(threads.size(), 1u);
}
#endif

}  // namespace
}  // namespace ksn
