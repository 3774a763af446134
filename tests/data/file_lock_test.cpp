// The lock between running copies of the program: one lock whatever spelling of the folder reaches
// it, a bounded wait that lasts while the lock changes hands, copies served in the order they came,
// and a lock file that is neither followed through a link nor removed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/file_lock.hpp"
#include "data/text_path.hpp"
#include "support/folder_spelling.hpp"
#include "support/lock_wait_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/unshared_file.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

// Two locks of one process conflict as two copies' do, since each opens the lock file anew.
// Before the fix a copy whose wait ran out took the holder for stuck, and its later locks tried once
// and went on, so that its stores ran without the lock for the rest of the run. Each wait now waits
// the whole bound, and a wait never ends while the lock can still be had.
TEST(FileLock, OneLockWhateverSpellingReachesTheFile) {
  const test::TempDir dir("鍵 spelling");
  const std::optional<std::string> other = test::other_spelling(dir, "data");
  ASSERT_TRUE(other);
  const fs::path by_name = path_from_text(dir.file("data/config.ini"));
  const fs::path by_other = path_from_text(*other + "/config.ini");
  const test::CountingLockClock clock;
  {
    const FileLock first(by_name);
    ASSERT_TRUE(first.held());
    EXPECT_EQ(clock.pauses(), 0);
    for (const int wait : {1, 2}) {
      const FileLock later(by_other);
      EXPECT_FALSE(later.held());
      EXPECT_TRUE(later.busy());
      EXPECT_EQ(clock.waited(), wait * lock_wait_bound);
    }
  }
  // Those that gave up hold up nobody: the next lock is had at once.
  const int pauses = clock.pauses();
  const FileLock after(by_other);
  EXPECT_TRUE(after.held());
  EXPECT_EQ(clock.pauses(), pauses);
  {
    const FileLock waiting(by_name);
    EXPECT_FALSE(waiting.held());
    EXPECT_EQ(clock.waited(), 3 * lock_wait_bound);
  }
  // The lock file stays: a copy that removed it could leave two copies locking two files.
  EXPECT_TRUE(fs::is_regular_file(path_from_text(dir.file("data/config.ini.lock"))));
}

// Before the fix the lock was not fair and the bound counted from the start of each wait: a copy
// behind a line of holders, each keeping the lock for most of the bound, took the line for a stuck
// holder and went on without the lock. Copies now have the lock in the order they came, and a wait
// lasts while the lock keeps changing hands: here four waiters behind a holder, each holding it for
// four fifths of the bound, all have it in turn, the last after more than three bounds.
TEST(FileLock, WaitersAreServedInTurnWhileTheLockChangesHands) {
  const test::TempDir dir("鍵 turns");
  const fs::path file = path_from_text(dir.file("config.ini"));
  test::SteppedLockClock clock;
  constexpr int waiters = 4;
  constexpr std::chrono::milliseconds step{10};
  constexpr std::chrono::milliseconds hold = lock_wait_bound * 4 / 5;

  enum class State { waiting, holding, released, ended };
  std::mutex mutex;
  std::vector<State> states(waiters, State::waiting);
  std::vector<int> order;  // the waiters in the order they had the lock
  const auto state_of = [&](int w) {
    std::lock_guard guard(mutex);
    return states[w];
  };
  const auto set_state = [&](int w, State state) {
    {
      std::lock_guard guard(mutex);
      states[w] = state;
      if (state == State::holding) order.push_back(w);
    }
    clock.changed();
  };
  const auto had = [&] {
    std::lock_guard guard(mutex);
    return order;
  };
  // Each thread waits on the clock, holds the lock, or has ended.
  const auto settled = [&](int parked) {
    std::lock_guard guard(mutex);
    return parked == static_cast<int>(std::count(states.begin(), states.end(), State::waiting));
  };

  std::optional<FileLock> first(std::in_place, file);
  ASSERT_TRUE(first->held());
  std::vector<std::thread> threads;
  for (int w = 0; w < waiters; ++w) {
    threads.emplace_back([&, w] {
      {
        const FileLock lock(file);
        if (lock.held()) {
          set_state(w, State::holding);
          clock.wait_until([&](int) { return state_of(w) == State::released; });
        }
      }
      set_state(w, State::ended);
    });
    // The next one comes only once this one waits, so that they come in this order.
    clock.wait_until([&](int parked) { return parked == w + 1; });
  }

  const auto run_for = [&](std::chrono::milliseconds time) {
    for (std::chrono::milliseconds t{0}; t < time; t += step) {
      clock.advance(step);
      clock.wait_until(settled);
    }
  };
  for (int turn = 0; turn <= waiters; ++turn) {
    run_for(hold);
    if (turn == 0) {
      first.reset();
    } else {
      // A waiter that gave up leaves a turn nobody holds: the test ends, and the order shows it.
      const std::vector<int> holders = had();
      if (holders.size() < static_cast<std::size_t>(turn)) break;
      const int holder = holders[static_cast<std::size_t>(turn - 1)];
      set_state(holder, State::released);
      clock.wait_until([&](int) { return state_of(holder) == State::ended; });
    }
    // Nobody waits longer than a few steps for a lock given up.
    for (int steps = 0; steps < 10 && turn < waiters && had().size() == static_cast<std::size_t>(turn); ++steps) {
      run_for(step);
    }
  }
  // Whoever still holds is let go, and whoever still waits waits out the bound.
  for (int w = 0; w < waiters; ++w) {
    if (state_of(w) == State::holding) set_state(w, State::released);
  }
  const auto all_ended = [&] {
    std::lock_guard guard(mutex);
    return std::count(states.begin(), states.end(), State::ended) == waiters;
  };
  for (int rounds = 0; rounds < 100 && !all_ended(); ++rounds) {
    clock.wait_until(settled);
    clock.advance(lock_wait_bound);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(had(), (std::vector<int>{0, 1, 2, 3}));
}

// A folder written with the literal or the device prefix reaches the lock file of its plain
// spelling, as a copy folder named so must.
TEST(FileLock, OneLockUnderEveryPrefixOfThePath) {
  const test::TempDir dir("鍵 prefix");
  const std::string folder = dir.file("data");
  fs::create_directories(path_from_text(folder));
  const FileLock held(path_from_text(folder + "/job"), LockWait::none);
  ASSERT_TRUE(held.held());
  for (const std::string& spelling : test::prefixed_spellings(folder)) {
    const FileLock other(path_from_text(spelling + "\\job"), LockWait::none);
    EXPECT_TRUE(other.busy()) << spelling;
  }
}

TEST(FileLock, GoesOnAtOnceWhenNoLockFileCanBeMade) {
  const test::TempDir dir("鍵 missing");
  const test::CountingLockClock clock;
  const FileLock lock(path_from_text(dir.file("no such folder/config.ini")));
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(clock.pauses(), 0);
}

#ifndef _WIN32
// A link put at the lock file's name is not followed: nothing is made or locked where it points.
// The lock goes to the next name instead.
TEST(FileLock, DoesNotFollowALinkAtTheLockFilesName) {
  const test::TempDir dir("鍵 link");
  const fs::path outside = path_from_text(dir.file("outside"));
  const fs::path folder = path_from_text(dir.file("data"));
  fs::create_directories(folder);
  fs::create_symlink(outside, folder / "config.ini.lock");
  const test::CountingLockClock clock;
  const FileLock lock(folder / "config.ini");
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(clock.pauses(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "config.ini.1.lock")));
}
#endif

// Before the fix, a folder or a link under the lock file's name left every copy storing without the
// lock. Every copy takes the same next name, a plain file, and they lock one another there.
TEST(FileLock, ANameThatIsNoFileMovesTheLockToTheSameNextName) {
  const test::TempDir dir("鍵 next");
  const fs::path folder = path_from_text(dir.file("data"));
  fs::create_directories(folder / "config.ini.lock");
  fs::create_directories(folder / "config.ini.1.lock" / "inside");
  const test::CountingLockClock clock;
  {
    const FileLock first(folder / "config.ini", LockWait::none);
    ASSERT_TRUE(first.held());
    const FileLock second(folder / "config.ini", LockWait::none);
    EXPECT_TRUE(second.busy());
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "config.ini.2.lock")));
  EXPECT_TRUE(fs::is_directory(folder / "config.ini.lock"));
  EXPECT_TRUE(fs::is_directory(folder / "config.ini.1.lock" / "inside"));
  // A plain file under the first name is used, whatever stands under the later ones: a lock that
  // looked past it would find the folder under the next name and go on to the one after.
  fs::create_directories(folder / "other.ini.1.lock");
  const FileLock plain(folder / "other.ini");
  EXPECT_TRUE(plain.held());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "other.ini.lock")));
  EXPECT_TRUE(fs::is_directory(folder / "other.ini.1.lock"));
  EXPECT_FALSE(fs::exists(folder / "other.ini.2.lock"));
  EXPECT_EQ(clock.pauses(), 0);
}

// A lock for the length of a long job: a second holder is refused at once and told that the lock is
// busy, not made to wait the bound.
TEST(FileLock, AnUnwaitedLockIsRefusedAtOnceWhileHeld) {
  const test::TempDir dir("unwaited");
  const fs::path job = path_from_text(dir.file("job"));
  {
    const FileLock first(job, LockWait::none);
    ASSERT_TRUE(first.held());
    EXPECT_FALSE(first.busy());
    const FileLock second(job, LockWait::none);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.busy());
  }
  const FileLock again(job, LockWait::none);
  EXPECT_TRUE(again.held());
}

// Before the fix, a lock file that another program held open without sharing (a backup or scanning
// tool) was taken for no lock at all: neither held nor busy, and two copies went on side by side.
TEST(FileLock, ALockFileHeldWithoutSharingIsBusy) {
  const test::TempDir dir("鍵 unshared");
  const fs::path job = path_from_text(dir.file("job"));
  const test::UnsharedFile holder(path_from_text(dir.file("job.lock")));
  if (!holder.held()) GTEST_SKIP() << "this system cannot hold a file against this program";
  const test::CountingLockClock clock;
  for (const LockWait wait : {LockWait::none, LockWait::bounded}) {
    const FileLock lock(job, wait);
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(lock.busy());
  }
  // Nothing else was taken in its place.
  EXPECT_FALSE(fs::exists(path_from_text(dir.file("job.1.lock"))));
}

}  // namespace
}  // namespace ksn
