// The lock between running copies of the program: one lock whatever spelling of the folder reaches
// it, a bounded wait that is not waited out again while the holder stays stuck, and a lock file
// that is neither followed through a link nor removed.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "data/file_lock.hpp"
#include "data/text_path.hpp"
#include "support/folder_spelling.hpp"
#include "support/lock_wait_clock.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

// Two locks of one process conflict as two copies' do, since each opens the lock file anew.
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
    {
      const FileLock second(by_other);
      EXPECT_FALSE(second.held());
      EXPECT_EQ(clock.waited(), lock_wait_bound);
    }
    // The holder is stuck: later locks try once and go on.
    const int pauses = clock.pauses();
    const FileLock third(by_other);
    EXPECT_FALSE(third.held());
    EXPECT_EQ(clock.pauses(), pauses);
  }
  const int pauses = clock.pauses();
  const FileLock after(by_other);
  EXPECT_TRUE(after.held());
  EXPECT_EQ(clock.pauses(), pauses);
  {
    // Had again, the lock is no longer taken for stuck: the next copy waits the whole bound again.
    const FileLock waiting(by_name);
    EXPECT_FALSE(waiting.held());
    EXPECT_EQ(clock.waited(), 2 * lock_wait_bound);
  }
  // The lock file stays: a copy that removed it could leave two copies locking two files.
  EXPECT_TRUE(fs::is_regular_file(path_from_text(dir.file("data/config.ini.lock"))));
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

}  // namespace
}  // namespace ksn
