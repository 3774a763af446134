#pragma once
// The launcher's background work, portable: the folder check with its generations, and (from
// launcher_tree.hpp) removing the program's own copy of the game without following links out of it.
//
// One folder check runs at a time. Starting a newer one cancels the older, which stops at its next
// row and posts nothing; only the newest generation's rows reach the window. A thread that cannot
// start is reported through the same post, as one error row, instead of an exception on the window
// thread. Every worker body catches everything.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/checker.hpp"
#include "launcher/launcher_tree.hpp"

namespace ksn {

struct CheckResult {
  std::int32_t generation = 0;
  std::vector<CheckRow> rows;
};

// Starts work on a detached thread; false when no thread could be made.
using ThreadStarter = std::function<bool(std::function<void()> work)>;
// Hands a result to the window thread; false when the window is gone (the result is then dropped).
using CheckPoster = std::function<bool(std::unique_ptr<CheckResult> result)>;
// The checker itself; the observer is told of each row and may throw to stop the check.
using FolderChecker = std::function<std::vector<CheckRow>(const std::string& root, const CheckRowObserver& observer)>;

ThreadStarter detached_thread_starter();

class FolderCheckRunner {
 public:
  FolderCheckRunner(FolderChecker checker, ThreadStarter starter, CheckPoster poster);
  ~FolderCheckRunner();

  // Starts checking root as the next generation and returns its number; the older check, if one is
  // still running, is cancelled.
  std::int32_t start(const std::string& root);
  // The number of the newest check; a result of any other generation is stale.
  std::int32_t generation() const { return generation_; }
  // Cancels the running check (the window closes).
  void cancel();

 private:
  struct Shared;
  FolderChecker checker_;
  ThreadStarter starter_;
  CheckPoster poster_;
  std::int32_t generation_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace ksn
