// The frame-rate overlay: a 3 x 5 cell font of the ten digits and the letters F, P and S, each
// lit cell a white 3 x 3 square over a shadow one pixel down and right.

#include <cstdint>
#include <cstdio>
#include <limits>

#include "render/scene.hpp"

namespace ksn {

namespace {

struct FpsGlyph {
  char ch;
  std::uint8_t rows[5];  // bit 2 is the left column
};

constexpr FpsGlyph fps_font[] = {
    {'0', {0b111, 0b101, 0b101, 0b101, 0b111}}, {'1', {0b010, 0b110, 0b010, 0b010, 0b111}},
    {'2', {0b111, 0b001, 0b111, 0b100, 0b111}}, {'3', {0b111, 0b001, 0b111, 0b001, 0b111}},
    {'4', {0b101, 0b101, 0b111, 0b001, 0b001}}, {'5', {0b111, 0b100, 0b111, 0b001, 0b111}},
    {'6', {0b111, 0b100, 0b111, 0b101, 0b111}}, {'7', {0b111, 0b001, 0b010, 0b010, 0b010}},
    {'8', {0b111, 0b101, 0b111, 0b101, 0b111}}, {'9', {0b111, 0b101, 0b111, 0b001, 0b111}},
    {'F', {0b111, 0b100, 0b110, 0b100, 0b100}}, {'P', {0b111, 0b101, 0b111, 0b100, 0b100}},
    {'S', {0b111, 0b100, 0b111, 0b001, 0b111}},
};

const FpsGlyph* glyph_of(char ch) {
  for (const FpsGlyph& g : fps_font) {
    if (g.ch == ch) return &g;
  }
  return nullptr;
}

DrawItem cell(double x, double y, double shade, double alpha) {
  DrawItem item;
  item.layer = 1000;
  item.order = std::numeric_limits<std::int64_t>::max();
  item.src_w = 3;
  item.src_h = 3;
  item.zoom_x = item.zoom_y = 1;
  item.unscaled = true;
  item.light_r = item.light_g = item.light_b = shade;
  item.alpha = alpha;
  item.x = x;
  item.y = y;
  return item;
}

}  // namespace

void Scene::add_fps_overlay(DrawList& items, double fps) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f FPS", fps);
  // Frame pixels about the centre: 14 from the frame's left edge, 12 from its top.
  double pen_x = 14 - 480;
  const double pen_y = 12 - 272;
  for (const char* p = text; *p; ++p, pen_x += 12) {
    const FpsGlyph* g = glyph_of(*p);
    if (!g) continue;
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 3; ++c) {
        if (!(g->rows[r] & (4 >> c))) continue;
        items.push_back(cell(pen_x + 3 * c + 2.5, pen_y + 3 * r + 2.5, 0, 0.55));
        items.push_back(cell(pen_x + 3 * c + 1.5, pen_y + 3 * r + 1.5, 1, 1));
      }
    }
  }
}

}  // namespace ksn
