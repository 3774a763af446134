#pragma once
// Decoded pictures and the paletted picture files of the game's picture archive.
//
// A picture file (".gxt" or ".tm2") is 1024 bytes of palette, 256 entries of four bytes, then one
// palette index per pixel, rows from the top, every row as wide as its folder's row width:
//
//   0      palette entry 0 .. 255      4 bytes each: B G R A (".gxt") or R G B A (".tm2")
//   1024   index of pixel (0, 0), (1, 0), ... row after row; a partial last row is ignored
//
// Palette alphas run 0 .. 255; pictures keep them as 0 .. 128 (128 opaque), so that the renderer can
// treat them as weights out of 128.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ksn {

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // 0: an ordinary picture. 1 .. 8: stands for a game button; the scene builder draws the pad's own
  // picture of that button in its place.
  std::int32_t kind = 0;
  // width x height x 4 bytes, rows from the top without gaps, each pixel R, G, B, A (A 0 .. 128).
  std::vector<std::uint8_t> pixels;

  std::uint64_t byte_size() const { return pixels.size(); }
};

// Pictures are shared between caches, screen objects and published scenes and never change once
// handed out; an empty pointer means that there is no picture.
using Picture = std::shared_ptr<const Image>;

// A file alpha 0 .. 255 as a picture alpha 0 .. 128: 0 stays 0, 1 and 2 become 1, 255 becomes 128.
constexpr std::uint8_t picture_alpha(std::uint8_t file_alpha) {
  return static_cast<std::uint8_t>((file_alpha * 128 + 127) / 255);
}

struct PictureFormat {
  bool found = false;     // false: the name lies in no picture folder
  std::string extension;  // ".gxt" or ".tm2"
  int row_width = 0;      // pixels per row of the file
  bool swap = false;      // palette entries are B, G, R, A
};

// The folder rule: "bg/" and "epi/" are 960-wide ".gxt" files, "body/" 1024-wide ".gxt" files,
// "face/", "eface/" and "font/" 1024-wide ".tm2" files; any other name is no picture.
PictureFormat picture_format(std::string_view name);

// Decodes a picture file laid out for rows of width pixels. Empty when the file is shorter than its
// palette or the width is not above 0; a file of just a palette gives a picture of height 0.
Picture decode_paletted(std::string_view bytes, int width, bool swap);

}  // namespace ksn
