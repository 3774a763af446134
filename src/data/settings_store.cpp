#include "data/settings_store.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "data/atomic_file.hpp"
#include "data/file_identity.hpp"
#include "data/file_lock.hpp"
#include "data/folders.hpp"
#include "data/process.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "data/write_error.hpp"

namespace ksn {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view warning_text =
    "Your settings could not be saved in:\n{0}\n\nThe folder may be read-only. The program works, but your choices will "
    "not be remembered.";
constexpr std::string_view full_disk_text =
    "Your settings could not be saved in:\n{0}\n\nThe disk is full. The program works, but your choices will not be "
    "remembered.";

// Every read and every store of the file, and the snapshot of it, so that two stores cannot
// interleave their read-modify-write and a lookup never runs between the two halves of one. Within
// the process this mutex; across running copies of the program the FileLock of the file, taken
// under it.
std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<bool> warned{false};

std::mutex hooks_mutex;
SettingChangeHooks change_hooks;
std::function<void(const std::string&)> warning_box;

// Calls each(line) for every line of the file, with the byte-order mark of the first line and one
// trailing CR of each removed.
template <typename Each>
void for_each_line(std::string_view bytes, Each each) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    if (at == 0 && line.size() > 2 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (line.ends_with('\r')) line.remove_suffix(1);
    each(line);
    at = end + 1;
  }
}

bool line_has_key(std::string_view line, std::string_view key) {
  return line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=';
}

// A store that did not reach the file: the file's path, and whether the disk was full.
struct StoreFailure {
  std::string path;
  bool disk_full = false;
};

void show_warning_once(const StoreFailure& failure) {
  if (warned.exchange(true)) return;
  const std::string text = translate_format(failure.disk_full ? full_disk_text : warning_text, {failure.path});
  std::function<void(const std::string&)> box;
  {
    std::lock_guard lock(hooks_mutex);
    box = warning_box;
  }
  if (box) {
    box(text);
  } else {
    std::string line = text;
    for (char& c : line) {
      if (c == '\n') c = ' ';
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// What a file is now, apart from its bytes: a replacement (a new file under the name), a change
// of length and a write in place each change it.
struct Stamp {
  FileIdentity identity;
  std::uintmax_t size = 0;
  fs::file_time_type time;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

enum class Presence { file, missing, unknown };

// Longer than the step of any file system's write times.
constexpr std::chrono::seconds time_step{3};

// The stamp of the file at path; unknown when something stands there that cannot be asked or is
// no file (a folder).
Presence stamp_of(const fs::path& path, Stamp& stamp) {
  std::error_code ec;
  const std::optional<FileIdentity> identity = file_identity(path, ec);
  if (!identity) return ec == std::errc::no_such_file_or_directory ? Presence::missing : Presence::unknown;
  stamp.identity = *identity;
  stamp.size = fs::file_size(path, ec);
  if (ec) return Presence::unknown;
  stamp.time = fs::last_write_time(path, ec);
  return ec ? Presence::unknown : Presence::file;
}

// The settings file as this process last read or wrote it, and the values that are in effect for
// this run without being in the file (the lock could not be had to store them). Lookups are answered
// from here until the file's stamp changes, so that a start's many lookups read a file once.
struct Snapshot {
  enum class Content { lines, unreadable, too_large };

  std::string path;      // the settings file this is of
  bool stable = false;   // whether presence and stamp are the file's as it was read
  bool settled = false;  // and whether that file was too old to change unseen
  Presence presence = Presence::unknown;
  Stamp stamp;
  Content content = Content::lines;
  std::string bytes;
  std::vector<std::string_view> lines;  // the lines that are not empty, in order, into bytes
  std::unordered_map<std::string_view, std::string_view> first_values;  // by the text before the first "="
  std::map<std::string, std::string, std::less<>> unstored;

  void take(std::string file) {
    bytes = std::move(file);
    lines.clear();
    first_values.clear();
    content = Content::lines;
    for_each_line(bytes, [this](std::string_view line) {
      if (line.empty()) return;
      lines.push_back(line);
      const std::size_t equals = line.find('=');
      if (equals != std::string_view::npos) first_values.emplace(line.substr(0, equals), line.substr(equals + 1));
    });
  }

  void refuse(Content why) {
    take({});
    content = why;
  }

  // The value of the first line of key; empty when there is none.
  std::string_view value(std::string_view key) const {
    if (key.find('=') != std::string_view::npos) {
      // A key with "=" in it is matched as the lines hold it, a byte at a time.
      for (const std::string_view line : lines) {
        if (line_has_key(line, key)) return line.substr(key.size() + 1);
      }
      return {};
    }
    const auto found = first_values.find(key);
    return found == first_values.end() ? std::string_view() : found->second;
  }

  // Whether the file is still the one that was read: then only a file that had not settled yet
  // needs reading again (what read tells).
  bool unchanged(const fs::path& native, bool& read) const {
    Stamp now;
    const bool same = stable && stamp_of(native, now) == presence && (presence == Presence::missing || now == stamp);
    read = !same || !settled;
    return same;
  }
  bool current(const fs::path& native) const {
    bool read = true;
    unchanged(native, read);
    return !read;
  }

  // Reads the file again. Only a file whose stamp was the same before and after the read, and
  // settled, is taken for read as it now stands; any other is read again at the next lookup.
  void reload(const fs::path& native) {
    Stamp before;
    const Presence was = stamp_of(native, before);
    stable = false;
    settled = false;
    if (was == Presence::missing) {
      take({});
    } else if (was == Presence::unknown) {
      refuse(Content::unreadable);
    } else if (before.size > settings_file_limit) {
      refuse(Content::too_large);
    } else {
      // Up to one byte past the limit, in steps from the length the file had, since it may grow.
      std::ifstream in(native, std::ios::binary);
      std::string file;
      const std::size_t most = static_cast<std::size_t>(settings_file_limit) + 1;
      for (std::size_t want = static_cast<std::size_t>(before.size) + 1; in && file.size() < most; want *= 2) {
        const std::size_t had = file.size();
        file.resize(std::min(most, std::max(want, had + 1)));
        in.read(file.data() + had, static_cast<std::streamsize>(file.size() - had));
        file.resize(had + static_cast<std::size_t>(in.gcount()));
      }
      if (!in && !in.eof()) {
        refuse(Content::unreadable);
      } else if (file.size() > settings_file_limit) {
        refuse(Content::too_large);
      } else {
        take(std::move(file));
      }
    }
    Stamp after;
    const Presence is = stamp_of(native, after);
    // A file written within the clock's step of the read could be written again, in place and to
    // the same length, without its time changing: it is read again until it is older than that.
    // (The step is two seconds on FAT, as a stick in portable mode has it.)
    if (is == was && is != Presence::unknown && (is == Presence::missing || after == before)) {
      stable = true;
      settled = is == Presence::missing || after.time < fs::file_time_type::clock::now() - time_step;
      presence = is;
      stamp = after;
    }
  }
};

// The snapshot of the settings file at path, a fresh one when the data folder moved.
Snapshot& snapshot_of(const std::string& path) {
  static Snapshot snapshot;
  if (snapshot.path != path) {
    snapshot = Snapshot();
    snapshot.path = path;
  }
  return snapshot;
}

// The value as the file would hold it: on one line.
std::string one_line(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// Stores under the lock; the failure to warn about, or nullopt when the file holds the value. Without
// a data folder nothing is stored and nothing is to be said (no_folder is set).
std::optional<StoreFailure> store_locked(std::string_view key, std::string_view value, bool& no_folder) {
  std::lock_guard lock(store_mutex());
  const std::string path = prepare_config_file();
  no_folder = path.empty();
  if (path.empty()) return std::nullopt;
  const fs::path native = path_from_text(path);
  Snapshot& file = snapshot_of(path);
  const std::string line_value = one_line(value);
  // A store of the value the file holds already writes nothing: it cannot fail, and the file keeps
  // its time. A key that is missing reads as empty, so storing the empty value is such a store too.
  const auto holds_value = [&] { return file.content == Snapshot::Content::lines && file.value(key) == line_value; };
  const auto stored = [&] {
    file.unstored.erase(std::string(key));
    return std::nullopt;
  };
  if (file.current(native) && holds_value()) return stored();

  const FileLock other_copies(native);
  if (!file.current(native)) file.reload(native);
  if (holds_value()) return stored();
  if (!other_copies.held()) {
    // Without the lock a read-modify-write could drop what another copy stores at the same time:
    // nothing is written, and the value holds for this run. The next store tries the lock again.
    file.unstored.insert_or_assign(std::string(key), line_value);
    return StoreFailure{path};
  }
  // A file that is there but cannot be read, or is far too long to be settings, is never replaced
  // by one that assumed it empty.
  if (file.content != Snapshot::Content::lines) return StoreFailure{path};

  std::string out;
  for (const std::string_view line : file.lines) {
    if (line_has_key(line, key)) continue;
    out += line;
    out += "\r\n";
  }
  out += key;
  out += '=';
  out += line_value;
  out += "\r\n";
  if (!write_file_atomically(native, out)) return StoreFailure{path, disk_is_full(last_write_error())};
  // The file is what was just written, a new file under the name, which other copies replace but
  // never write in place: the next lookup need not read it, however recent its time.
  file.take(std::move(out));
  file.stable = file.settled = stamp_of(native, file.stamp) == Presence::file;
  file.presence = Presence::file;
  return stored();
}

// The store of config_set; shows the warning when warn is set.
bool store(std::string_view key, std::string_view value, bool warn) {
  // The warning is shown after the lock is released: a box that waits for the user must not hold
  // up every other thread's settings.
  bool no_folder = false;
  const std::optional<StoreFailure> failed = store_locked(key, value, no_folder);
  if (failed && warn) show_warning_once(*failed);
  return !failed && !no_folder;
}

}  // namespace

std::string config_get(std::string_view key) {
  std::string value;
  std::optional<StoreFailure> refused;
  {
    std::lock_guard lock(store_mutex());
    const std::string path = prepare_config_file();
    if (path.empty()) return {};
    const fs::path native = path_from_text(path);
    Snapshot& file = snapshot_of(path);
    if (const auto found = file.unstored.find(key); found != file.unstored.end()) return found->second;
    bool read = true;
    if (!file.unchanged(native, read)) {
      // Read under the lock: on Windows a file held open for reading cannot be replaced, so no copy
      // may read while another stores. A copy that cannot have it reads all the same (a store
      // replaces the file in one step).
      const FileLock other_copies(native);
      file.reload(native);
    } else if (read) {
      // The same file, read again only because it was too new to trust: no copy has stored since
      // (a store makes a new file), so there is no store to wait for.
      file.reload(native);
    }
    if (file.content == Snapshot::Content::too_large) refused = StoreFailure{path};
    value = file.value(key);
  }
  // A settings file that long is damaged: the defaults hold, and the player is told once that the
  // settings cannot be kept there.
  if (refused) show_warning_once(*refused);
  return value;
}

bool config_set(std::string_view key, std::string_view value) { return store(key, value, true); }

bool config_set_quietly(std::string_view key, std::string_view value) { return store(key, value, false); }

std::string env_or_config(const char* variable, std::string_view key) {
  if (std::optional<std::string> value = env_value(variable)) return *value;
  return config_get(key);
}

std::string config_lookup(const char* key) { return config_get(key); }

std::string controls_option(const char* key) {
  const std::string_view name(key);
  const char* variable = name == "confirm" ? "KSN_CONFIRM" : name == "fallback" ? "KSN_FALLBACK" : "KSN_GLYPHS";
  return env_or_config(variable, name);
}

void set_setting_change_hooks(SettingChangeHooks hooks) {
  std::lock_guard lock(hooks_mutex);
  change_hooks = std::move(hooks);
}

void set_settings_warning_box(std::function<void(const std::string& text)> box) {
  std::lock_guard lock(hooks_mutex);
  warning_box = std::move(box);
  // A new box has shown nothing yet.
  warned.store(false);
}

void on_setting_changed(const std::string& key, const std::string& value) {
  config_set(key, value);
  SettingChangeHooks hooks;
  {
    std::lock_guard lock(hooks_mutex);
    hooks = change_hooks;
  }
  for (const auto* hook : {&hooks.reload_controls_options, &hooks.reload_key_map, &hooks.reload_pad_map,
                           &hooks.apply_display_settings}) {
    if (*hook) (*hook)();
  }
}

void mark_shortcut_offered() { config_set("shortcut_offered", "1"); }

void on_shortcut_offered() { mark_shortcut_offered(); }

}  // namespace ksn
