#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

void FileLock::unlock() { ::flock(descriptor_, LOCK_UN); }

namespace {

// The queue's lock: a lock of the open file description on the byte after the one flock stands
// for, so that it conflicts between two opens of the file in one process as between two processes,
// and not with flock's lock of the whole file.
bool set_queue_lock(int descriptor, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 1;
  range.l_len = 1;
  for (;;) {
    if (::fcntl(descriptor, F_OFD_SETLK, &range) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool FileLock::try_lock_queue() { return set_queue_lock(descriptor_, F_WRLCK); }

void FileLock::unlock_queue() { set_queue_lock(descriptor_, F_UNLCK); }

bool FileLock::read_queue_bytes(unsigned char (&bytes)[queue_size]) {
  std::size_t done = 0;
  while (done < queue_size) {
    const ssize_t got = ::pread(descriptor_, bytes + done, queue_size - done, static_cast<off_t>(queue_offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  std::fill(bytes + done, bytes + queue_size, 0);
  return true;
}

bool FileLock::write_queue_bytes(const unsigned char (&bytes)[queue_size]) {
  std::size_t done = 0;
  while (done < queue_size) {
    const ssize_t put = ::pwrite(descriptor_, bytes + done, queue_size - done, static_cast<off_t>(queue_offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace ksn
