/*
 * Turns a character code into a small RGBA picture cut from a 4-bit font texture. A font file is
 * first loaded into a FontRecord, which keeps the packed pixels and the converted palettes.
 * glyph_index then maps a code to a cell number, and cut_glyph unpacks that cell through one
 * palette. Codes are not checked against the texture until cut_glyph, which returns an empty
 * picture for a cell beyond its end.
 */
#include "graphics/font.hpp"

#include <memory>

#include "data/check.hpp"

namespace ksn {

namespace {

constexpr std::size_t header_bytes = 1024;
constexpr int row_bytes = 512;
constexpr int cells_per_row = 28;
constexpr std::int64_t codes_per_lead = 188;  // 0x40 .. 0x7E and 0x80 .. 0xFC

}  // namespace

std::string_view font_file_name(int font) {
  return (font & 1) == 0 ? "font/KSV_font18_21.tm2" : "font/KSV_font18_21im.tm2";
}

void load_font_record(FontRecord& font, std::string_view file) {
  // Checked before the first write, so a failed load leaves the record untouched. A file of
  // exactly 1024 bytes passes with height 0, and every glyph cut from it is empty.
  check(file.size() >= header_bytes, "font missing");
  for (std::size_t i = 0; i < 64; ++i) {
    for (std::size_t c = 0; c < 3; ++c) font.palette[4 * i + c] = static_cast<std::uint8_t>(file[4 * i + c]);
    font.palette[4 * i + 3] = picture_alpha(static_cast<std::uint8_t>(file[4 * i + 3]));
  }
  font.pixels.assign(file.substr(header_bytes));
  font.width = 1024;
  font.height = static_cast<std::int32_t>(font.pixels.size() / row_bytes);
  font.loaded = true;
}

std::int64_t glyph_index(std::int64_t code) {
  const std::int64_t lead = code >> 8;
  const std::int64_t trail = code & 255;
  std::int64_t row = 0;
  if (lead >= 0x81 && lead <= 0x9F) {
    row = (lead - 0x81) * codes_per_lead;
  } else if (lead >= 0xE0) {
    // The largest lead (2^55 - 1) times 188 stays below 2^63.
    row = (lead - 0xC1) * codes_per_lead;
  }
  std::int64_t column = 0;
  if (trail >= 0x40 && trail <= 0x7E) {
    column = trail - 0x40;
  } else if (trail >= 0x80 && trail <= 0xFD) {
    // One more is subtracted because 0x7F has no cell: 0x7E is column 62 and 0x80 is column 63.
    column = trail - 0x41;
  }
  return row + column;
}

Picture cut_glyph(const FontRecord& font, int palette, std::int64_t index) {
  // Rows of cells, compared before they become pixels: the largest indexes would overflow.
  if (index < 0 || index / cells_per_row >= font.height / glyph_height) return {};
  // Code 0x8240 is cell 188: row 6, column 20 of the grid, so its corner is at pixel (720, 252).
  const std::int64_t top = index / cells_per_row * glyph_height;
  const std::int64_t left = index % cells_per_row * glyph_width;

  auto glyph = std::make_shared<Image>();
  glyph->width = glyph_width;
  glyph->height = glyph_height;
  glyph->pixels.resize(static_cast<std::size_t>(glyph_width) * glyph_height * 4);
  palette = ((palette % 4) + 4) % 4;
  const std::uint8_t* colours = font.palette.data() + palette * 16 * 4;
  std::uint8_t* out = glyph->pixels.data();
  for (int y = 0; y < glyph_height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(font.pixels.data()) + (top + y) * row_bytes;
    for (int x = 0; x < glyph_width; ++x, out += 4) {
      const std::int64_t column = left + x;
      // Two pixels share a byte. Cells are 36 wide, so left is even and each glyph row starts on a
      // whole byte.
      const unsigned char b = row[column / 2];
      const int v = (column & 1) == 0 ? (b & 0x0F) : (b >> 4);
      for (int c = 0; c < 4; ++c) out[c] = colours[v * 4 + c];
    }
  }
  return glyph;
}

}  // namespace ksn
