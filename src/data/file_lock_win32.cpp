#include <windows.h>

#include "data/file_lock.hpp"

namespace ksn {

namespace {

HANDLE open_lock_file(const std::filesystem::path& lock_path, DWORD access) {
  // Every kind of sharing: the file is only a name for the lock, and each copy holds it open. A
  // link at its name is opened itself rather than followed (and then not used).
  return CreateFileW(lock_path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

bool FileLock::open(const std::filesystem::path& lock_path) {
  HANDLE file = open_lock_file(lock_path, GENERIC_READ | GENERIC_WRITE);
  // A read-only lock file, one another user made or one on a write-protected disk: a shared
  // folder's copies still lock one another.
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) file = open_lock_file(lock_path, GENERIC_READ);
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = file;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    close();
    return false;
  }
  return true;
}

FileLock::Try FileLock::try_lock() {
  // The first byte: a lock may lie past the end of a file, and the queue's numbers lie past it.
  OVERLAPPED range{};
  if (LockFileEx(static_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    return Try::held;
  }
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Try::busy : Try::failed;
}

void FileLock::close() {
  if (!handle_) return;
  // Closing the handle releases the lock too, but Windows does that when it gets round to it; the
  // end of the process, however it ends, releases it as well.
  if (held_) {
    OVERLAPPED range{};
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &range);
  }
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

void FileLock::unlock() {
  OVERLAPPED range{};
  UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &range);
}

// The queue's lock is the byte after the lock's own.
bool FileLock::try_lock_queue() {
  OVERLAPPED range{};
  range.Offset = 1;
  return LockFileEx(static_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &range) != 0;
}

void FileLock::unlock_queue() {
  OVERLAPPED range{};
  range.Offset = 1;
  UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &range);
}

bool FileLock::read_queue_bytes(unsigned char (&bytes)[queue_size]) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(queue_offset);
  DWORD done = 0;
  if (!ReadFile(static_cast<HANDLE>(handle_), bytes, static_cast<DWORD>(queue_size), &done, &at)) {
    if (GetLastError() != ERROR_HANDLE_EOF) return false;
    done = 0;
  }
  for (DWORD i = done; i < queue_size; ++i) bytes[i] = 0;
  return true;
}

bool FileLock::write_queue_bytes(const unsigned char (&bytes)[queue_size]) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(queue_offset);
  DWORD done = 0;
  return WriteFile(static_cast<HANDLE>(handle_), bytes, static_cast<DWORD>(queue_size), &done, &at) != 0 &&
         done == queue_size;
}

}  // namespace ksn
