#pragma once
// The settings file "config.ini" in the roaming data folder: the only code that reads or writes it.
//
// The file is UTF-8 text of key=value lines, no sections. A key matches only at the very start of a
// line and is followed directly by "="; the value is the rest of the line. A byte-order mark before
// the first line and a CR at the end of a line are ignored on reading; the program writes CR LF.
// Lines of other keys, and lines that are no setting at all, keep their place through every store;
// empty lines are dropped.
//
// The file is read once per change: lookups are answered from what was parsed until the file's
// identity, size or time changes, or this process stores into it. A file longer than
// settings_file_limit is no settings file a program wrote: it is taken for damaged, the defaults
// hold, and the player is told once that the settings cannot be kept there.
//
// One lock serialises all reads and stores of this process, and a FileLock those of every running
// copy of the program, so that two copies storing at once keep each other's keys; no store writes
// without it. A store replaces the file in one step (write_file_atomically), so no reader, here or in
// another process, sees a half-written file.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ksn {

// Far longer than the settings of any player (a few kilobytes).
inline constexpr std::uintmax_t settings_file_limit = 1u << 20;

// The value of the first line that starts with key + "="; empty when the file, the data folder or
// the key is missing, or when the file cannot be read or is too long. A value that a store could not
// write for want of the lock is the value for the rest of the run.
std::string config_get(std::string_view key);

// Rewrites the file with every line of key replaced by one key=value line at its end. Line breaks
// in value are dropped, since a value must stay on its line. Does nothing without a data folder, and
// writes nothing when the key already reads as value (a missing key reads as empty). When the file
// exists but cannot be read or is too long, when the lock of the running copies cannot be had within
// its bound, or when the new file cannot be written, the file is left as it was and the settings
// warning is shown, once per run; it names a full disk where that was the cause. Without the lock
// the value still holds for this run, and the next store tries the lock again. True when the file
// now holds the value (false without a data folder).
bool config_set(std::string_view key, std::string_view value);

// config_set without the warning, for a caller that must not wait on a box (the crash report) and
// says itself what the failure means.
bool config_set_quietly(std::string_view key, std::string_view value);

// The environment variable's value when it is set, even when it is empty; else config_get(key).
std::string env_or_config(const char* variable, std::string_view key);

// config_get of a C-string key: the getter that on_setting_changed hands to the controls options.
std::string config_lookup(const char* key);

// env_or_config with KSN_CONFIRM for "confirm", KSN_FALLBACK for "fallback" and KSN_GLYPHS for any
// other key: the getter of the controls options at the game's start.
std::string controls_option(const char* key);

// What the running program re-reads after every stored setting, whatever the key. Each slot is
// filled by the code that owns the state (controls options, key map, pad map, display); an empty
// slot is skipped. They run in this order, on the thread that stored the setting.
struct SettingChangeHooks {
  std::function<void()> reload_controls_options;  // from config_lookup, without environment overrides
  std::function<void()> reload_key_map;
  std::function<void()> reload_pad_map;
  std::function<void()> apply_display_settings;
};

void set_setting_change_hooks(SettingChangeHooks hooks);

// Shows the settings warning (a topmost OK box titled "Kestrin" with a warning icon, no owner);
// filled by the host with its message function. While empty, the text goes to the standard error
// stream as one line. Each call starts the once-per-run count again.
void set_settings_warning_box(std::function<void(const std::string& text)> box);

// The settings hook's setter: config_set, then every SettingChangeHooks slot in order.
void on_setting_changed(const std::string& key, const std::string& value);

// Stores shortcut_offered=1.
void mark_shortcut_offered();

// mark_shortcut_offered as a plain function pointer for the launcher's shortcut question.
void on_shortcut_offered();

// The keys of the launcher's Controls, Display and General tabs, in order.
inline constexpr std::array<std::string_view, 3> controls_keys{"glyphs", "confirm", "fallback"};
inline constexpr std::array<std::string_view, 9> display_keys{"window", "uiscale", "render", "filter", "aspect",
                                                              "brightness", "gamma", "vsync", "fps"};
inline constexpr std::array<std::string_view, 4> general_keys{"ui_lang", "launcher", "updates", "splash"};

}  // namespace ksn
