#pragma once
// A folder of its own for one test, removed with everything in it when the test ends.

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

// Where a test leaves a picture for a person to look at: the folder that KSN_TEST_OUTPUT names, else
// "ksn-output" in the system's temporary folder, made when missing. Never the working folder, so
// that a test run from inside the source tree leaves nothing there. Narrow text (UTF-8).
std::string output_file(std::string_view name);

}  // namespace ksn::test
