/*
 * Turns the stored text of a setting into one of the values its row allows, and writes changes
 * back. Every read passes through setting_value, which replaces unknown text by the row's default,
 * so stepping and the launcher's copies work from a valid position. Every change ends in
 * store_setting, which picks the hook or the in-memory map by the same test as the read. Tabs name
 * their rows by key alone, and tab_row resolves a key to the row index that step_setting and
 * reset_setting take.
 */
#include "data/settings_table.hpp"

#include <cstdint>
#include <map>
#include <mutex>

namespace ksn {

SettingGetter setting_getter;
SettingSetter setting_setter;

namespace {

// Stands in for the settings file while no hooks are installed. Guarded, since the launcher and
// the game host thread may both reach it in tests and tools that run without the entry.
std::mutex store_mutex;
// std::less<> lets find take a string_view without building a std::string first.
std::map<std::string, std::string, std::less<>> setting_store;

// A key missing from the map gives empty text, which is no row's value and so reads as the
// default. The hook is called without store_mutex held.
std::string stored_text(std::string_view key) {
  if (setting_getter) return setting_getter(std::string(key));
  std::lock_guard lock(store_mutex);
  const auto found = setting_store.find(key);
  return found == setting_store.end() ? std::string() : found->second;
}

const SettingRow* row_at(int row) {
  const std::vector<SettingRow>& rows = setting_rows();
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return nullptr;
  return &rows[static_cast<std::size_t>(row)];
}

// A row's position here is its index for step_setting and reset_setting. Values and labels pair up
// by position, and default_index counts into values: 2 is "100" for brightness and "1.0" for
// gamma. A row needs at least one value, since step_setting divides by their number.
std::vector<SettingRow> build_rows() {
  return {
      {"uiscale", "Interface size", {"100", "90", "80", "70", "60", "50"}, {"100%", "90%", "80%", "70%", "60%", "50%"},
       "画面表示の大きさ", {}, 0},
      {"render", "Render scale", {"auto", "1", "2", "3", "4"}, {"Auto", "1x", "2x", "3x", "4x"}, "描画の解像度",
       {"自動", "1倍", "2倍", "3倍", "4倍"}, 0},
      {"filter", "Screen filter", {"smooth", "sharp", "pixels", "bicubic", "lanczos", "sharpen"},
       {"Smooth", "Sharp", "Pixels", "Bicubic", "Lanczos", "Sharpen"}, "画面フィルター",
       {"なめらか", "シャープ", "ドット", "バイキュービック", "ランチョス", "鮮明"}, 0},
      {"aspect", "Screen shape", {"fit", "fill", "stretch", "whole", "blur"},
       {"Fit", "Fill", "Stretch", "Whole", "Fit, blurred edges"}, "画面の形",
       {"収める", "埋める", "引き伸ばし", "全体", "収める(ぼかし)"}, 0},
      {"glyphs", "Button pictures", {"auto", "playstation", "xbox", "keyboard"},
       {"Auto", "PlayStation", "Xbox", "Keyboard"}, "ボタンの絵", {"自動", "PS", "Xbox", "キーボード"}, 0},
      {"confirm", "Confirm button", {"auto", "south", "east"}, {"Auto", "South", "East"}, "決定ボタン",
       {"自動", "下", "右"}, 0},
      {"fallback", "Unknown pad", {"playstation", "xbox"}, {"PlayStation", "Xbox"}, "不明なパッド", {"PS", "Xbox"}, 0},
      {"window", "Window mode", {"windowed", "fullscreen"}, {"Windowed", "Full screen"}, "ウィンドウ表示",
       {"ウィンドウ", "全画面"}, 0},
      {"brightness", "Brightness", {"80", "90", "100", "110", "120", "130"},
       {"80%", "90%", "100%", "110%", "120%", "130%"}, "明るさ", {}, 2},
      {"gamma", "Gamma", {"0.8", "0.9", "1.0", "1.1", "1.2", "1.3"}, {"0.8", "0.9", "1.0", "1.1", "1.2", "1.3"},
       "ガンマ", {}, 2},
      {"fps", "Frame counter", {"off", "on"}, {"Off", "On"}, "フレームカウンター", {"オフ", "オン"}, 0},
      {"vsync", "Vertical sync", {"on", "off"}, {"On", "Off"}, "垂直同期", {"オン", "オフ"}, 0},
      {"splash", "Splash screen", {"on", "off"}, {"On", "Off"}, "起動ロゴ", {"オン", "オフ"}, 0},
      {"launcher", "Launcher at start", {"show", "skip"}, {"Show", "Skip (Shift shows it)"}, "起動時のランチャー",
       {"表示", "省略"}, 0},
      {"updates", "Check for updates", {"on", "off"}, {"On", "Off"}, "更新の確認", {"オン", "オフ"}, 0},
  };
}

// Each key must be spelled as in build_rows, or tab_row answers -1 for it. The order of keys is
// the column order.
std::vector<SettingTab> build_tabs() {
  return {
      {"Display", "画面", {"window", "uiscale", "render", "filter", "aspect", "brightness", "gamma", "vsync"}},
      {"Controls", "操作", {"glyphs", "confirm", "fallback"}},
      {"System", "システム", {"fps", "splash", "launcher", "updates"}},
  };
}

}  // namespace

// Built on the first call and constant from then on, so the pointers row_at hands out stay valid.
const std::vector<SettingRow>& setting_rows() {
  static const std::vector<SettingRow> rows = build_rows();
  return rows;
}

const std::vector<SettingTab>& setting_tabs() {
  static const std::vector<SettingTab> tabs = build_tabs();
  return tabs;
}

std::string_view setting_value(const SettingRow& row) {
  const std::string text = stored_text(row.key);
  for (const std::string_view value : row.values) {
    // Returns the row's own view, not one of text, which is destroyed on return.
    if (value == text) return value;
  }
  return row.values[static_cast<std::size_t>(row.default_index)];
}

// Unknown text gives the default's position: a stored brightness of "95" gives 2.
int setting_index(const SettingRow& row) {
  const std::string_view value = setting_value(row);
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    if (row.values[i] == value) return static_cast<int>(i);
  }
  return 0;
}

// The value is not checked against the row; text the row doesn't list is stored as given and reads
// as the default.
void store_setting(const std::string& key, const std::string& value) {
  if (setting_setter) {
    setting_setter(key, value);
    return;
  }
  std::lock_guard lock(store_mutex);
  setting_store[key] = value;
}

void step_setting(int row, int n) {
  const SettingRow* found = row_at(row);
  if (found == nullptr) return;
  // The step comes from a script and may be anything a 32-bit integer holds; n + i must not
  // overflow, so the arithmetic is done in 64 bits.
  const auto count = static_cast<std::int64_t>(found->values.size());
  const std::int64_t sum = static_cast<std::int64_t>(n) + setting_index(*found);
  // The remainder takes the sign of sum, so count is added and the remainder taken again. With
  // three values at index 0, n = -1 gives sum -1, then (3 - 1) % 3 = 2, the last value.
  const std::int64_t index = (count + sum % count) % count;
  store_setting(std::string(found->key), std::string(found->values[static_cast<std::size_t>(index)]));
}

// Writes the default out as a value; the key is not removed.
void reset_setting(int row) {
  const SettingRow* found = row_at(row);
  if (found == nullptr) return;
  store_setting(std::string(found->key), std::string(found->values[static_cast<std::size_t>(found->default_index)]));
}

// The strings are copies and index is the choice at the time of the call, so later changes don't
// show in the result.
std::vector<SettingChoice> setting_choices() {
  std::vector<SettingChoice> choices;
  for (const SettingRow& row : setting_rows()) {
    SettingChoice choice{std::string(row.key), std::string(row.label), {}, {}, setting_index(row)};
    for (const std::string_view value : row.values) choice.values.emplace_back(value);
    for (const std::string_view label : row.value_labels) choice.value_labels.emplace_back(label);
    choices.push_back(std::move(choice));
  }
  return choices;
}

int tab_count() { return static_cast<int>(setting_tabs().size()); }

int tab_row_count(int tab) {
  if (tab < 0 || tab >= tab_count()) return 0;
  return static_cast<int>(setting_tabs()[static_cast<std::size_t>(tab)].keys.size());
}

int tab_row(int tab, int column) {
  // This also covers a bad tab, whose row count is 0.
  if (column < 0 || column >= tab_row_count(tab)) return -1;
  const std::string_view key = setting_tabs()[static_cast<std::size_t>(tab)].keys[static_cast<std::size_t>(column)];
  const std::vector<SettingRow>& rows = setting_rows();
  // Tab 0, column 0 is "window", which is row 7.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace ksn
