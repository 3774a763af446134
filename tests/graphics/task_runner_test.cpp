// The background task runner: every job runs, even one that waits on a job submitted after it,
// and wait() returns only once all have ended. The queue on top of it: urgent jobs first, and no
// more at once than its width.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "graphics/task_queue.hpp"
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

// While the one worker is held, jobs queue up: the urgent ones then run first, each kind in the
// order pushed.
TEST(TaskQueue, UrgentJobsRunFirstAndWidthHolds) {
  TaskRunner tasks;
  TaskQueue queue(tasks, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::string order;
  const auto job = [&](char name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      order += name;
    };
  };
  queue.push({[released] { released.wait(); }}, false);
  queue.push({job('a'), job('b')}, false);
  queue.push({job('X'), job('Y')}, true);
  queue.push({job('c')}, false);
  release.set_value();
  tasks.wait();
  EXPECT_EQ(order, "XYabc");

  TaskQueue wide(tasks, 2);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < 12; ++i) {
    jobs.emplace_back([&] {
      const int now = ++running;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running;
    });
  }
  wide.push(std::move(jobs), false);
  tasks.wait();
  EXPECT_LE(most.load(), 2);
  EXPECT_GE(most.load(), 1);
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
