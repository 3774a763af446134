/*
 * Reads the start options out of the raw command line by substring search and works out the first
 * client rectangle of the game window. The two meet in the optional scale: when it is given, the
 * placement ignores the work area and the saved window.
 */
#include "host/entry_options.hpp"

#include <algorithm>

#include "input/controls.hpp"

namespace ksn {

std::string command_line_value(std::string_view command_line, std::string_view option) {
  std::size_t at = command_line.find(option);
  if (at == std::string_view::npos) return {};
  at += option.size();
  while (at < command_line.size() && command_line[at] == ' ') ++at;
  if (at >= command_line.size()) return {};
  if (command_line[at] == '"') {
    const std::size_t end = command_line.find('"', at + 1);
    // The length leaves out both quotes: with quotes at 7 and 15, seven characters from 8 are
    // taken. A missing closing quote passes npos as the length, which means up to the end.
    return std::string(command_line.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
  }
  const std::size_t end = command_line.find(' ', at);
  return std::string(command_line.substr(at, end == std::string_view::npos ? end : end - at));
}

bool command_line_flag(std::string_view command_line, std::string_view flag) {
  return command_line.find(flag) != std::string_view::npos;
}

// "0" becomes 1 and "40" becomes 16.
int window_scale_from_text(std::string_view value) { return std::clamp(leading_number(value), 1, max_window_scale); }

StartOptions read_start_options(std::string_view line) {
  StartOptions o;
  o.root = command_line_value(line, "--root");
  o.import = command_line_value(line, "--import");
  o.reimport = command_line_flag(line, "--reimport");
  o.start = command_line_flag(line, "--start");
  o.save_dir = command_line_value(line, "--save-dir");
  o.lang = command_line_value(line, "--lang");
  o.skip_prologue = command_line_flag(line, "--skip-prologue");
  // Without a value the scale stays empty, which initial_client_placement tells apart from a scale
  // of 1.
  if (const std::string scale = command_line_value(line, "--scale"); !scale.empty()) {
    o.scale = window_scale_from_text(scale);
  }
  o.renderer = command_line_value(line, "--renderer");
  o.version = command_line_flag(line, "--version");
  o.resources = command_line_flag(line, "--resources");
  return o;
}

ClientPlacement initial_client_placement(std::optional<int> scale, const WorkArea& work,
                                         const std::function<std::string(const std::string&)>& get,
                                         const std::function<bool(int x, int y, int w, int h)>& on_a_monitor) {
  ClientPlacement p;
  if (scale) {
    p.width = 960 * *scale;
    p.height = 544 * *scale;
    p.default_position = true;
    return p;
  }
  // The tighter side decides. For a work area of 1920 x 1040 the height allows about 1.53 and the
  // width 1.6, so the client becomes 1468 x 832.
  const double s = std::max(0.5, std::min(0.8 * work.height / 544, 0.8 * work.width / 960));
  p.width = static_cast<int>(960 * s + 0.5);
  p.height = static_cast<int>(544 * s + 0.5);
  // Half of the space left over goes on each side: in that example x is 226 and y is 104 from the
  // work area's corner.
  p.x = work.left + (work.width - p.width) / 2;
  p.y = work.top + (work.height - p.height) / 2;
  const int ww = leading_number(get("ww")), wh = leading_number(get("wh"));
  const int wx = leading_number(get("wx")), wy = leading_number(get("wy"));
  // The saved rectangle replaces the computed one as a whole or not at all, and the monitors are
  // asked only once its size has passed.
  if (ww >= 320 && wh >= 180 && on_a_monitor(wx, wy, ww, wh)) p = {wx, wy, ww, wh, false};
  return p;
}

}  // namespace ksn
