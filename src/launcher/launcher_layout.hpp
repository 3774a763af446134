#pragma once
// The launcher window's decisions that need no window: sizes in device-independent pixels, the
// environment switches for DPI, position and tab, the option rows and where they stand, the header's
// texts and button row, the tab keys and the strokes of the status icon. The _win32 files measure
// texts and move controls; everything they place is worked out here, so it is tested natively.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/checker.hpp"
#include "launcher/launcher_host.hpp"

namespace ksn {

// size * dpi / 96 rounded to the nearest integer, halves away from zero (the Windows MulDiv rule),
// in 64-bit arithmetic.
int scale_dip(int size, unsigned dpi);
// a * b / c with the same rounding; -1 when c is 0, as MulDiv answers.
int mul_div(int a, int b, int c);

// KSN_LAUNCHER_DPI: a decimal number in 48 to 480 and nothing else; otherwise nullopt.
std::optional<unsigned> parse_launcher_dpi(const char* text);
// KSN_LAUNCHER_POS: two decimal integers separated by a comma, read as "%d,%d" reads them.
struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};
std::optional<ScreenPoint> parse_launcher_pos(const char* text);
// KSN_LAUNCHER_TAB: the leading decimal number, 0 when there is none; not clamped.
int parse_launcher_tab(const char* text);
// The tab shown for a wanted index: below 0 the first, above the range the last.
int clamp_tab(int index, int pages);

struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// Centred across the work area, with a third of the free height above the window.
ScreenPoint default_window_place(const ScreenRect& work, int window_width, int window_height);

// Ctrl with Tab or a digit key on a control of the launcher: the page to select, or nullopt when
// the key is not one of the tab keys. virtual_key is the Windows key code.
std::optional<int> tab_key_target(int virtual_key, bool shift, int current, int pages);

// One setting row: a label and a drop-down of fixed choices.
struct OptionRowData {
  std::string key;
  std::string label;  // English; translated when shown
  std::vector<std::string> values;
  std::vector<std::string> labels;
  int index = 0;
};

std::vector<std::string> general_option_keys();
std::vector<std::string> display_option_keys();
std::vector<std::string> controls_option_keys();
std::string language_label(const std::string& value, bool own_copy_english);
// The row of key; "lang" lists the subfolders of root/lang and asks the known versions whether the
// own copy is English; "ui_lang" is the launcher's own; other keys come from the settings table.
OptionRowData make_option_row(const std::string& key, const std::string& root, const LauncherHost& host);
// The same with the answer for the own copy already known, so that nothing is hashed: the window
// asks own_copy_is_english on a thread of its own, because the game's KESTRIN.IMG is large.
OptionRowData make_option_row(const std::string& key, const std::string& root, const LauncherHost& host,
                              std::optional<bool> own_copy_english);
// Whether the table of known versions describes root's own KESTRIN.IMG as English; reads and
// hashes the whole file. False when that fails.
bool own_copy_is_english(const std::string& root);

// Where one row's label and drop-down stand, in pixels.
struct OptionRowPlace {
  int label_x, label_y, label_width, label_height;
  int combo_x, combo_y, combo_width, combo_height, list_width;
};
struct OptionLayout {
  std::vector<OptionRowPlace> rows;
  int bottom = 0;  // just below the lowest row; y when there are no rows
};
// label_widths: each row's translated label measured in pixels; widest_value: the widest translated
// value label of all rows (0 when none).
OptionLayout layout_option_rows(const std::vector<int>& label_widths, int widest_value, int x, int y, int width,
                                int columns, unsigned dpi);

// The Game files page's side column: width and left edge.
struct SideColumn {
  int width, x;
};
SideColumn game_files_side_column(int widest_text, int left, int content_width, unsigned dpi);

// The header.
struct HeaderStatus {
  std::string text;  // translated
  int icon = 0;      // -1 checking, 0 ok, 1 warning, 2 error
  bool bold = false;  // an error row exists
};
HeaderStatus header_status(bool checking, const std::vector<CheckRow>& rows);
std::string choose_button_text(const std::vector<CheckRow>& rows);  // translated
std::string found_copy_text(const std::string& folder);             // translated
// The folder line above the check's rows: "Folder: " and the folder's full path (a relative root,
// such as the working folder "." that holds the game, made absolute), or the note that none is chosen.
std::string folder_line_text(const std::string& root);  // translated
std::string update_button_text(const std::string& status_text, const std::string& new_version);
bool repair_buttons_wanted(bool checking, const std::vector<CheckRow>& rows);
bool start_enabled(bool checking, bool downloading, const std::vector<CheckRow>& rows);
int header_height(int line_height, unsigned dpi);

// The row of header buttons: found copy, choose, update, each when visible. text_widths are their
// texts measured in the bold font; hidden buttons get nullopt.
struct ButtonPlace {
  int x, y, width, height;
};
std::vector<std::optional<ButtonPlace>> layout_header_buttons(const std::vector<std::optional<int>>& text_widths,
                                                              int start_left, int line_height, unsigned dpi);

// The two white strokes of the status icon on its 22-unit grid, as pixel points; none while a check
// runs.
struct Stroke {
  int x0, y0, x1, y1;
};
std::vector<Stroke> status_icon_strokes(int x, int y, int size, int status);
std::uint32_t status_colour(int status);  // 0x00BBGGRR

}  // namespace ksn
