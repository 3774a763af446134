// One character of the game's fonts on screen, drawn over a second copy of its glyph one unit
// right and down: a black outline for styles 0 .. 2, a white one under a dimmed glyph for style 3.

#include <cstdio>

#include "graphics/graphics.hpp"

namespace ksn {

namespace {

// Styles repeat every four, negatives included: 5 gives palette 1, while 3 and -1 both reduce to 3
// and take palette 0.
int style_palette(std::int32_t style) {
  const int s = ((style % 4) + 4) % 4;
  return s == 3 ? 0 : s;
}

bool dimmed(std::int32_t style) { return ((style % 4) + 4) % 4 == 3; }

// At least four hex digits, so 0x82A0 gives "char 82A0"; a negative code prints as 16 digits,
// which still fits the buffer.
std::string char_name(std::int64_t code) {
  char text[32];
  std::snprintf(text, sizeof text, "char %04llX", static_cast<unsigned long long>(code));
  return text;
}

struct CharObject final : ScreenObject {
  Picture outline;  // may be empty
  bool outline_black = false;

  std::unique_ptr<ScreenObject> clone() const override { return std::make_unique<CharObject>(*this); }

  void emit(DrawList& list) const override {
    DrawItem p;
    describe(p);
    if (!(p.alpha > 0)) return;
    if (outline) {
      // Copied before the dimming below, so the outline shares the glyph's alpha, zoom and order
      // key but not its factor of 0.2. It has to be pushed first for the glyph to cover it.
      DrawItem behind = p;
      behind.picture = outline;
      behind.x += 1;
      behind.y += 1;
      const double shade = outline_black ? 0 : 1;
      behind.light_r = behind.light_g = behind.light_b = shade;
      list.push_back(std::move(behind));
    }
    if (dimmed(glyph_style)) {
      p.light_r *= 0.2;
      p.light_g *= 0.2;
      p.light_b *= 0.2;
    }
    list.push_back(std::move(p));
  }
};

}  // namespace

std::int64_t Graphics::create_char(int font, std::int64_t code, std::int32_t style, std::int64_t layer, double x,
                                   double y, double zoom_x, double zoom_y) {
  auto glyph = std::make_unique<CharObject>();
  glyph->layer = layer;
  glyph->picture = glyph_picture(font, style_palette(style), code);
  // The cast turns a negative style into a huge number, so one comparison keeps 0 .. 3. Style 4
  // still draws with palette 0, but without an outline.
  if (static_cast<std::uint32_t>(style) <= 3) glyph->outline = glyph_picture(font, 0, code);
  glyph->outline_black = style < 3;
  glyph->src_w = 36;
  glyph->src_h = 42;
  glyph->glyph_font = font;
  glyph->glyph_style = style;
  glyph->name = char_name(code);
  // Current and target are set together, so the glyph starts in place with no distance left to
  // move.
  glyph->position.base.current = glyph->position.base.target = {x, y};
  glyph->zoom.base.current = glyph->zoom.base.target = {zoom_x, zoom_y};
  return add_object(std::move(glyph));
}

void Graphics::set_char_code(ScreenObject& object, std::int64_t code) {
  object.picture = glyph_picture(object.glyph_font, style_palette(object.glyph_style), code);
  if (auto* glyph = dynamic_cast<CharObject*>(&object); glyph != nullptr && glyph->outline) {
    glyph->outline = glyph_picture(object.glyph_font, object.glyph_style < 3 ? 3 : 0, code);
  }
  object.name = char_name(code);
}

}  // namespace ksn
