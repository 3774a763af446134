#include "data/atomic_file.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "data/atomic_file_platform.hpp"
#include "data/text_path.hpp"
#include "data/write_error.hpp"

namespace ksn {

namespace {

namespace fs = std::filesystem;
namespace platform = atomic_file_platform;

using Name = fs::path::string_type;

// A write takes the first name of its series that is free; this many taken in a row means the
// folder itself is at fault.
constexpr int name_attempts = 64;

std::atomic<unsigned> next_serial{0};

// The temporary files this process is writing now, which the clean-up must not take for leftovers.
// By name alone: the serial makes each name one of its own in the process, whatever the folder, and
// a folder's listing may spell the folder differently from the path that was written.
struct InFlight {
  std::mutex mutex;
  std::set<Name> names;
};

InFlight& in_flight() {
  static InFlight state;
  return state;
}

class InFlightMark {
 public:
  explicit InFlightMark(const fs::path& temp) : name_(temp.filename().native()) {
    std::lock_guard lock(in_flight().mutex);
    in_flight().names.insert(name_);
  }
  ~InFlightMark() {
    std::lock_guard lock(in_flight().mutex);
    in_flight().names.erase(name_);
  }
  InFlightMark(const InFlightMark&) = delete;
  InFlightMark& operator=(const InFlightMark&) = delete;

 private:
  Name name_;
};

// The file's name, ".tmp", the process id, "-", and a serial that no other write of this process
// takes.
fs::path temporary_path(const fs::path& path, std::uint64_t process, unsigned serial) {
  fs::path temp = path;
  temp += path_from_text(".tmp" + std::to_string(process) + "-" + std::to_string(serial));
  return temp;
}

// Reads a run of decimal digits at name[at]; false when there is none or it overflows.
bool read_number(const Name& name, std::size_t& at, std::uint64_t& value) {
  const std::size_t start = at;
  value = 0;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(name[at] - '0');
    ++at;
  }
  return at > start;
}

// The process id in a name of the writer's own pattern for this file (the file's name, ".tmp",
// the process id, "-", a serial), or false for any other name.
bool leftover_process(const Name& name, const Name& prefix, std::uint64_t& process) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  std::size_t at = prefix.size();
  std::uint64_t serial = 0;
  if (!read_number(name, at, process) || at >= name.size() || name[at] != '-') return false;
  ++at;
  return read_number(name, at, serial) && at == name.size();
}

// Removes what earlier writes of this file left behind: the temporary files of processes that no
// longer run, and of this process's id when no write of this process has them open (a process
// that ended and whose id was given to this one). A process that runs may still be writing its
// file, so its names stay. Nothing here can make the write fail.
void remove_leftovers(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const Name prefix = path.filename().native() + path_from_text(".tmp").native();
  const std::uint64_t own = platform::current_process_id();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    std::uint64_t process = 0;
    if (!leftover_process(entry.filename().native(), prefix, process)) continue;
    if (process != own && platform::process_is_running(process)) continue;
    std::error_code kind_error;
    if (!fs::is_regular_file(fs::symlink_status(entry, kind_error))) continue;
    // Under the lock: a write of this process registers its name before it creates the file.
    std::lock_guard lock(in_flight().mutex);
    if (in_flight().names.contains(entry.filename().native())) continue;
    std::error_code ignored;
    fs::remove(entry, ignored);
  }
}

}  // namespace

fs::path next_temporary_path(const fs::path& path) {
  return temporary_path(path, platform::current_process_id(), next_serial.load());
}

bool write_file_atomically(const fs::path& path, std::string_view bytes) {
  remove_leftovers(path);
  const std::uint64_t process = platform::current_process_id();
  std::error_code error;
  const bool written = [&] {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
      const fs::path temp = temporary_path(path, process, next_serial++);
      const InFlightMark mark(temp);
      switch (platform::write_new_file(temp, bytes, error)) {
        case platform::NewFile::name_taken: continue;  // a leftover no clean-up could take: the next name
        case platform::NewFile::failed: return false;
        case platform::NewFile::written: break;
      }
      if (const std::error_code fault = write_fault_for_tests(path)) {
        error = fault;
      } else if (platform::replace_file(temp, path, error)) {
        return true;
      }
      std::error_code ignored;
      fs::remove(temp, ignored);
      return false;
    }
    return false;
  }();
  set_last_write_error(written ? std::error_code() : error);
  return written;
}

}  // namespace ksn
