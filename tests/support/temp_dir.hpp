#pragma once
// A folder of its own for one test, removed with everything in it when the test ends.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "data/bytes.hpp"

namespace ksn::test {

class TempDir {
 public:
  // name_hint becomes part of the folder's name; it may hold any UTF-8 text.
  explicit TempDir(std::string_view name_hint = "ksn");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as the program's narrow text (UTF-8).
  std::string text() const;
  // Narrow-text path of a file inside the folder.
  std::string file(std::string_view relative) const;
  // Writes bytes to a file inside the folder (creating its folders) and returns its narrow path.
  std::string write(std::string_view relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
// A text file's contents without carriage returns (the Windows line ends); empty when the file is
// missing.
std::string read_text(const std::filesystem::path& path);
// How many entries a folder holds.
std::size_t entries_in(const std::filesystem::path& folder);

// Where a test leaves a picture for a person to look at: the folder that KSN_TEST_OUTPUT names, else
// "ksn-output" in the system's temporary folder, made when missing. Never the working folder, so
// that a test run from inside the source tree leaves nothing there. Narrow text (UTF-8).
std::string output_file(std::string_view name);
// Copies a picture a test made into the output folder under that name, replacing an older one. A
// copy that fails is no failure of the test: the picture is only for looking at.
void keep_output(const std::filesystem::path& from, std::string_view name);

}  // namespace ksn::test
