// Replacing a file in one step: new bytes land whole, failures leave the old file and no debris.

#include "data/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "data/text_path.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

using test::entries_in;

TEST(AtomicFile, CreatesAndReplacesWithExactBytes) {
  const test::TempDir dir("atomic-ファイル");
  const fs::path target = dir.path() / path_from_text("設定.ini");
  const std::string first("a=1\r\n\0b", 7);
  ASSERT_TRUE(write_file_atomically(target, first));
  EXPECT_EQ(test::read_file(target), first);
  ASSERT_TRUE(write_file_atomically(target, "x"));
  EXPECT_EQ(test::read_file(target), "x");
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_EQ(test::read_file(target), "");
  EXPECT_EQ(entries_in(dir.path()), 1u) << "a temporary file was left behind";
}

TEST(AtomicFile, FailureLeavesTheOldStateAndNoTemporaryFile) {
  const test::TempDir dir("atomic-fail");
  // The folder does not exist.
  EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "f.txt", "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  // The target is a folder, which no file may replace.
  const fs::path folder = dir.path() / "taken";
  fs::create_directories(folder / "inside");
  EXPECT_FALSE(write_file_atomically(folder, "x"));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(entries_in(dir.path()), 1u) << "a temporary file was left behind";
}

// Before the fix a temporary file left under the name the next write takes (a crash between
// creating and renaming it, and a later process given the same id) failed every write of the file.
TEST(AtomicFile, LeftoverUnderTheNextNameIsRemovedAndTheWriteSucceeds) {
  const test::TempDir dir("atomic-leftover");
  const fs::path target = dir.path() / path_from_text("セーブ.bin");
  const fs::path leftover = next_temporary_path(target);
  ASSERT_EQ(leftover.parent_path(), target.parent_path());
  dir.write(text_from_path(leftover.filename()), "half a save");
  ASSERT_TRUE(write_file_atomically(target, "whole"));
  EXPECT_EQ(test::read_file(target), "whole");
  EXPECT_EQ(entries_in(dir.path()), 1u) << "the leftover of this process id is still there";
}

// A name that nothing can free (a folder of that name) is passed over for the next one.
TEST(AtomicFile, NameThatCannotBeFreedIsPassedOver) {
  const test::TempDir dir("atomic-taken");
  const fs::path target = dir.path() / "f.txt";
  const fs::path taken = next_temporary_path(target);
  fs::create_directories(taken / "inside");
  ASSERT_TRUE(write_file_atomically(target, "x"));
  EXPECT_EQ(test::read_file(target), "x");
  EXPECT_TRUE(fs::is_directory(taken / "inside"));
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

// Only the writer's own pattern for this file is cleaned up, and only for a process that no
// longer runs or has this process's id.
TEST(AtomicFile, WhichLeftoversAreRemoved) {
  const test::TempDir dir("atomic-names");
  const fs::path target = dir.path() / "f.txt";
  // No process runs under this id: ids stay far below it on both systems.
  const std::string gone = "2000000000";
  const std::string next = text_from_path(next_temporary_path(target).filename());  // f.txt.tmp<id>-<serial>
  const std::string own = next.substr(9, next.find('-', 9) - 9);
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"f.txt.tmp" + gone + "-0", true},
      {"f.txt.tmp" + gone + "-123", true},
      {"f.txt.tmp" + own + "-99999", true},
      {"f.txt.tmp", false},
      {"f.txt.tmp" + gone, false},
      {"f.txt.tmp" + gone + "-", false},
      {"f.txt.tmp" + gone + "-1x", false},
      {"f.txt.tmp-1", false},
      {"g.txt.tmp" + gone + "-1", false},
      {"f.txt.bak" + gone + "-1", false},
  };
  for (const auto& c : cases) dir.write(c.name, "old");
  ASSERT_TRUE(write_file_atomically(target, "new"));
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir.path() / path_from_text(c.name)), c.removed) << c.name;
  EXPECT_EQ(test::read_file(target), "new");
}

}  // namespace
}  // namespace ksn
