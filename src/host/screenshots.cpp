#include "host/screenshots.hpp"

#include <cstdio>
#include <cstdlib>

#include "graphics/graphics.hpp"
#include "graphics/png_writer.hpp"
#include "render/display_values.hpp"
#include "render/software_renderer.hpp"

namespace ksn {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> items;
  for (;;) {
    const std::size_t at = text.find(separator);
    items.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return items;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

void take_screenshot(TickContext& c, VM&, const std::string& path) {
  if (!c.graphics) return;
  HostState& s = *c.state;
  if (c.mouse->cursor_in_shots() && s.cursor_shown.load()) {
    const int W = s.client_width.load(), H = s.client_height.load();
    const PictureRect rect = picture_rect(W, H, aspect_mode.load());
    std::vector<std::uint8_t> frame = c.graphics->render_frame();
    if (rect.w > 0 && rect.h > 0) {
      const int px = (s.pointer_x.load() - (W - rect.w) / 2) * frame_width / rect.w;
      const int py = (s.pointer_y.load() - (H - rect.h) / 2) * frame_height / rect.h;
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
  for (std::string_view item : split(value, ';')) add_shot(vm, item);
}

std::vector<ScriptedPress> parse_scripted_presses(std::string_view value) {
  std::vector<ScriptedPress> presses;
  for (std::string_view item : split(value, ';')) {
    const std::string text(item);
    long long tick = 0, count = 3;
    int bits = 0;
    if (std::sscanf(text.c_str(), "%lld:%i:%lld", &tick, &bits, &count) >= 2) {
      presses.push_back({static_cast<std::uint32_t>(bits), tick + count - 1, tick});
    }
  }
  return presses;
}

}  // namespace ksn
