#include "data/file_lock.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "data/text_path.hpp"

namespace ksn {

namespace {

// Short beside the bound, long beside one try (a system call).
constexpr std::chrono::milliseconds pause_between_tries{10};

std::mutex clock_mutex;
LockWaitClock wait_clock;

// Set when a wait ran out: another copy holds the lock and does not let go. Cleared when the lock
// is next had. Process-wide, since the settings file is one for the whole run.
std::atomic<bool> holder_stuck{false};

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
  holder_stuck.store(false);  // a wait on the new clock starts afresh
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

FileLock::FileLock(const std::filesystem::path& path, LockWait wait) {
  const Found found = open_first_lock_file(path);
  if (found != Found::opened) {
    busy_ = found == Found::blocked;
    return;
  }
  Try attempt = try_lock();
  if (attempt == Try::busy && wait == LockWait::bounded && !holder_stuck.load()) {
    const LockWaitClock clock = current_clock();
    const auto start = clock.now();
    for (auto waited = std::chrono::steady_clock::duration::zero(); attempt == Try::busy && waited < lock_wait_bound;
         waited = clock.now() - start) {
      clock.pause(std::min(pause_between_tries,
                           std::chrono::ceil<std::chrono::milliseconds>(lock_wait_bound - waited)));
      attempt = try_lock();
    }
    if (attempt == Try::busy) holder_stuck.store(true);
  }
  held_ = attempt == Try::held;
  busy_ = attempt == Try::busy;
  if (held_ && wait == LockWait::bounded) holder_stuck.store(false);
}

FileLock::~FileLock() { close(); }

}  // namespace ksn
