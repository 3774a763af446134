#pragma once
// Draw items placed in frame pixels, and a fixture that puts the display values and the renderer's
// switches back to their defaults around every test.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "render/display_values.hpp"
#include "render/layout_ui.hpp"
#include "render/render_switches.hpp"
#include "render/scene.hpp"
#include "vm/script_view.hpp"

namespace ksn::test {

inline Picture layout_picture() {
  static const Picture picture = std::make_shared<const Image>(Image{2, 2, 0, std::vector<std::uint8_t>(16, 128)});
  return picture;
}

// A picture item that covers x0..x1, y0..y1 in frame pixels once laid out with the script's scale
// at 1: one texel per frame pixel (zoom 1, scroll weight 0), centre given in game units.
inline DrawItem picture_box(std::int64_t owner, std::int64_t layer, double x0, double y0, double x1, double y1) {
  DrawItem item;
  item.owner = owner;
  item.layer = layer;
  item.picture = layout_picture();
  item.src_w = x1 - x0;
  item.src_h = y1 - y0;
  item.x = (x0 + x1) / 2 / view_scale;
  item.y = (y0 + y1) / 2 / view_scale;
  item.not_char = true;
  return item;
}

// The same box as a text character.
inline DrawItem char_box(std::int64_t owner, std::int64_t layer, double x0, double y0, double x1, double y1) {
  DrawItem item = picture_box(owner, layer, x0, y0, x1, y1);
  item.not_char = false;
  return item;
}

inline Scene scene_of(DrawList items, std::int64_t frame = 0) {
  Scene scene;
  scene.items = std::move(items);
  scene.frame = frame;
  return scene;
}

class LayoutTest : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    set_render_switches({});
    ui_scale = 1.0;
    ui_layer = 4;
    script_screen_scale = 1.0;
    script_screen_origin_y = 0.0;
  }

  // Frame numbers only ever grow within the process, so that each test starts newer than the
  // hold state any earlier test left behind.
  static std::int64_t next_frame() {
    static std::int64_t frame = 1000;
    return frame += 1;
  }

  // Two empty frames empty both hold maps.
  static void clear_hold() {
    const double scale = ui_scale;
    ui_scale = 0.5;
    for (int i = 0; i < 2; ++i) (void)layout_ui(scene_of({}, next_frame()));
    ui_scale = scale;
  }
};

}  // namespace ksn::test
