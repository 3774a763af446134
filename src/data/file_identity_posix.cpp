/*
 * Answers questions about paths with POSIX calls. The identity and the resolved path follow links,
 * the link test does not, and absolute_path works on the text alone, asking the system only for
 * the current folder.
 */
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "data/file_identity.hpp"
#include "data/file_identity_detail.hpp"

namespace ksn {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::error_code& error) {
  struct stat state {};
  if (::stat(path.c_str(), &state) != 0) {
    error.assign(errno, std::generic_category());
    return std::nullopt;
  }
  error.clear();
  // An inode number is unique only within its device, so both are kept; the middle field is unused
  // here.
  return FileIdentity{static_cast<std::uint64_t>(state.st_dev), 0, static_cast<std::uint64_t>(state.st_ino)};
}

std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::filesystem::path result(real);
  // realpath allocated this buffer with malloc; result already holds its own copy.
  std::free(real);
  return result;
}

std::filesystem::path absolute_path(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  if (path.empty()) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  if (path.is_absolute()) return path.lexically_normal();
  const std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return {};
  return (current / path).lexically_normal();
}

std::filesystem::path identity_detail::folder_above(const std::filesystem::path& path) {
  std::filesystem::path up = path.parent_path();
  // The parent of "/" is "/" itself, so without this test a walk upwards would never end.
  if (up.empty() || up == path) return {};
  return up;
}

bool is_link_entry(const std::filesystem::path& path) {
  struct stat state {};
  return ::lstat(path.c_str(), &state) == 0 && S_ISLNK(state.st_mode);
}

}  // namespace ksn
