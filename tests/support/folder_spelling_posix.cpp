/*
 * Reaches a test folder a second way, through a symbolic link made beside it. The two Windows-only
 * spellings have no counterpart here and answer nothing.
 */
#include <filesystem>
#include <system_error>

#include "data/text_path.hpp"
#include "support/folder_spelling.hpp"

namespace ksn::test {

std::optional<std::string> other_spelling(const TempDir& dir, std::string_view relative) {
  const std::string folder = dir.file(relative);
  std::filesystem::create_directories(path_from_text(folder));
  const std::string link = dir.file(std::string(relative) + " link");
  std::error_code error;
  // A link left by an earlier call with the same folder also sets error, so the second call
  // answers nullopt.
  std::filesystem::create_directory_symlink(path_from_text(folder), path_from_text(link), error);
  if (error) return std::nullopt;
  return link;
}

std::optional<std::string> short_spelling(const std::string&) { return std::nullopt; }

std::vector<std::string> prefixed_spellings(const std::string&) { return {}; }

}  // namespace ksn::test
