/*
 * Writes the current frame as a PNG, with the cursor blended in when asked for, and parses the
 * lists that schedule shots and button presses. Shots land in the VM's map under their tick;
 * presses are returned as bits with their first and last tick.
 */
#include "host/screenshots.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "data/text_split.hpp"
#include "graphics/graphics.hpp"
#include "graphics/png_writer.hpp"
#include "render/display_values.hpp"
#include "render/software_renderer.hpp"
#include "render/viewport.hpp"

namespace ksn {

namespace {

// tick + count - 1, held at the ends of the 64-bit range: an item's numbers come from the
// environment unchecked, and a press that would end past the last tick simply never ends.
std::int64_t last_press_tick(std::int64_t tick, std::int64_t count) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  // The limits are compared before adding, since signed overflow is undefined. Tick 100 with count
  // 3 ends at 102; count 0 ends at 99, before the press begins.
  if (count > 0) return tick > most - (count - 1) ? most : tick + (count - 1);
  if (tick < least - count) return least;
  const std::int64_t end = tick + count;
  return end == least ? least : end - 1;
}

}  // namespace

void take_screenshot(TickContext& c, VM&, const std::string& path) {
  if (!c.graphics) return;
  HostState& s = *c.state;
  if (c.mouse->cursor_in_shots() && s.cursor_shown.load()) {
    const int W = s.client_width.load(), H = s.client_height.load();
    const PixelRect rect = viewport_rect(W, H, aspect_mode.load());
    std::vector<std::uint8_t> frame = c.graphics->render_frame();
    if (rect.width > 0 && rect.height > 0) {
      // Maps the pointer from the client area into the frame: in a picture 1920 wide starting at x
      // = 0, pointer 400 becomes 400 * 960 / 1920 = 200. The size test above keeps zero out of the
      // divisor.
      const int px = (s.pointer_x.load() - rect.x) * frame_width / rect.width;
      const int py = (s.pointer_y.load() - rect.y) * frame_height / rect.height;
      c.mouse->composite_cursor(frame, frame_width, frame_height, px, py, c.mouse->cursor_size(frame_height));
    }
    write_png(path, frame, frame_width, frame_height);
    return;
  }
  c.graphics->save_screenshot(path);
}

void add_shot(VM& vm, std::string_view item) {
  const std::size_t colon = item.find(':');
  if (colon == std::string_view::npos) return;
  const std::string tick(item.substr(0, colon));
  vm.shots[std::atoll(tick.c_str())] = Bytes(item.substr(colon + 1));
}

void parse_shot_list(std::string_view value, VM& vm) {
  for (std::string_view item : split_text(value, ';')) add_shot(vm, item);
}

std::vector<ScriptedPress> parse_scripted_presses(std::string_view value) {
  std::vector<ScriptedPress> presses;
  for (std::string_view item : split_text(value, ';')) {
    const std::string text(item);
    long long tick = 0, count = 3;
    int bits = 0;
    // A missing third field leaves count at 3: "12:0x10" gives bits 16 from tick 12 to tick 14.
    if (std::sscanf(text.c_str(), "%lld:%i:%lld", &tick, &bits, &count) >= 2) {
      presses.push_back({static_cast<std::uint32_t>(bits), last_press_tick(tick, count), tick});
    }
  }
  return presses;
}

}  // namespace ksn
