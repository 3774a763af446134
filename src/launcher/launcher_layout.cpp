/*
 * Turns settings, check results and measured text widths into plain values: strings, option rows,
 * rectangles and colours. Pixel sizes go through scale_dip and so through mul_div, which gives the
 * drawing of the icon and both layouts the same rounding. For the option pages, a key list names
 * the rows, make_option_row fills each one, and layout_option_rows places them once the caller has
 * measured their texts. The header's text, icon and buttons are derived from one list of check
 * rows, so they have to be recomputed together when it changes. Nothing is remembered between
 * calls.
 */
#include "launcher/launcher_layout.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "data/file_identity.hpp"
#include "data/folders.hpp"
#include "data/settings_table.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "input/controls.hpp"
#include "launcher/known_versions.hpp"

namespace ksn {

// The sign is taken off before half the divisor is added, so halves move away from zero on both
// sides: -5 * 1 / 2 gives (5 + 1) / 2 = 3, then -3. A quotient outside 32 bits also answers -1,
// which a caller can't tell from a true -1.
int mul_div(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const std::int64_t half = (c < 0 ? -static_cast<std::int64_t>(c) : c) / 2;
  std::int64_t magnitude = (product < 0 ? -product : product) + half;
  magnitude /= (c < 0 ? -static_cast<std::int64_t>(c) : c);
  const bool negative = (product < 0) != (c < 0);
  const std::int64_t result = negative ? -magnitude : magnitude;
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return static_cast<int>(result);
}

// The cap keeps a huge unsigned dpi from turning negative in the cast. At 144 dpi a size of 26
// becomes 26 * 144 / 96 = 39.
int scale_dip(int size, unsigned dpi) { return mul_div(size, static_cast<int>(std::min(dpi, 100000u)), 96); }

std::optional<unsigned> parse_launcher_dpi(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  unsigned value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    // Tested after each digit, so value is at most 100000 before the next multiplication and a
    // long run of digits can't wrap round into the accepted range.
    if (value > 100000) return std::nullopt;
  }
  if (value < 48 || value > 480) return std::nullopt;
  return value;
}

std::optional<ScreenPoint> parse_launcher_pos(const char* text) {
  if (text == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  // A lone number converts one field and is refused. Text after the second number is ignored, and
  // negative coordinates are accepted.
  if (std::sscanf(text, "%d,%d", &x, &y) != 2) return std::nullopt;
  return ScreenPoint{x, y};
}

int parse_launcher_tab(const char* text) { return text == nullptr ? 0 : leading_number(text); }

int clamp_tab(int index, int pages) {
  // std::clamp needs its lower bound not above its upper one, which pages - 1 would break for an
  // empty set of pages.
  if (pages <= 0) return 0;
  return std::clamp(index, 0, pages - 1);
}

// A 800 by 600 window in a work area of 1920 by 1040 at the origin lands at 560, 146. A window
// larger than the area gets a negative offset and starts outside it.
ScreenPoint default_window_place(const ScreenRect& work, int window_width, int window_height) {
  return {work.left + (work.right - work.left - window_width) / 2,
          work.top + (work.bottom - work.top - window_height) / 3};
}

// Ctrl is not tested here, so the caller must have established that it is down.
std::optional<int> tab_key_target(int virtual_key, bool shift, int current, int pages) {
  if (pages <= 0) return std::nullopt;
  constexpr int vk_tab = 0x09;
  // Adding pages before the remainder keeps the step back from going negative: from page 0 of 4,
  // Shift gives (0 + 4 - 1) % 4 = 3.
  if (virtual_key == vk_tab) return shift ? (current + pages - 1) % pages : (current + 1) % pages;
  // With 4 pages the keys 1 to 4 select indices 0 to 3. The last test matters beyond nine pages,
  // where '1' + pages runs past the digit keys.
  if (virtual_key >= '1' && virtual_key < '1' + pages && virtual_key <= '9') return virtual_key - '1';
  return std::nullopt;
}

// The list also excludes: general_option_keys leaves out whatever is named here or in
// controls_option_keys, so a key moved between pages is edited in one place.
std::vector<std::string> display_option_keys() {
  return {"window", "uiscale", "render", "filter", "aspect", "brightness", "gamma", "vsync", "fps"};
}

std::vector<std::string> controls_option_keys() { return {"glyphs", "confirm", "fallback"}; }

// After four fixed keys come the choices of the settings table that no other list claims, in table
// order. A setting newly added to the table therefore shows up here until one of the other lists
// names it.
std::vector<std::string> general_option_keys() {
  std::vector<std::string> keys = {"ui_lang", "launcher", "updates", "splash"};
  const std::vector<std::string> display = display_option_keys();
  const std::vector<std::string> controls = controls_option_keys();
  const std::vector<std::string> fixed = keys;
  auto listed = [](const std::vector<std::string>& list, const std::string& key) {
    return std::find(list.begin(), list.end(), key) != list.end();
  };
  for (const SettingChoice& choice : setting_choices()) {
    if (listed(fixed, choice.key) || listed(display, choice.key) || listed(controls, choice.key)) continue;
    keys.push_back(choice.key);
  }
  return keys;
}

// The empty value stands for the player's own copy. A code without a name of its own is shown as
// it is, so a new language folder needs no change here.
std::string language_label(const std::string& value, bool own_copy_english) {
  if (value.empty()) return translate(own_copy_english ? "This copy's own (English)" : "Original (Japanese)");
  if (value == "en") return translate("English (fan patch)");
  return value;
}

namespace {

// Keeps the last exact match; 0 when none.
int index_of(const std::vector<std::string>& values, const std::string& stored) {
  int index = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == stored) index = static_cast<int>(i);
  }
  return index;
}

// An unset callback counts as an empty stored value, which selects the first entry of both
// language lists.
std::string host_get(const LauncherHost& host, const std::string& key) { return host.get ? host.get(key) : std::string(); }

}  // namespace

bool own_copy_is_english(const std::string& root) {
  if (root.empty()) return false;
  try {
    // The answer rests on the word "English" in the description, so rewording the table of known
    // versions can change it.
    return known_version_description(resolve_game_file(root, "KESTRIN.IMG"), "KESTRIN.IMG").find("English") !=
           std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

OptionRowData make_option_row(const std::string& key, const std::string& root, const LauncherHost& host) {
  return make_option_row(key, root, host, std::nullopt);
}

OptionRowData make_option_row(const std::string& key, const std::string& root, const LauncherHost& host,
                              std::optional<bool> own_copy_english) {
  OptionRowData row;
  row.key = key;
  if (key == "lang") {
    row.label = "Language";
    // The empty value for the own copy goes in first and without any folder, so the row has at
    // least one entry and index 0 is valid.
    row.values.emplace_back();
    bool english = false;
    if (!root.empty()) {
      namespace fs = std::filesystem;
      std::error_code ec;
      const fs::path lang = path_from_text(root) / "lang";
      if (fs::is_directory(lang, ec)) {
        fs::directory_iterator it(lang, ec);
        // A listing that fails part-way keeps the folders read before the failure. A folder is a
        // language only with its image: one that an addition left empty, or the user's own, is no
        // language the game could start in.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
          // Kept apart from ec, which the loop tests: an entry that can't be examined is skipped
          // instead of ending the listing.
          std::error_code kind_error;
          if (it->is_directory(kind_error) && fs::exists(it->path() / "extracted" / "KESTRIN.IMG", kind_error)) {
            row.values.push_back(text_from_path(it->path().filename()));
          }
        }
      }
      english = own_copy_english ? *own_copy_english : own_copy_is_english(root);
    }
    for (const std::string& value : row.values) row.labels.push_back(language_label(value, english));
    // A stored language whose folder has gone matches nothing and falls back to index 0, the own
    // copy.
    row.index = index_of(row.values, host_get(host, "lang"));
    return row;
  }
  if (key == "ui_lang") {
    row.label = "Launcher language";
    row.values = {"", "en", "es", "ja"};
    row.labels = {"Automatic (Windows)", "English", "Espa\xc3\xb1ol", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"};
    row.index = index_of(row.values, host_get(host, "ui_lang"));
    return row;
  }
  // The moves below empty the matched choice, so setting_choices has to hand out a fresh list on
  // each call.
  for (SettingChoice& choice : setting_choices()) {
    if (choice.key != key) continue;
    row.label = std::move(choice.label);
    row.values = std::move(choice.values);
    row.labels = std::move(choice.value_labels);
    row.index = choice.index;
    return row;
  }
  // An unknown key yields a row with nothing but its key: no label, no values, index 0.
  return row;
}

// Rows run down the first column before the next begins: 5 rows in 2 columns give g = 3, so rows 0
// to 2 stand left and 3 and 4 right. All rows share one label width, which lines the drop-downs up
// within a column.
OptionLayout layout_option_rows(const std::vector<int>& label_widths, int widest_value, int x, int y, int width,
                                int columns, unsigned dpi) {
  OptionLayout layout;
  layout.bottom = y;
  columns = std::max(columns, 1);
  int b = scale_dip(80, dpi);
  for (const int w : label_widths) b = std::max(b, w + scale_dip(16, dpi));
  const int d = (width - (columns - 1) * scale_dip(24, dpi)) / columns;
  // The label part follows the widest label but takes at most 11/20 of the column. A width of 700
  // in 2 columns at 96 dpi gives d = (700 - 24) / 2 = 338 and a cap of 185.
  const int e = std::min(static_cast<int>(static_cast<std::int64_t>(d) * 11 / 20), b);
  const int f = std::max(widest_value, 0);
  const int n = static_cast<int>(label_widths.size());
  if (n == 0) return layout;
  const int g = (n + columns - 1) / columns;
  const int column_pitch = d + scale_dip(24, dpi);
  const int p = scale_dip(36, dpi);
  // The drop-down never exceeds what the label part leaves of the column. With d = 338, e = 185
  // and a widest value of 150 it wants 190 but gets 153; the opened list may be wider, here 174,
  // so long values stay readable.
  const int combo_width = std::min(std::max(scale_dip(120, dpi), f + scale_dip(40, dpi)), d - e);
  for (int i = 0; i < n; ++i) {
    const int x0 = x + (i / g) * column_pitch;
    const int y0 = y + (i % g) * p;
    layout.rows.push_back({x0, y0, e - scale_dip(8, dpi), scale_dip(26, dpi), x0 + e, y0, combo_width,
                           scale_dip(300, dpi), std::max(combo_width, f + scale_dip(24, dpi))});
    // The maximum is needed because the last column can be shorter than the first.
    layout.bottom = std::max(layout.bottom, y0 + p);
  }
  return layout;
}

// The column ends at the content's right edge. The 2/5 cap wins over the minimum: at 96 dpi a
// content width of 400 gives 160, not 200.
SideColumn game_files_side_column(int widest_text, int left, int content_width, unsigned dpi) {
  const int width = std::min(std::max(scale_dip(200, dpi), scale_dip(28, dpi) + widest_text), content_width * 2 / 5);
  return {width, left + content_width - width};
}

namespace {

// The pointer leads into rows and is valid only as long as that vector is unchanged. With several
// errors, the order of the rows decides which one the header reports.
const CheckRow* first_error(const std::vector<CheckRow>& rows) {
  for (const CheckRow& row : rows) {
    if (row.status == check_error) return &row;
  }
  return nullptr;
}

}  // namespace

// The order of the tests is the precedence: a running check hides old rows, and an error hides
// warnings. Warnings change the icon but leave the ready text.
HeaderStatus header_status(bool checking, const std::vector<CheckRow>& rows) {
  if (checking) return {translate("Checking your game folder..."), -1, false};
  if (rows.empty()) return {translate("Choose the folder of your own copy of the game to begin."), 1, false};
  if (const CheckRow* error = first_error(rows)) {
    // The title is compared in its untranslated form. choose_button_text tests the same literal,
    // so the two must change together.
    if (error->title == "Executable") return {translate("Choose the original game folder, then add the English patch."), 2, true};
    return {translate(error->title) + ": " + error->message, 2, true};
  }
  const bool warning = std::any_of(rows.begin(), rows.end(), [](const CheckRow& row) { return row.status == check_warning; });
  return {translate("Your game is ready. In the game, F8 opens the options."), warning ? 1 : 0, false};
}

std::string choose_button_text(const std::vector<CheckRow>& rows) {
  const CheckRow* error = first_error(rows);
  return translate(error != nullptr && error->title == "Executable" ? "Choose original folder..." : "Choose game folder...");
}

// The first test matches anywhere in the path and is case sensitive. Otherwise the last path
// component is named; a path ending in a separator has none and is shown whole.
std::string found_copy_text(const std::string& folder) {
  if (folder.find("Vita3K") != std::string::npos) return translate("Use the copy found in your Vita3K");
  const std::size_t slash = folder.find_last_of("/\\");
  std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (last.empty()) last = folder;
  return translate_format("Use the copy found in {0}", {last});
}

// If the path can't be made absolute, root is shown as given. A bare drive or file system root has
// no relative part and keeps its separator.
std::string folder_line_text(const std::string& root) {
  if (root.empty()) return translate("No folder chosen yet.");
  std::error_code ec;
  std::filesystem::path shown = absolute_path(path_from_text(root), ec);
  if (ec) return translate_format("Folder: {0}", {root});
  // "." ends in a separator once made absolute; the folder is shown without it.
  if (!shown.has_filename() && shown.has_relative_path()) shown = shown.parent_path();
  return translate_format("Folder: {0}", {text_from_path(shown)});
}

std::string update_button_text(const std::string& status_text, const std::string& new_version) {
  if (!status_text.empty()) return status_text;
  return translate_format("Get the new version, {0}", {new_version});
}

// While no check runs this is the opposite of rows_ready, so the repair buttons and an enabled
// start exclude each other. During a check both answers are false.
bool repair_buttons_wanted(bool checking, const std::vector<CheckRow>& rows) { return !checking && !rows_ready(rows); }

bool start_enabled(bool checking, bool downloading, const std::vector<CheckRow>& rows) {
  return !checking && !downloading && rows_ready(rows);
}

// The pieces are scaled one by one, as in layout_header_buttons, so rounding can't pull them
// apart. At 96 dpi with 20-pixel lines the height is 146 and the buttons span 102 to 132, which
// leaves 14 below.
int header_height(int line_height, unsigned dpi) {
  return scale_dip(52, dpi) + scale_dip(30, dpi) + scale_dip(14, dpi) + scale_dip(10, dpi) + 2 * line_height;
}

std::vector<std::optional<ButtonPlace>> layout_header_buttons(const std::vector<std::optional<int>>& text_widths,
                                                              int start_left, int line_height, unsigned dpi) {
  std::vector<std::optional<ButtonPlace>> places;
  int x = scale_dip(84, dpi);
  const int y = scale_dip(52, dpi) + scale_dip(10, dpi) + 2 * line_height;
  const int limit = start_left - scale_dip(16, dpi);
  // A hidden button keeps its slot in the result but takes no space, so later ones move left. At
  // 96 dpi, with room to spare, a text of 100 gives a width of 132 and puts the next button at 84
  // + 132 + 10 = 226.
  for (const std::optional<int>& width : text_widths) {
    if (!width) {
      places.emplace_back();
      continue;
    }
    const int w = std::min(scale_dip(32, dpi) + *width, limit - x);
    places.push_back(ButtonPlace{x, y, std::max(scale_dip(60, dpi), w), scale_dip(30, dpi)});
    x = x + w + scale_dip(10, dpi);
  }
  return places;
}

// Shared ends use the same grid point and so still meet after rounding: at size 33 the tick's
// corner (10, 15) becomes (15, 23) for both strokes. A status above 0 other than 2 draws the
// exclamation mark, matching the fallback in status_colour.
std::vector<Stroke> status_icon_strokes(int x, int y, int size, int status) {
  if (status < 0) return {};
  auto point = [&](int ux, int uy, int vx, int vy) {
    return Stroke{x + mul_div(ux, size, 22), y + mul_div(uy, size, 22), x + mul_div(vx, size, 22), y + mul_div(vy, size, 22)};
  };
  if (status == 0) return {point(6, 11, 10, 15), point(10, 15, 16, 7)};
  if (status == 2) return {point(7, 7, 15, 15), point(15, 7, 7, 15)};
  return {point(11, 5, 11, 13), point(11, 16, 11, 17)};
}

std::uint32_t status_colour(int status) {
  // Red goes into the lowest byte, the order of a Windows COLORREF: 46, 150, 90 becomes
  // 0x005A962E.
  auto rgb = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); };
  if (status < 0) return rgb(170, 166, 180);
  if (status == 0) return rgb(46, 150, 90);
  if (status == 2) return rgb(200, 60, 70);
  return rgb(214, 150, 30);
}

}  // namespace ksn
