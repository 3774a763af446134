// Draws the program's skin folder: the pad buttons of the two families ("xbox", "ps") and the key
// bases and key symbols ("kbd"), at four times the game's scale, as plain shapes with the button's
// letter or sign; and, given a third argument, the program's splash picture (its name over a plain
// design, the size of the game's screen). Run through tools/draw-skins, which writes port/skins and
// port/art/splash.png; change a picture here and draw them again.
//
//   draw_skins FONT OUTPUT_FOLDER [SPLASH_FILE]
//
// Shapes are signed distance functions: a pixel's coverage is how far its centre lies inside the
// edge (clamped to one pixel), which gives clean anti-aliased edges without supersampling.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

namespace {

struct Colour {
  float r, g, b, a = 1.0f;
};

Colour rgb(unsigned hex, float a = 1.0f) {
  return {((hex >> 16) & 255) / 255.0f, ((hex >> 8) & 255) / 255.0f, (hex & 255) / 255.0f, a};
}

struct Vec {
  float x, y;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, float s) { return {a.x * s, a.y * s}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
float length(Vec a) { return std::sqrt(dot(a, a)); }

using Shape = std::function<float(Vec)>;  // signed distance in pixels, negative inside

Shape circle(Vec c, float r) {
  return [=](Vec p) { return length(p - c) - r; };
}

Shape round_box(Vec c, Vec half, float radius) {
  return [=](Vec p) {
    const Vec q{std::fabs(p.x - c.x) - half.x + radius, std::fabs(p.y - c.y) - half.y + radius};
    const Vec outside{std::max(q.x, 0.0f), std::max(q.y, 0.0f)};
    return length(outside) + std::min(std::max(q.x, q.y), 0.0f) - radius;
  };
}

Shape segment(Vec a, Vec b, float thickness) {
  return [=](Vec p) {
    const Vec pa = p - a;
    const Vec ba = b - a;
    const float h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0f, 1.0f);
    return length(pa - ba * h) - thickness / 2;
  };
}

// A closed polygon, filled by the even-odd rule.
Shape polygon(std::vector<Vec> v) {
  return [v](Vec p) {
    float d = dot(p - v[0], p - v[0]);
    float s = 1.0f;
    for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
      const Vec e = v[j] - v[i];
      const Vec w = p - v[i];
      const Vec b = w - e * std::clamp(dot(w, e) / dot(e, e), 0.0f, 1.0f);
      d = std::min(d, dot(b, b));
      const bool c1 = p.y >= v[i].y, c2 = p.y < v[j].y, c3 = e.x * w.y > e.y * w.x;
      if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
    }
    return s * std::sqrt(d);
  };
}

// The band of the given thickness along a shape's edge.
Shape outline(Shape shape, float thickness) {
  return [=](Vec p) { return std::fabs(shape(p)) - thickness / 2; };
}

Shape unite(std::vector<Shape> shapes) {
  return [=](Vec p) {
    float d = 1e9f;
    for (const Shape& s : shapes) d = std::min(d, s(p));
    return d;
  };
}

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h * 4, 0.0f) {}
  int width() const { return w_; }
  int height() const { return h_; }

  // Puts colour over the canvas with the given coverage (0 .. 1) at (x, y), straight alpha.
  void blend(int x, int y, Colour c, float coverage) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_ || coverage <= 0) return;
    float* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 4];
    const float sa = c.a * std::min(coverage, 1.0f);
    const float out_a = sa + p[3] * (1 - sa);
    if (out_a <= 0) return;
    p[0] = (c.r * sa + p[0] * p[3] * (1 - sa)) / out_a;
    p[1] = (c.g * sa + p[1] * p[3] * (1 - sa)) / out_a;
    p[2] = (c.b * sa + p[2] * p[3] * (1 - sa)) / out_a;
    p[3] = out_a;
  }

  void fill(const Shape& shape, Colour c) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) blend(x, y, c, std::clamp(0.5f - shape({x + 0.5f, y + 0.5f}), 0.0f, 1.0f));
  }

  bool save(const std::filesystem::path& file) const {
    std::vector<unsigned char> bytes(px_.size());
    for (std::size_t i = 0; i < px_.size(); ++i)
      bytes[i] = static_cast<unsigned char>(std::lround(std::clamp(px_[i], 0.0f, 1.0f) * 255));
    return stbi_write_png(file.string().c_str(), w_, h_, 4, bytes.data(), w_ * 4) != 0;
  }

 private:
  int w_, h_;
  std::vector<float> px_;
};

class Font {
 public:
  explicit Font(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
    ok_ = !bytes_.empty() && stbtt_InitFont(&info_, data, stbtt_GetFontOffsetForIndex(data, 0));
  }
  bool ok() const { return ok_; }

  // Writes text centred on (cx, cy) by its ink box, with capital letters pixel_height tall.
  void draw(Canvas& canvas, const std::string& text, float cx, float cy, float cap_height, Colour c) {
    int x0, y0, x1, y1;
    stbtt_GetCodepointBox(&info_, 'H', &x0, &y0, &x1, &y1);
    const float scale = cap_height / static_cast<float>(y1);
    // Ink box of the whole text on the baseline at pen 0.
    float pen = 0;
    int left = 1 << 20, right = -(1 << 20), top = 1 << 20, bottom = -(1 << 20);
    for (std::size_t i = 0; i < text.size(); ++i) {
      int bx0, by0, bx1, by1;
      stbtt_GetCodepointBitmapBoxSubpixel(&info_, text[i], scale, scale, pen - std::floor(pen), 0, &bx0, &by0, &bx1,
                                          &by1);
      left = std::min(left, static_cast<int>(std::floor(pen)) + bx0);
      right = std::max(right, static_cast<int>(std::floor(pen)) + bx1);
      top = std::min(top, by0);
      bottom = std::max(bottom, by1);
      pen += advance(text, i) * scale;
    }
    const float origin_x = std::round(cx - (left + right) / 2.0f);
    const float origin_y = std::round(cy - (top + bottom) / 2.0f);
    pen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      int w, h, xo, yo;
      const float shift = pen - std::floor(pen);
      unsigned char* bitmap =
          stbtt_GetCodepointBitmapSubpixel(&info_, scale, scale, shift, 0, text[i], &w, &h, &xo, &yo);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          canvas.blend(static_cast<int>(origin_x + std::floor(pen)) + xo + x, static_cast<int>(origin_y) + yo + y, c,
                       bitmap[y * w + x] / 255.0f);
      stbtt_FreeBitmap(bitmap, nullptr);
      pen += advance(text, i) * scale;
    }
  }

 private:
  float advance(const std::string& text, std::size_t i) {
    int adv, lsb;
    stbtt_GetCodepointHMetrics(&info_, text[i], &adv, &lsb);
    const int kern = i + 1 < text.size() ? stbtt_GetCodepointKernAdvance(&info_, text[i], text[i + 1]) : 0;
    return static_cast<float>(adv + kern);
  }

  std::vector<char> bytes_;
  stbtt_fontinfo info_{};
  bool ok_ = false;
};

// Colours: dark button bodies with the families' usual sign colours, light signs on the keys.
const Colour body = rgb(0x23262d);
const Colour rim = rgb(0x0f1013);
const Colour light = rgb(0xf4f4f4);
const Colour shade = rgb(0x8a8f99);

constexpr int side = 112;  // a round button or a key, four times 28 game pixels
constexpr int wide = 176;  // a shoulder button or a wide key, four times 44

// A round button: a dark disc with a thin darker rim.
Canvas round_button() {
  Canvas c(side, side);
  c.fill(circle({56, 56}, 54), rim);
  c.fill(circle({56, 56}, 50), body);
  return c;
}

Canvas letter_button(Font& font, const std::string& letter, Colour colour) {
  Canvas c = round_button();
  font.draw(c, letter, 56, 56, 52, colour);
  return c;
}

Canvas shoulder_button(Font& font, const std::string& text, bool xbox) {
  Canvas c(wide, side);
  const float radius = xbox ? 40 : 22;
  c.fill(round_box({88, 60}, {86, 46}, radius), rim);
  c.fill(round_box({88, 60}, {82, 42}, radius - 4), body);
  font.draw(c, text, 88, 60, 44, light);
  return c;
}

// A small pill standing upright, as the small buttons beside a pad's touch area.
Canvas small_pill(const Shape& sign) {
  Canvas c(side, side);
  c.fill(round_box({56, 56}, {26, 48}, 26), rim);
  c.fill(round_box({56, 56}, {22, 44}, 22), body);
  c.fill(sign, light);
  return c;
}

Canvas dpad_down() {
  Canvas c(side, side);
  const Shape plus = unite({round_box({56, 56}, {18, 54}, 8), round_box({56, 56}, {54, 18}, 8)});
  c.fill(plus, rim);
  c.fill(unite({round_box({56, 56}, {14, 50}, 6), round_box({56, 56}, {50, 14}, 6)}), body);
  for (const std::vector<Vec>& arrow : {std::vector<Vec>{{56, 12}, {66, 26}, {46, 26}},
                                        std::vector<Vec>{{12, 56}, {26, 46}, {26, 66}},
                                        std::vector<Vec>{{100, 56}, {86, 66}, {86, 46}}})
    c.fill(polygon(arrow), shade);
  c.fill(polygon({{56, 100}, {44, 82}, {68, 82}}), light);
  return c;
}

// A key base: a dark slate cap with a lighter top face, sized w x 112.
Canvas key_base(int w) {
  Canvas c(w, side);
  const float cx = w / 2.0f;
  c.fill(round_box({cx, 56}, {cx - 2, 54}, 16), rim);
  c.fill(round_box({cx, 58}, {cx - 6, 48}, 13), rgb(0x2e323a));
  c.fill(round_box({cx, 50}, {cx - 12, 40}, 10), rgb(0x454a55));
  return c;
}

// The key symbols, light on a transparent 112 x 112 square, centred 6 pixels above the middle as
// the labels are.
constexpr float sym_cy = 50;

Shape arrow(float angle) {
  // Pointing up, then turned by angle (radians, clockwise on screen).
  const std::vector<Vec> up = {{0, -30}, {22, -6}, {8, -6}, {8, 28}, {-8, 28}, {-8, -6}, {-22, -6}};
  std::vector<Vec> turned;
  for (const Vec& v : up)
    turned.push_back({56 + v.x * std::cos(angle) - v.y * std::sin(angle), sym_cy + v.x * std::sin(angle) + v.y * std::cos(angle)});
  return polygon(turned);
}

Canvas symbol(const Shape& shape) {
  Canvas c(side, side);
  c.fill(shape, light);
  return c;
}

// The splash: the game's screen size, a deep blue ground darkening toward its edges, a thin ring
// crossed by a rising stroke as the mark, and the program's name beneath it.
constexpr int splash_width = 960, splash_height = 544;

Canvas splash(Font& font) {
  Canvas c(splash_width, splash_height);
  const Colour top = rgb(0x1b2740), bottom = rgb(0x0c111c);
  for (int y = 0; y < splash_height; ++y) {
    const float t = static_cast<float>(y) / (splash_height - 1);
    for (int x = 0; x < splash_width; ++x) {
      const float dx = (x + 0.5f) / splash_width - 0.5f;
      const float edge = 1.0f - 0.35f * std::min(1.0f, dx * dx * 4);
      const Colour ground{(top.r + (bottom.r - top.r) * t) * edge, (top.g + (bottom.g - top.g) * t) * edge,
                          (top.b + (bottom.b - top.b) * t) * edge};
      c.blend(x, y, ground, 1.0f);
    }
  }
  const Colour accent = rgb(0xe0a84a);
  const Vec centre{480, 196};
  c.fill(outline(circle(centre, 70), 5), rgb(0xc9d3e6));
  c.fill(unite({segment({432, 236}, {480, 170}, 9), segment({480, 170}, {536, 150}, 9)}), accent);
  font.draw(c, "Kestrin", 480, 330, 56, light);
  c.fill(segment({380, 382}, {580, 382}, 2), shade);
  font.draw(c, "for Windows", 480, 412, 20, rgb(0xc9d3e6));
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: draw_skins FONT OUTPUT_FOLDER [SPLASH_FILE]\n");
    return 2;
  }
  Font font(argv[1]);
  if (!font.ok()) {
    std::fprintf(stderr, "draw_skins: cannot use the font %s\n", argv[1]);
    return 1;
  }
  const std::filesystem::path out(argv[2]);
  for (const char* sub : {"ps", "xbox", "kbd"}) std::filesystem::create_directories(out / sub);
  bool ok = true;
  auto save = [&](const Canvas& c, const char* sub, const char* name) {
    ok = c.save(out / sub / (std::string(name) + ".png")) && ok;
  };

  const float pi = 3.14159265f;
  // PlayStation family: the four signs in their usual colours on dark buttons.
  {
    Canvas cross = round_button();
    cross.fill(unite({segment({36, 36}, {76, 76}, 9), segment({76, 36}, {36, 76}, 9)}), rgb(0x7fa6e6));
    save(cross, "ps", "cross");
    Canvas ring = round_button();
    ring.fill(outline(circle({56, 56}, 22), 9), rgb(0xe8666e));
    save(ring, "ps", "circle");
    Canvas tri = round_button();
    tri.fill(outline(polygon({{56, 31}, {82, 73}, {30, 73}}), 8), rgb(0x3fc4a1));
    save(tri, "ps", "triangle");
    Canvas square = round_button();
    square.fill(outline(round_box({56, 56}, {20, 20}, 2), 8), rgb(0xdc8cc4));
    save(square, "ps", "square");
    save(shoulder_button(font, "L1", false), "ps", "l1");
    save(shoulder_button(font, "R1", false), "ps", "r1");
    // Share: three short rays; options: three bars.
    save(small_pill(unite({segment({56, 34}, {56, 46}, 6), segment({44, 40}, {50, 50}, 6), segment({68, 40}, {62, 50}, 6),
                           round_box({56, 70}, {12, 10}, 3)})),
         "ps", "share_small");
    save(small_pill(unite({segment({46, 44}, {66, 44}, 6), segment({46, 56}, {66, 56}, 6), segment({46, 68}, {66, 68}, 6)})),
         "ps", "options_small");
    save(dpad_down(), "ps", "dpad_down");
  }
  // Xbox family: coloured letters on dark buttons.
  {
    save(letter_button(font, "A", rgb(0x6cc04a)), "xbox", "a");
    save(letter_button(font, "B", rgb(0xe5453b)), "xbox", "b");
    save(letter_button(font, "X", rgb(0x3d8ee6)), "xbox", "x");
    save(letter_button(font, "Y", rgb(0xf2c230)), "xbox", "y");
    save(shoulder_button(font, "LB", true), "xbox", "lb");
    save(shoulder_button(font, "RB", true), "xbox", "rb");
    Canvas view = round_button();
    view.fill(outline(round_box({50, 50}, {14, 11}, 3), 5), light);
    view.fill(round_box({62, 62}, {14, 11}, 3), light);
    save(view, "xbox", "view");
    Canvas menu = round_button();
    menu.fill(unite({segment({40, 44}, {72, 44}, 6), segment({40, 56}, {72, 56}, 6), segment({40, 68}, {72, 68}, 6)}),
              light);
    save(menu, "xbox", "menu");
    save(dpad_down(), "xbox", "dpad_down");
  }
  // Keyboard: the two key bases and the nine symbols.
  {
    save(key_base(side), "kbd", "key");
    save(key_base(wide), "kbd", "key_wide");
    save(symbol(arrow(0)), "kbd", "sym_up");
    save(symbol(arrow(pi)), "kbd", "sym_down");
    save(symbol(arrow(-pi / 2)), "kbd", "sym_left");
    save(symbol(arrow(pi / 2)), "kbd", "sym_right");
    save(symbol(unite({segment({78, 28}, {78, 62}, 8), segment({78, 62}, {46, 62}, 8),
                       polygon({{30, 62}, {48, 48}, {48, 76}})})),
         "kbd", "sym_enter");
    save(symbol(unite({outline(polygon({{28, 50}, {46, 32}, {86, 32}, {86, 68}, {46, 68}}), 6),
                       segment({54, 42}, {70, 58}, 6), segment({70, 42}, {54, 58}, 6)})),
         "kbd", "sym_backspace");
    save(symbol(outline(polygon({{56, 22}, {84, 50}, {68, 50}, {68, 76}, {44, 76}, {44, 50}, {28, 50}}), 6)), "kbd",
         "sym_shift");
    save(symbol(unite({segment({26, 54}, {26, 68}, 7), segment({26, 68}, {86, 68}, 7), segment({86, 68}, {86, 54}, 7)})),
         "kbd", "sym_space");
    save(symbol(unite({segment({26, 50}, {72, 50}, 7), polygon({{84, 50}, {66, 36}, {66, 64}}),
                       segment({88, 32}, {88, 68}, 7)})),
         "kbd", "sym_tab");
  }
  if (!ok) {
    std::fprintf(stderr, "draw_skins: a picture could not be written under %s\n", argv[2]);
    return 1;
  }
  if (argc == 4) {
    const std::filesystem::path file(argv[3]);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    if (!splash(font).save(file)) {
      std::fprintf(stderr, "draw_skins: the splash picture could not be written to %s\n", argv[3]);
      return 1;
    }
  }
  return 0;
}
