#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "data/file_identity.hpp"

namespace ksn {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::error_code& error) {
  struct stat state {};
  if (::stat(path.c_str(), &state) != 0) {
    error.assign(errno, std::generic_category());
    return std::nullopt;
  }
  error.clear();
  return FileIdentity{static_cast<std::uint64_t>(state.st_dev), 0, static_cast<std::uint64_t>(state.st_ino)};
}

std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::filesystem::path result(real);
  std::free(real);
  return result;
}

bool is_link_entry(const std::filesystem::path& path) {
  struct stat state {};
  return ::lstat(path.c_str(), &state) == 0 && S_ISLNK(state.st_mode);
}

}  // namespace ksn
