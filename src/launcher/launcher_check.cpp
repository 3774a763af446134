/*
 * Runs a folder check on a worker and hands its rows to the poster, tagged with a generation
 * number. start raises the previous check's cancel flag, makes a fresh flag for the new one and
 * gives the starter a closure that needs nothing from the runner. Errors from the checker or the
 * starter become a single error row.
 */
#include "launcher/launcher_check.hpp"

#include <exception>
#include <thread>

#include "data/ui_text.hpp"

namespace ksn {

namespace {

// Thrown by the row observer to unwind out of the checker; it has its own catch, so a cancel is
// not reported as an error.
struct CheckCancelled {};

std::string could_not_check(const std::string& reason) {
  return translate_format("This folder could not be checked ({0}). Choose another folder, or check that you can read it.",
                          {reason});
}

}  // namespace

ThreadStarter detached_thread_starter() {
  return [](std::function<void()> work) {
    try {
      std::thread(std::move(work)).detach();
      return true;
    } catch (...) {
      return false;
    }
  };
}

FolderCheckRunner::FolderCheckRunner(FolderChecker checker, ThreadStarter starter, CheckPoster poster)
    : checker_(std::move(checker)), starter_(std::move(starter)), poster_(std::move(poster)) {}

FolderCheckRunner::~FolderCheckRunner() { cancel(); }

void FolderCheckRunner::cancel() {
  if (cancel_) cancel_->store(true);
  // This drops just the runner's reference; the worker's shared copy keeps the flag alive.
  cancel_.reset();
}

std::int32_t FolderCheckRunner::start(const std::string& root) {
  cancel();
  const std::int32_t generation = ++generation_;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  cancel_ = cancelled;
  // The worker owns copies of everything it touches; the runner may be gone when it ends.
  auto work = [checker = checker_, poster = poster_, root, generation, cancelled]() {
    auto result = std::make_unique<CheckResult>();
    result->generation = generation;
    try {
      const CheckRowObserver observer = [&cancelled](const CheckRow&) {
        if (cancelled->load()) throw CheckCancelled{};
      };
      result->rows = checker(root, observer);
    } catch (const CheckCancelled&) {
      return;
    } catch (const std::exception& error) {
      result->rows = {CheckRow{check_error, "Game folder", could_not_check(error.what())}};
    } catch (...) {
      result->rows = {CheckRow{check_error, "Game folder", could_not_check("?")}};
    }
    // Catches a cancel that came after the last row. One arriving later still than this test
    // cannot stop the post, and the generation number then marks the result as stale.
    if (cancelled->load()) return;
    try {
      poster(std::move(result));
    } catch (...) {
    }
  };
  bool started = false;
  try {
    started = starter_(work);
  } catch (...) {
    started = false;
  }
  if (!started) {
    // This post happens on the caller's thread before start has returned the number.
    auto result = std::make_unique<CheckResult>();
    result->generation = generation;
    result->rows = {CheckRow{check_error, "Game folder", translate("The folder check could not be started.")}};
    try {
      poster_(std::move(result));
    } catch (...) {
    }
  }
  return generation;
}

}  // namespace ksn
