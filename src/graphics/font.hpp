#pragma once
// The game's two font textures and the glyph cells cut from them.
//
// A font file is a ".tm2" of 4-bit pixels with four palettes of 16 colours:
//   0      64 colours of 4 bytes, R G B A (palette n is colours 16n .. 16n + 15)
//   256    768 bytes not read
//   1024   pixels, 1024 per row (512 bytes); in each byte the low four bits are the left (even)
//          pixel, the high four bits the right (odd) one
// Glyphs sit in cells of 36 x 42 pixels, 28 cells to a row of cells, numbered in Shift-JIS order
// without gaps: 0x8140 .. 0x817E, 0x8180 .. 0x81FC, 0x8240 ... up to 0x9FFC, then 0xE040 onwards.

#include <array>
#include <cstdint>
#include <string_view>

#include "data/bytes.hpp"
#include "graphics/image.hpp"

namespace ksn {

inline constexpr int glyph_width = 36;
inline constexpr int glyph_height = 42;

// The two font files, by font number (its lowest bit).
std::string_view font_file_name(int font);

struct FontRecord {
  std::int32_t width = 0;   // 1024 once loaded
  std::int32_t height = 0;  // rows of pixels
  Bytes pixels;             // the file from offset 1024 on
  std::array<std::uint8_t, 64 * 4> palette{};  // R, G, B, A (A already 0 .. 128)
  bool loaded = false;
};

// Fills the record from a font file. Throws "font missing" when the file is shorter than 1024
// bytes; the record is then left as it was.
void load_font_record(FontRecord& font, std::string_view file);

// The cell number of a character code: the lead's rows of 188 cells (leads 0x81 .. 0x9F from row 0,
// every lead from 0xE0 up after them; any other lead, negative codes among them, adds nothing) and
// the trail's place among 0x40 .. 0x7E and 0x80 .. 0xFD (0 for any other trail). A cell past the
// texture's end gives an empty glyph.
std::int64_t glyph_index(std::int64_t code);

// The 36 x 42 picture of a cell in one of the four palettes (reduced to 0 .. 3, so -1 is 3); empty when the cell lies
// below the end of the texture.
Picture cut_glyph(const FontRecord& font, int palette, std::int64_t index);

}  // namespace ksn
