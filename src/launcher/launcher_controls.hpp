#pragma once
// The Controls dialog's decisions: where its rows stand and what a pressed key does to the row that
// waits for one. The dialog window (launcher_controls_win32) only feeds keys and shows the texts.

#include <string>
#include <vector>

#include "launcher/launcher_host.hpp"

namespace ksn {

struct ControlsLayout {
  int rows_per_column = 0;  // R
  int label_width = 0;      // W
  int column_width = 0;     // C
  int client_width = 0;
  int client_height = 0;
  int hint_top = 0;  // H
};
// Sizes at 96 DPI; widest_label is the widest translated row label in the normal font.
ControlsLayout layout_controls_dialog(int rows, int widest_label);

// The texts of one row's buttons.
std::string key_button_text(int row, int key_wait_row);
std::string pad_button_text(int row, int pad_wait_row);

// Takes key for the row that waits for one: Esc keeps the old key, a key the window keeps and a key
// another row holds are refused with a hint, any other is stored as "key_" + the row's name through
// host.set and the key map is reloaded through host.get. Returns the hint to show (empty: none).
std::string assign_key(int row, int virtual_key, const LauncherHost& host);

// Empties every row's "key_" and "pad_" setting and reloads both maps.
void restore_default_controls(const LauncherHost& host);

}  // namespace ksn
