#pragma once
// A lock that every running copy of the program takes around a read-modify-write of one file, so
// that two copies storing at once cannot drop each other's changes: an exclusive byte-range lock
// on path + ".lock" beside the file (LockFileEx on its first byte on Windows, flock of the whole
// file elsewhere). The lock belongs to the file and not to the text of its path, so copies that
// reach the folder by different spellings (a mapped drive and its UNC path, a junction, subst, a
// short name, a symbolic link) or from different logon sessions share it, and a copy that ends
// while it holds the lock, killed or not, gives it up when it ends (Windows releases a dead
// process's locks soon after, not at a fixed moment). The lock file is never deleted: a copy that deleted it while another waited
// on it would leave the two holding locks on two different files.
//
// When the lock file's name holds anything but a plain file (a folder, a link), every copy takes the
// same next name instead, path + ".1.lock", then ".2.lock" and so on: the first that is a plain file
// or free. No copy goes on without the lock because of what stands under one name, and none picks a
// name of its own that the others would not lock.
//
// The lock is advice between copies of this program only. When it cannot be had within
// lock_wait_bound (the folder is read-only, or another copy holds it far longer than any store
// takes), the holder goes on without it: an unlocked store is what a single copy does anyway,
// while a settings change that waits for ever would hang the program. After such a wait the copy
// takes the other one for stuck: until it next has the lock, each FileLock tries once without
// waiting, so that a stuck copy costs every later lookup nothing, not the whole bound again.

#include <chrono>
#include <filesystem>
#include <functional>

namespace ksn {

// Far longer than any store of a small file takes; a copy that holds the lock beyond it is stuck.
inline constexpr std::chrono::milliseconds lock_wait_bound{5000};

// The clock a wait for the lock is measured on, and the pause between two tries. The program uses
// the steady clock and a short sleep; a test puts its own in place to count the pauses and end a
// wait without sleeping through it. Either may be left empty for the program's own.
struct LockWaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
};

// Replaces the clock of every later wait, and forgets a holder taken for stuck, so that the next
// wait is a whole one; an empty clock puts the program's own back.
void set_lock_wait_clock(LockWaitClock clock);

// How long a FileLock waits for another copy to let go: the bound above (a store of a small file), or
// not at all (a lock held for the length of a long job, where a second copy is refused at once).
enum class LockWait { bounded, none };

class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path, LockWait wait = LockWait::bounded);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Whether the lock is held (false when the holder goes on without it).
  bool held() const { return held_; }
  // Whether another holder had it at the last try, or another program holds the lock file open and
  // shares it with no one (a backup or scanning tool): a lock that cannot be had is not free. False
  // when no lock file could be used at all.
  bool busy() const { return busy_; }

 private:
  enum class Try { held, busy, failed };
  static constexpr int lock_name_tries = 100;

  // Opens the first lock file of the series path + ".lock", path + ".1.lock", ... that is usable;
  // blocked when a plain file stands under its name but cannot be opened.
  enum class Found { opened, none, blocked };
  Found open_first_lock_file(const std::filesystem::path& path);

  // The platform's part: opens (or creates) the lock file without following a link at its name
  // (false, with nothing opened, when what stands there is not a plain file),
  // makes one try for the lock without waiting, and releases the lock and closes the file.
  bool open(const std::filesystem::path& lock_path);
  Try try_lock();
  void close();

#ifdef _WIN32
  void* handle_ = nullptr;  // the lock file
#else
  int descriptor_ = -1;  // the lock file
#endif
  bool held_ = false;
  bool busy_ = false;
};

}  // namespace ksn
