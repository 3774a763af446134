#pragma once
// A lock that every running copy of the program takes around a read-modify-write of one file, so
// that two copies storing at once cannot drop each other's changes. On Windows it is a named mutex
// of the session (no file is made); elsewhere an flock on path + ".lock" beside the file.
//
// The lock is advice between copies of this program only. When it cannot be had (the folder is
// read-only, or another copy holds it far longer than any store takes), the holder goes on
// without it: an unlocked store is what a single copy does anyway, while a settings change that
// waits for ever would hang the program.

#include <filesystem>

namespace ksn {

class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Whether the lock is held (false when the holder goes on without it).
  bool held() const { return held_; }

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // the named mutex
#else
  int descriptor_ = -1;  // the lock file
#endif
  bool held_ = false;
};

}  // namespace ksn
