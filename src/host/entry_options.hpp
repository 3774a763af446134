#pragma once
// The program entry's portable decisions: the options of the command line and the size and place
// of the game window's client area.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ksn {

// The value that follows the first occurrence of option: blanks skipped, then either the text
// inside double quotes (to the end when the closing quote is missing) or the text up to the next
// blank. Empty when the option is absent or nothing follows it. A plain substring search, so an
// option is also found inside another option's value.
std::string command_line_value(std::string_view command_line, std::string_view option);

// A flag is present when its text occurs anywhere in the command line.
bool command_line_flag(std::string_view command_line, std::string_view flag);

// The largest --scale: 960 x 16 by 544 x 16 pixels keeps the window's size arithmetic, frame and
// DPI adjustment included, far inside the int range.
inline constexpr int max_window_scale = 16;

// A --scale value as a decimal integer (leading digits as atol reads them), held to 1 ..
// max_window_scale.
int window_scale_from_text(std::string_view value);

struct StartOptions {
  std::string root;       // --root
  std::string import;     // --import
  bool reimport = false;  // --reimport
  bool start = false;     // --start
  std::string save_dir;   // --save-dir
  std::string lang;       // --lang
  bool skip_prologue = false;
  std::optional<int> scale;  // --scale, held to its range
  std::string renderer;      // --renderer
  bool version = false;      // --version: print the build's version and end, touching nothing
  bool resources = false;    // --resources: list where each shipped resource was found and end
  // A start without the launcher.
  bool direct() const { return !root.empty() || !import.empty() || reimport || start; }
};

StartOptions read_start_options(std::string_view command_line);

struct ClientPlacement {
  int x = 0, y = 0, width = 0, height = 0;
  bool default_position = false;  // the system chooses the place (x and y unused)
};

struct WorkArea {
  int left = 0, top = 0, width = 0, height = 0;
};

// The client rectangle at start: 960n x 544n at the default position for a scale from the command
// line; otherwise 0.8 of the primary work area at the picture's shape (never below half size),
// centred, unless the saved size and place (ww, wh at least 320 x 180) overlap a monitor.
ClientPlacement initial_client_placement(std::optional<int> scale, const WorkArea& work,
                                         const std::function<std::string(const std::string&)>& get,
                                         const std::function<bool(int x, int y, int w, int h)>& on_a_monitor);

}  // namespace ksn
