#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "data/file_lock.hpp"

namespace ksn {

bool FileLock::open(const std::filesystem::path& lock_path) {
  // No link is followed at the lock file's name, and a FIFO put there does not block the open.
  constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  descriptor_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | flags, 0666);
  // A lock file another user made, or one on a read-only disk: a shared folder's copies still lock
  // one another.
  if (descriptor_ < 0 && (errno == EACCES || errno == EROFS)) descriptor_ = ::open(lock_path.c_str(), O_RDONLY | flags);
  if (descriptor_ < 0) return false;
  struct stat state {};
  if (::fstat(descriptor_, &state) != 0 || !S_ISREG(state.st_mode)) {
    close();
    return false;
  }
  return true;
}

FileLock::Try FileLock::try_lock() {
  for (;;) {
    if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) return Try::held;
    if (errno == EWOULDBLOCK) return Try::busy;
    if (errno != EINTR) return Try::failed;
  }
}

void FileLock::close() {
  // Closing the descriptor releases the lock; so does the end of the process, however it ends.
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace ksn
