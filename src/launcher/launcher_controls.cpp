/*
 * Works out the Controls dialog's measurements and button texts, and applies key changes to the
 * settings. Changes go out through host.set, then the maps are reloaded through host.get, so the
 * texts, which read the maps, follow the stored settings.
 */
#include "launcher/launcher_controls.hpp"

#include <algorithm>

#include "data/ui_text.hpp"
#include "input/controls.hpp"
#include "input/gamepad.hpp"

namespace ksn {

namespace {

constexpr int vk_escape = 0x1B;

SettingGetter getter_of(const LauncherHost& host) {
  // The getter holds host by reference and must not outlive it.
  return [&host](const std::string& key) { return host.get ? host.get(key) : std::string(); };
}

}  // namespace

ControlsLayout layout_controls_dialog(int rows, int widest_label) {
  ControlsLayout layout;
  layout.label_width = std::max(100, 12 + widest_label);
  // Rounds up, so an odd row goes to the first column: 11 rows give 6 and 5.
  layout.rows_per_column = (rows + 1) / 2;
  layout.column_width = 40 + 10 + 190 + 130 + layout.label_width;
  // A widest_label of 88 gives a label width of 100, a column of 470 and a client width of 2 * 494
  // - 40 = 948.
  layout.client_width = 2 * (layout.column_width + 24) - 40;
  layout.client_height = 32 * layout.rows_per_column + 110 + 20;
  layout.hint_top = 20 + 32 * layout.rows_per_column + 8;
  return layout;
}

std::string key_button_text(int row, int key_wait_row) {
  if (row == key_wait_row) return translate("Press a key...");
  const auto table = game_button_table();
  if (row < 0 || row >= static_cast<int>(table.size())) return {};
  return translate(key_display_name(key_for_button(table[row].bit)));
}

std::string pad_button_text(int row, int pad_wait_row) {
  if (row == pad_wait_row) return translate("Press a pad button...");
  const int entry = pad_map_entry(row);
  if (entry < 0) return translate("Automatic");
  return translate(pad_button_label(entry));
}

std::string assign_key(int row, int virtual_key, const LauncherHost& host) {
  const auto table = game_button_table();
  if (row < 0 || row >= static_cast<int>(table.size())) return {};
  // Tested before the reserved keys, so that Esc ends the wait without a hint.
  if (virtual_key == vk_escape) return {};
  const std::string name = translate(key_display_name(virtual_key));
  if (is_reserved_key(virtual_key)) {
    return translate_format(
        "{0} belongs to the window (Esc quits, F8 settings, F9 screenshot, F10 dump, F11 full screen).", {name});
  }
  int holder = -1;
  for (int other = 0; other < static_cast<int>(table.size()); ++other) {
    // The row itself is skipped, so pressing the key it already has is accepted.
    if (other != row && key_for_button(table[other].bit) == virtual_key) holder = other;
  }
  if (holder >= 0) {
    return translate_format("{0} is already {1}. Give that one another key first.", {name, translate(table[holder].label)});
  }
  if (host.set) host.set(std::string("key_") + table[row].name, std::to_string(virtual_key));
  load_key_map(getter_of(host));
  return {};
}

void restore_default_controls(const LauncherHost& host) {
  for (const GameButtonInfo& info : game_button_table()) {
    // Without a setter nothing can be emptied, but both maps are still reloaded below.
    if (!host.set) break;
    host.set(std::string("key_") + info.name, "");
    host.set(std::string("pad_") + info.name, "");
  }
  load_key_map(getter_of(host));
  load_pad_map(getter_of(host));
}

}  // namespace ksn
