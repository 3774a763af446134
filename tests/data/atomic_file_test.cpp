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

}  // namespace
}  // namespace ksn
