#pragma once
// A lock that every running copy of the program takes around a read-modify-write of one file, so
// that two copies storing at once cannot drop each other's changes: an exclusive byte-range lock
// on path + ".lock" beside the file (LockFileEx on its first byte on Windows, flock of the whole
// file elsewhere). The lock belongs to the file and not to the text of its path, so copies that
// reach the folder by different spellings (a mapped drive and its UNC path, a junction, subst, a
// short name, a symbolic link) or from different logon sessions share it, and a copy that ends
// while it holds the lock, killed or not, gives it up when it ends (Windows releases a dead
// process's locks soon after, not at a fixed moment). The lock file is never deleted: a copy that
// deleted it while another waited on it would leave the two holding locks on two different files.
//
// When the lock file's name holds anything but a plain file (a folder, a link), every copy takes the
// same next name instead, path + ".1.lock", then ".2.lock" and so on: the first that is a plain file
// or free. No copy goes on without the lock because of what stands under one name, and none picks a
// name of its own that the others would not lock.
//
// The lock is advice between copies of this program only. When it cannot be had within
// lock_wait_bound, the caller goes on without it and must not write what the lock guards (a lookup
// may still read: a whole file is replaced in one step).
//
// Copies that wait are served in turn, by a ticket queue kept in the lock file itself, past the
// locked byte: the next ticket to give out, the ticket whose turn it is, the holder's ticket and a
// count of hand-overs. A copy that finds nobody waiting takes a free lock at once, without a ticket;
// any other takes a ticket and tries the lock only in its turn, so that a line of copies, each
// holding the lock for a slow store, is served in the order it came. The bound counts from the last
// time the lock changed hands, not from the start of the wait: a long line of slow holders is never
// taken for a stuck one, while a holder that keeps the lock for the whole bound is. The queue is
// never trusted to be right, since copies end without leaving it: a turn that nobody takes within
// turn_grace passes to whoever comes next, the lock of a holder that ended is taken at once, and a
// copy that gives up moves the turn past its ticket. A short second lock (the byte after the lock's)
// guards the queue's numbers; when the queue cannot be used (a lock file opened read-only, a full
// disk), the copy waits as before, trying the lock whenever it comes round.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace ksn {

// Far longer than any store of a small file takes; a copy that holds the lock beyond it is stuck.
inline constexpr std::chrono::milliseconds lock_wait_bound{5000};

// How long a turn in the queue waits for its copy after the lock last changed hands, before the
// next in line may take it (the copy ended, or gave up, while it waited). A copy whose turn passed
// by is still served, as soon as the lock is free.
inline constexpr std::chrono::milliseconds turn_grace{250};

// The clock a wait for the lock is measured on, and the pause between two tries. The program uses
// the steady clock and a short sleep; a test puts its own in place to count the pauses and end a
// wait without sleeping through it. Either may be left empty for the program's own.
struct LockWaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
};

// Replaces the clock of every later wait; an empty clock puts the program's own back.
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

  // Whether the lock is held (false when the caller goes on without it).
  bool held() const { return held_; }
  // Whether another holder had it at the last try, or another program holds the lock file open and
  // shares it with no one (a backup or scanning tool): a lock that cannot be had is not free. False
  // when no lock file could be used at all.
  bool busy() const { return busy_; }

 private:
  enum class Try { held, busy, failed };
  static constexpr int lock_name_tries = 100;

  // The queue's numbers as the lock file holds them (all zero in a new, empty lock file).
  struct Queue {
    std::uint64_t next = 0;       // the ticket the next waiter takes
    std::uint64_t serving = 0;    // tickets up to this one may take the lock
    std::uint64_t holder = 0;     // the holder's ticket + 1, or 0 when none holds it by the queue
    std::uint64_t handovers = 0;  // counts every time the lock is taken or given up by the queue
  };
  static constexpr std::uint64_t queue_offset = 8;  // past the two locked bytes
  static constexpr std::size_t queue_size = 32;

  // The bounded wait in turn; what the last try gave.
  Try wait_in_turn();
  // Changes or reads the queue under its own short lock, waiting a little for it (read_queue: not at
  // all unless wait); false when that lock or the file could not be had, and then nothing changed.
  bool change_queue(const std::function<void(Queue&)>& change);
  bool read_queue(Queue& queue, bool wait);
  bool use_queue(Queue& queue, const std::function<void(Queue&)>* change, bool wait);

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
  // Gives a lock taken by try_lock back while the file stays open.
  void unlock();
  // The queue's own lock (one try, without waiting), and the queue's bytes of the lock file.
  bool try_lock_queue();
  void unlock_queue();
  bool read_queue_bytes(unsigned char (&bytes)[queue_size]);
  bool write_queue_bytes(const unsigned char (&bytes)[queue_size]);

#ifdef _WIN32
  void* handle_ = nullptr;  // the lock file
#else
  int descriptor_ = -1;  // the lock file
#endif
  bool held_ = false;
  bool busy_ = false;
  bool bounded_ = false;      // whether the wait was LockWait::bounded, by the queue
  bool queued_ = false;       // whether ticket_ was taken from the queue
  std::uint64_t ticket_ = 0;  // this copy's place in the queue
};

}  // namespace ksn
