#include "data/file_lock.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "data/text_path.hpp"

namespace ksn {

namespace {

// Short beside the bound, long beside one try (a system call).
constexpr std::chrono::milliseconds pause_between_tries{10};

// The queue's own lock is held for one read and one write of a few bytes: a copy that cannot have it
// after these tries finds the queue unusable for now and waits without it.
constexpr int queue_lock_spins = 64;
constexpr int queue_lock_sleeps = 100;
constexpr std::chrono::milliseconds queue_lock_pause{1};

std::mutex clock_mutex;
LockWaitClock wait_clock;

LockWaitClock current_clock() {
  LockWaitClock clock;
  {
    std::lock_guard lock(clock_mutex);
    clock = wait_clock;
  }
  if (!clock.now) clock.now = [] { return std::chrono::steady_clock::now(); };
  if (!clock.pause) clock.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return clock;
}

}  // namespace

void set_lock_wait_clock(LockWaitClock clock) {
  std::lock_guard lock(clock_mutex);
  wait_clock = std::move(clock);
}

FileLock::Found FileLock::open_first_lock_file(const std::filesystem::path& path) {
  for (int n = 0; n < lock_name_tries; ++n) {
    std::filesystem::path lock_path = path;
    lock_path += path_from_text(n == 0 ? std::string(".lock") : "." + std::to_string(n) + ".lock");
    if (open(lock_path)) return Found::opened;
    // Only a name that holds something other than a plain file (a folder, a link, a device) passes
    // the lock on to the next name; a plain file that cannot be opened, or a folder where nothing
    // can be made, ends the search, the same way for every copy. The plain file is held by another
    // program that shares it with no one: a copy that went on as if the lock were free would run
    // beside one that holds it.
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::symlink_status(lock_path, ec).type();
    if (!ec && type == std::filesystem::file_type::regular) return Found::blocked;
    if (ec || type == std::filesystem::file_type::not_found) return Found::none;
  }
  return Found::none;
}

bool FileLock::use_queue(Queue& queue, const std::function<void(Queue&)>* change, bool wait) {
  bool locked = try_lock_queue();
  for (int spin = 0; !locked && wait && spin < queue_lock_spins + queue_lock_sleeps; ++spin) {
    if (spin < queue_lock_spins) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(queue_lock_pause);
    }
    locked = try_lock_queue();
  }
  if (!locked) return false;
  // Four little-endian numbers; bytes past the end of the file read as zero.
  unsigned char bytes[queue_size];
  bool done = read_queue_bytes(bytes);
  if (done) {
    std::uint64_t numbers[4] = {};
    for (std::size_t i = 0; i < queue_size; ++i) numbers[i / 8] |= std::uint64_t{bytes[i]} << (8 * (i % 8));
    queue = {numbers[0], numbers[1], numbers[2], numbers[3]};
  }
  if (done && change) {
    (*change)(queue);
    const std::uint64_t changed[4] = {queue.next, queue.serving, queue.holder, queue.handovers};
    for (std::size_t i = 0; i < queue_size; ++i) bytes[i] = static_cast<unsigned char>(changed[i / 8] >> (8 * (i % 8)));
    done = write_queue_bytes(bytes);
  }
  unlock_queue();
  return done;
}

bool FileLock::change_queue(const std::function<void(Queue&)>& change) {
  Queue queue;
  return use_queue(queue, &change, true);
}

bool FileLock::read_queue(Queue& queue, bool wait) {
  Queue read;
  if (!use_queue(read, nullptr, wait)) return false;
  queue = read;
  return true;
}

FileLock::Try FileLock::wait_in_turn() {
  // While nobody waits, the lock is taken without a ticket, and the lock file is not written: a
  // copy alone costs one read of it.
  Queue seen;
  if (read_queue(seen, true) && seen.serving >= seen.next && seen.holder == 0) {
    const Try attempt = try_lock();
    if (attempt != Try::busy) return attempt;
  }
  const LockWaitClock clock = current_clock();
  queued_ = change_queue([&](Queue& q) {
    ticket_ = q.next++;
    seen = q;
  });
  bool viewed = queued_ || read_queue(seen, true);
  auto changed = clock.now();  // the last time the lock was seen changing hands

  // Whether this copy may take the lock now: in its turn; while the queue names a holder (one that
  // gives the lock back clears the name first, so a lock found free then is one whose holder ended
  // without giving it back); or when the turn has gone untaken too long.
  const auto entitled = [&] {
    return !queued_ || ticket_ <= seen.serving || seen.holder != 0 || clock.now() - changed >= turn_grace;
  };
  // Reads the queue again; a hand-over starts the wait anew.
  const auto look = [&](bool wait) {
    Queue now;
    if (!read_queue(now, wait)) return;
    if (!viewed || now.handovers != seen.handovers) changed = clock.now();
    seen = now;
    viewed = true;
  };
  // Moves the turn past this copy's ticket, so that nobody waits for it.
  const auto leave = [&] {
    if (queued_) change_queue([&](Queue& q) { q.serving = std::max(q.serving, ticket_ + 1); });
    queued_ = false;
  };

  for (;;) {
    if (entitled()) {
      const Try attempt = try_lock();
      if (attempt == Try::failed) {
        leave();
        return attempt;
      }
      if (attempt == Try::held) {
        if (!queued_) return attempt;
        // The lock may have changed hands since the queue was read: held out of turn, it is given
        // back to the copy whose turn came.
        look(true);
        if (entitled()) {
          change_queue([&](Queue& q) {
            q.serving = std::max(q.serving, ticket_);
            q.holder = ticket_ + 1;
            ++q.handovers;
          });
          return attempt;
        }
        unlock();
      }
    }
    const auto waited = clock.now() - changed;
    if (waited >= lock_wait_bound) {
      leave();
      return Try::busy;
    }
    clock.pause(std::min(pause_between_tries, std::chrono::ceil<std::chrono::milliseconds>(lock_wait_bound - waited)));
    look(false);
  }
}

FileLock::FileLock(const std::filesystem::path& path, LockWait wait) {
  const Found found = open_first_lock_file(path);
  if (found != Found::opened) {
    busy_ = found == Found::blocked;
    return;
  }
  bounded_ = wait == LockWait::bounded;
  const Try attempt = bounded_ ? wait_in_turn() : try_lock();
  held_ = attempt == Try::held;
  busy_ = attempt == Try::busy;
}

FileLock::~FileLock() {
  // The turn passes on before the lock is given up, so that the next in line finds it its own. A
  // holder that took the lock without a ticket says so only to copies that queued behind it.
  Queue queue;
  if (held_ && (queued_ || (bounded_ && read_queue(queue, true) && queue.next > queue.serving))) {
    change_queue([&](Queue& q) {
      if (queued_) {
        q.serving = std::max(q.serving, ticket_ + 1);
        if (q.holder == ticket_ + 1) q.holder = 0;
      }
      ++q.handovers;
    });
  }
  close();
}

}  // namespace ksn
