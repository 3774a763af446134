/*
 * Creates, fills and swaps in files with POSIX calls. A new file counts as written only once all
 * its bytes are synced and the descriptor has closed; a failure after creation unlinks it, while a
 * name already taken is left alone. The swap is a rename followed by a sync of the folder, whose
 * result does not change the answer.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "data/atomic_file_platform.hpp"

namespace ksn::atomic_file_platform {

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // One write may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

}  // namespace

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

bool process_is_running(std::uint64_t id) {
  // 0 and negative ids name process groups to kill(), not a process; no process has them.
  if (id == 0 || id > static_cast<std::uint64_t>(INT_MAX)) return false;
  // Signal 0 delivers nothing and only tests the id. A process of another user answers EPERM, so
  // only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

NewFile write_new_file(const std::filesystem::path& temp, std::string_view bytes, std::error_code& error) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = {errno, std::generic_category()};
    return errno == EEXIST ? NewFile::name_taken : NewFile::failed;
  }
  bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  if (!written) error = {errno, std::generic_category()};
  const bool closed = ::close(fd) == 0;
  // Recorded only after a good write, so that a close error does not hide an earlier cause.
  if (written && !closed) error = {errno, std::generic_category()};
  if (written && closed) return NewFile::written;
  ::unlink(temp.c_str());
  return NewFile::failed;
}

bool replace_file(const std::filesystem::path& temp, const std::filesystem::path& target, std::error_code& error) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    error = {errno, std::generic_category()};
    return false;
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace ksn::atomic_file_platform
