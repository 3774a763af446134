#pragma once
// PNG files read into 8-bit RGBA: the one place where the program decodes a PNG (the skins, the
// splash, the game's icon), so that one decoder, with one set of limits, faces the user's files.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ksn {

// A full-size picture as decoded: 8-bit R, G, B, A (alpha 0 .. 255), rows from the top.
struct RawPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The most pixels a PNG may have, and the most along one side.
inline constexpr std::uint64_t max_png_pixels = 64ull << 20;
inline constexpr int max_png_side = 16384;

// The picture size (width, height) a PNG's header promises, read without decoding anything; nullopt
// when the bytes do not begin like a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(std::string_view bytes);

// The PNG in memory as 8-bit R, G, B, A. False, leaving out untouched, when the bytes are no PNG,
// fail to decode, or the header promises a picture larger than the file can hold or than the
// program takes (max_png_side, max_png_pixels); those are refused before any pixel is allocated.
bool decode_png_rgba(std::string_view bytes, RawPicture& out);

}  // namespace ksn
