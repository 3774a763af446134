#pragma once
// A second path text for a folder of a test, one that reaches the same folder by another way, for
// tests of what two copies of the program do when they name one folder differently.
//   POSIX: a symbolic link to the folder, made beside it in the test's folder.
//   Wine: the folder's spelling on the other drive: a folder under the prefix's drive_c (C:) is
//     reached through Z:, the whole Unix file system, as Z: + its Unix path; one on Z: through C:.
//   Windows outside Wine: its short (8.3) name.
// And the spellings every Windows system has: the short name, and the letters' case turned.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace ksn::test {

// The other spelling of dir/relative (a folder it makes when missing), as narrow text; nullopt
// when this system offers none (Windows with short names turned off).
std::optional<std::string> other_spelling(const TempDir& dir, std::string_view relative);

// The path (made whole) under the literal and the device prefix on Windows, \\?\C:\... and
// \\.\C:\...; none elsewhere.
std::vector<std::string> prefixed_spellings(const std::string& path);

// The short (8.3) name of an existing path on Windows, where the system gives one that differs from
// the path; nullopt elsewhere.
std::optional<std::string> short_spelling(const std::string& path);

// The text with the case of every ASCII letter turned (a spelling of the same path on Windows).
inline std::string case_swapped(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

}  // namespace ksn::test
