#include "input/button_pictures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "data/file_bytes.hpp"
#include "data/folders.hpp"
#include "data/text_path.hpp"

// stb's font rasterizer is compiled into this file alone, with internal linkage, so that a test or
// tool that brings its own copy links beside it.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

namespace ksn {
namespace fs = std::filesystem;

namespace {

// Labels are drawn 80 pixels high on the full-size key base, light grey, raised 6 pixels above the
// centre of their glyph boxes (1.5 pixels at the game's scale).
constexpr float label_pixel_height = 80.0f;
constexpr int label_raise = 6;
constexpr std::uint8_t label_grey = 244;
constexpr int symbol_side = 112;
constexpr int skin_reduction = 4;

// The GameButton bit that each placeholder kind 0 .. 8 stands for; kind 5 (the d-pad) has a picture
// of its own and kind 8 is select or start by the sign it comes with.
constexpr std::array<std::uint32_t, 9> glyph_buttons = {
    0, GameButton::cancel, GameButton::confirm, GameButton::triangle, GameButton::square, 0,
    GameButton::l, GameButton::r, GameButton::select};

constexpr int kind_dpad = 5;
constexpr int kind_l = 6;
constexpr int kind_r = 7;
constexpr int kind_select_start = 8;

// stb_truetype trusts the offsets inside a font. The font is the skin folder's own file, but a
// truncated or damaged copy must not make it read past the bytes: every table that the directory
// names has to lie inside them, or the font counts as one that does not initialise.
bool font_tables_fit(std::string_view font, int offset) {
  if (offset < 0 || !fits(static_cast<std::uint64_t>(offset), 12, font.size())) return false;
  const std::uint64_t tables = read_be16(font, offset + 4);
  if (!fits(offset + 12, tables * 16, font.size())) return false;
  for (std::uint64_t i = 0; i < tables; ++i) {
    const std::uint64_t record = offset + 12 + i * 16;
    if (!fits(read_be32(font, record + 8), read_be32(font, record + 12), font.size())) return false;
  }
  return true;
}

// The store's full-size picture under key, or null.
const RawPicture* raw_picture(const GlyphStore& store, std::string_view key) {
  const auto found = store.raw.find(key);
  return found == store.raw.end() ? nullptr : &found->second;
}

// Draws the label on a transparent layer of the canvas's size and blends it over the canvas, centred
// by advance widths across and by glyph boxes up and down. Returns false (drawing nothing) when the
// font does not initialise.
bool draw_label(const Bytes& font, std::string_view label, std::vector<std::uint8_t>& canvas, int w, int h) {
  // A collection's header, the longest that the offset lookup reads, is 16 bytes.
  if (font.size() < 16) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(font.data());
  const int offset = stbtt_GetFontOffsetForIndex(data, 0);
  stbtt_fontinfo info;
  if (!font_tables_fit(font, offset) || !stbtt_InitFont(&info, data, offset)) return false;
  const float scale = stbtt_ScaleForPixelHeight(&info, label_pixel_height);

  int top = 0;
  int bottom = 0;
  int width = 0;
  for (const char ch : label) {
    const int code = static_cast<unsigned char>(ch);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (stbtt_GetCodepointBox(&info, code, &x0, &y0, &x1, &y1)) {
      top = std::min(top, static_cast<int>(std::floor(-y1 * scale)));
      bottom = std::max(bottom, static_cast<int>(std::ceil(-y0 * scale)));
    }
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&info, code, &advance, &bearing);
    width += static_cast<int>(advance * scale);
  }

  int pen_x = (w - width) / 2;
  const int base_y = h / 2 - (bottom + top) / 2 - label_raise;
  std::vector<std::uint8_t> layer(canvas.size(), 0);
  for (const char ch : label) {
    const int code = static_cast<unsigned char>(ch);
    int bw = 0, bh = 0, x0 = 0, y0 = 0;
    unsigned char* bitmap = stbtt_GetCodepointBitmap(&info, 0, scale, code, &bw, &bh, &x0, &y0);
    for (int row = 0; row < bh && bitmap; ++row) {
      const int y = base_y + y0 + row;
      if (y < 0 || y >= h) continue;
      for (int column = 0; column < bw; ++column) {
        const int x = pen_x + x0 + column;
        if (x < 0 || x >= w) continue;
        std::uint8_t* p = &layer[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = p[1] = p[2] = label_grey;
        p[3] = std::max(p[3], bitmap[row * bw + column]);
      }
    }
    stbtt_FreeBitmap(bitmap, nullptr);
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&info, code, &advance, &bearing);
    pen_x += static_cast<int>(advance * scale);
  }
  blend_over(canvas, layer);
  return true;
}

// Puts the 112 x 112 symbol at the top of a transparent layer, centred across, and blends it over
// the canvas; a canvas smaller than the symbol clips it.
void draw_symbol(const RawPicture& symbol, std::vector<std::uint8_t>& canvas, int w, int h) {
  std::vector<std::uint8_t> layer(canvas.size(), 0);
  const int left = (w - symbol_side) / 2;
  for (int row = 0; row < symbol_side && row < h; ++row) {
    for (int column = 0; column < symbol_side; ++column) {
      const int x = left + column;
      if (x < 0 || x >= w) continue;
      std::copy_n(&symbol.pixels[(static_cast<std::size_t>(row) * symbol_side + column) * 4], 4,
                  &layer[(static_cast<std::size_t>(row) * w + x) * 4]);
    }
  }
  blend_over(canvas, layer);
}

}  // namespace

GlyphStore& glyph_store() {
  static GlyphStore store;
  return store;
}

std::string pad_glyph_name(std::uint32_t bit, int family) {
  if (family != PadFamily::xbox && family != PadFamily::playstation) return {};
  const bool xbox = family == PadFamily::xbox;
  const int confirm = pad_options().confirm;
  const bool south_confirms = confirm == 0 || (confirm == -1 && xbox);
  switch (bit) {
    case GameButton::l: return xbox ? "lb" : "l1";
    case GameButton::r: return xbox ? "rb" : "r1";
    case GameButton::triangle: return xbox ? "y" : "triangle";
    case GameButton::square: return xbox ? "x" : "square";
    case GameButton::select: return xbox ? "view" : "share";
    case GameButton::start: return xbox ? "menu" : "options";
    case GameButton::confirm:
      return xbox ? (south_confirms ? "a" : "b") : (south_confirms ? "cross" : "circle");
    case GameButton::cancel:
      return xbox ? (south_confirms ? "b" : "a") : (south_confirms ? "circle" : "cross");
    default: return {};
  }
}

Picture load_png_image(std::string_view path) {
  const std::optional<Bytes> bytes = read_whole_file(path_from_text(path));
  RawPicture raw;
  if (!bytes || !decode_png_rgba(*bytes, raw)) return nullptr;
  return image_from_rgba(raw.pixels, raw.width, raw.height, 1);
}

Picture image_from_rgba(std::span<const std::uint8_t> rgba, int width, int height, int n) {
  check(n >= 1 && width >= 0 && height >= 0, "bad picture size");
  check(rgba.size() / 4 / (width ? static_cast<std::uint64_t>(width) : 1) >= static_cast<std::uint64_t>(height),
        "picture pixels end early");
  auto image = std::make_shared<Image>();
  image->width = width / n;
  image->height = height / n;
  image->kind = 0;
  image->pixels.resize(static_cast<std::size_t>(image->width) * image->height * 4);
  const double block = static_cast<double>(n) * n;
  for (int oy = 0; oy < image->height; ++oy) {
    for (int ox = 0; ox < image->width; ++ox) {
      double coverage = 0;
      std::array<double, 3> sums{};
      for (int y = oy * n; y < (oy + 1) * n; ++y) {
        for (int x = ox * n; x < (ox + 1) * n; ++x) {
          const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
          const double a = p[3] / 255.0;
          coverage += a;
          for (int c = 0; c < 3; ++c) sums[c] += p[c] * a;
        }
      }
      std::uint8_t* out = &image->pixels[(static_cast<std::size_t>(oy) * image->width + ox) * 4];
      for (int c = 0; c < 3; ++c)
        out[c] = coverage > 0 ? static_cast<std::uint8_t>(sums[c] / coverage + 0.5) : 0;
      out[3] = static_cast<std::uint8_t>(coverage / block * 128 + 0.5);
    }
  }
  return image;
}

void blend_over(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source) {
  const std::size_t bytes = std::min(destination.size(), source.size()) / 4 * 4;
  for (std::size_t i = 0; i < bytes; i += 4) {
    const double a = source[i + 3] / 255.0;
    for (int c = 0; c < 3; ++c)
      destination[i + c] = static_cast<std::uint8_t>(destination[i + c] * (1 - a) + source[i + c] * a + 0.5);
  }
}

std::size_t load_skins(GlyphStore& store, std::string_view folder) {
  store.skins.clear();
  store.raw.clear();
  store.key_caps.clear();
  store.font = read_whole_file(path_from_text(join_path(folder, "keycap.ttf"))).value_or(Bytes());

  for (const std::string_view sub : {"ps", "xbox", "kbd"}) {
    const fs::path dir = path_from_text(join_path(folder, sub));
    std::error_code error;
    if (!fs::is_directory(dir, error)) continue;
    fs::directory_iterator entries(dir, error);
    if (error) continue;
    for (const fs::directory_iterator end{}; entries != end;) {
      const fs::directory_entry& entry = *entries;
      std::error_code state_error;
      if (entry.is_regular_file(state_error) && entry.path().extension() == fs::path(".png")) {
        RawPicture raw;
        const std::optional<Bytes> bytes = read_whole_file(entry.path());
        if (bytes && decode_png_rgba(*bytes, raw)) {
          const std::string key = std::string(sub) + "/" + text_from_path(entry.path().stem());
          store.skins[key] = image_from_rgba(raw.pixels, raw.width, raw.height, skin_reduction);
          if (sub == "kbd") store.raw[key] = std::move(raw);
        }
      }
      entries.increment(error);
      if (error) throw fs::filesystem_error("cannot step to the next skin picture", dir, error);
    }
  }
  return store.skins.size();
}

Picture skin_picture(const GlyphStore& store, std::string_view folder, std::string_view name) {
  const auto found = store.skins.find(std::string(folder) + "/" + std::string(name));
  return found == store.skins.end() ? nullptr : found->second;
}

Picture key_cap_picture(GlyphStore& store, const KeyCap& cap, bool wide) {
  const std::string key = cap.label + "|" + cap.symbol + "|" + (wide ? "w" : "n");
  if (const auto cached = store.key_caps.find(key); cached != store.key_caps.end()) return cached->second;

  const RawPicture* base = raw_picture(store, wide ? "kbd/key_wide" : "kbd/key");
  if (!base) return nullptr;
  const int w = base->width;
  const int h = base->height;
  std::vector<std::uint8_t> canvas = base->pixels;

  if (!cap.symbol.empty()) {
    const RawPicture* symbol = raw_picture(store, "kbd/sym_" + cap.symbol);
    if (symbol && symbol->width == symbol_side && symbol->height == symbol_side) draw_symbol(*symbol, canvas, w, h);
  }
  if (!cap.label.empty() && !store.font.empty()) draw_label(store.font, cap.label, canvas, w, h);

  Picture picture = image_from_rgba(canvas, w, h, skin_reduction);
  store.key_caps.emplace(key, picture);
  return picture;
}

Picture button_picture(GlyphStore& store, int kind, double sign) {
  if (kind < 0 || kind >= static_cast<int>(glyph_buttons.size())) return nullptr;
  const int family = current_glyph_family();
  std::uint32_t bit = glyph_buttons[kind];
  if (kind == kind_select_start) bit = sign < 0 ? GameButton::select : GameButton::start;

  if (family == PadFamily::xbox || family == PadFamily::playstation) {
    std::string name = kind == kind_dpad ? std::string("dpad_down") : pad_glyph_name(bit, family);
    if (name.empty()) return nullptr;
    if (kind == kind_select_start && family != PadFamily::xbox) name += "_small";
    return skin_picture(store, family == PadFamily::xbox ? "xbox" : "ps", name);
  }
  if (family != PadFamily::keyboard) return nullptr;
  if (kind == kind_dpad) return skin_picture(store, "ps", "dpad_down");
  return key_cap_picture(store, button_key_cap(bit), kind == kind_l || kind == kind_r);
}

Picture button_picture(int kind, double sign) { return button_picture(glyph_store(), kind, sign); }

bool install_button_pictures(std::function<Picture(int, double)>& hook, std::string_view folder) {
  if (load_skins(glyph_store(), folder) == 0) return false;
  hook = [](int kind, double sign) { return button_picture(kind, sign); };
  return true;
}

}  // namespace ksn
