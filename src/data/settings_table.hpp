#pragma once
// The fifteen user settings that both the launcher and the in-game options menu change, in three
// tabs. Each row names its key, labels, the values it may store and its default. Values are read
// and stored through setting_getter and setting_setter, which the program's entry installs before
// anything reads a setting; while a hook is empty, an in-memory map stands in for the settings
// file.
//
// Row and tab indices come from the scripts as signed 32-bit numbers; every operation checks them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ksn {

struct SettingRow {
  std::string_view key;
  std::string_view label;
  std::vector<std::string_view> values;
  std::vector<std::string_view> value_labels;
  std::optional<std::string_view> ja_label;
  std::vector<std::string_view> ja_value_labels;  // empty: the row has none
  int default_index;
};

struct SettingTab {
  std::string_view title;
  std::string_view ja_title;
  std::vector<std::string_view> keys;
};

// The launcher's copy of one row with its current choice.
struct SettingChoice {
  std::string key;
  std::string label;
  std::vector<std::string> values;
  std::vector<std::string> value_labels;
  int index;
};

using SettingGetter = std::function<std::string(const std::string& key)>;
using SettingSetter = std::function<void(const std::string& key, const std::string& value)>;

// Installed by the program's entry before any other thread starts, and not changed afterwards.
extern SettingGetter setting_getter;
extern SettingSetter setting_setter;

const std::vector<SettingRow>& setting_rows();
const std::vector<SettingTab>& setting_tabs();

// The row's stored value when it is one of its values (byte for byte), else its default value.
std::string_view setting_value(const SettingRow& row);

// The position of setting_value among the row's values.
int setting_index(const SettingRow& row);

// Through setting_setter when installed, else into the in-memory map.
void store_setting(const std::string& key, const std::string& value);

// Moves row by n values, wrapping around in either direction, and stores the result. A row index
// outside the table is ignored.
void step_setting(int row, int n);

// Stores the row's default value; a row index outside the table is ignored.
void reset_setting(int row);

std::vector<SettingChoice> setting_choices();

int tab_count();

// The number of keys of the tab; 0 for a tab outside the table.
int tab_row_count(int tab);

// The row index of the tab's key at column; -1 when the tab or the column is out of range, or the
// key is in no row.
int tab_row(int tab, int column);

}  // namespace ksn
