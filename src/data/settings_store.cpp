#include "data/settings_store.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "data/atomic_file.hpp"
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

// Every read and every store of the file, so that two stores cannot interleave their
// read-modify-write and a lookup never runs between the two halves of one. Within the process this
// mutex; across running copies of the program the FileLock of the file, taken under it.
std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<bool> warned{false};

std::mutex hooks_mutex;
SettingChangeHooks change_hooks;
std::function<void(const std::string&)> warning_box;

// The whole file; nullopt when it cannot be opened or read.
std::optional<std::string> read_settings_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The file's lines with the byte-order mark of the first line and one trailing CR of each removed.
std::vector<std::string_view> settings_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    if (lines.empty() && line.size() > 2 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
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

// Stores under the lock; the failure to warn about, or nullopt when the value was stored. Without a
// data folder nothing is stored and nothing is to be said (no_folder is set).
std::optional<StoreFailure> store_locked(std::string_view key, std::string_view value, bool& no_folder) {
  std::lock_guard lock(store_mutex());
  const std::string path = prepare_config_file();
  no_folder = path.empty();
  if (path.empty()) return std::nullopt;
  const fs::path native = path_from_text(path);
  const FileLock other_copies(native);

  std::string old_bytes;
  std::error_code state_error;
  const fs::file_status state = fs::status(native, state_error);
  if (state.type() != fs::file_type::not_found) {
    // A file that is there but cannot be read is never replaced by one that assumed it was empty.
    std::optional<std::string> bytes;
    if (!state_error && fs::is_regular_file(state)) bytes = read_settings_file(native);
    if (!bytes) return StoreFailure{path};
    old_bytes = std::move(*bytes);
  }

  std::string out;
  for (const std::string_view line : settings_lines(old_bytes)) {
    if (line.empty() || line_has_key(line, key)) continue;
    out += line;
    out += "\r\n";
  }
  out += key;
  out += '=';
  for (const char c : value) {
    if (c != '\r' && c != '\n') out += c;
  }
  out += "\r\n";
  if (!write_file_atomically(native, out)) return StoreFailure{path, disk_is_full(last_write_error())};
  return std::nullopt;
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
  std::lock_guard lock(store_mutex());
  const std::string path = prepare_config_file();
  if (path.empty()) return {};
  const fs::path native = path_from_text(path);
  // Also a lookup: on Windows a file held open for reading cannot be replaced, so no copy may read
  // while another stores.
  std::optional<std::string> bytes;
  {
    const FileLock other_copies(native);
    bytes = read_settings_file(native);
  }
  if (!bytes) return {};
  for (const std::string_view line : settings_lines(*bytes)) {
    if (line_has_key(line, key)) {
      return std::string(line.substr(key.size() + 1));
    }
  }
  return {};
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
