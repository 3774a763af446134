#include "data/png_reader.hpp"

#include <memory>

#include "data/bytes.hpp"

// stb's decoder is compiled into this file alone, with internal linkage, so that a test that brings
// its own copy as an independent reader links beside it. Only PNG is decoded: every other format
// would be one more parser facing the user's folder.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 16384
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace ksn {

namespace {

struct StbFree {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};

// A deflate stream expands at most about 1032:1, and a row byte of a 1-bit picture holds 8 pixels;
// so a PNG file of n bytes cannot hold more than this many pixels.
constexpr std::uint64_t pixels_per_file_byte = 1032 * 8;

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(std::string_view bytes) {
  static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
  // signature, IHDR length (4), "IHDR", width (4), height (4)
  if (bytes.size() < 24 || bytes.substr(0, 8) != signature || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  return std::pair{read_be32(bytes, 16), read_be32(bytes, 20)};
}

bool decode_png_rgba(std::string_view bytes, RawPicture& out) {
  const auto size = png_header_size(bytes);
  if (!size) return false;
  const std::uint64_t w = size->first;
  const std::uint64_t h = size->second;
  // Refused before decoding: a header whose picture the file cannot hold, or the program should not.
  if (w == 0 || h == 0 || w > max_png_side || h > max_png_side || w * h > max_png_pixels) return false;
  if (w * h > bytes.size() * pixels_per_file_byte || bytes.size() > 0x7FFFFFFF) return false;

  int width = 0, height = 0, channels = 0;
  std::unique_ptr<unsigned char, StbFree> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width,
                            &height, &channels, 4));
  if (!pixels || width <= 0 || height <= 0) return false;
  out.width = width;
  out.height = height;
  out.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
  return true;
}

}  // namespace ksn
