#include "graphics/image.hpp"

#include <array>
#include <cstring>

namespace ksn {

namespace {

constexpr std::size_t palette_bytes = 1024;

struct FolderRule {
  std::string_view prefix;
  std::string_view extension;
  int row_width;
};

// Tested in this order; the first prefix that matches decides.
constexpr std::array<FolderRule, 6> folder_rules = {{
    {"bg/", ".gxt", 960},
    {"epi/", ".gxt", 960},
    {"body/", ".gxt", 1024},
    {"face/", ".tm2", 1024},
    {"eface/", ".tm2", 1024},
    {"font/", ".tm2", 1024},
}};

}  // namespace

PictureFormat picture_format(std::string_view name) {
  for (const FolderRule& rule : folder_rules) {
    if (name.starts_with(rule.prefix)) {
      return {true, std::string(rule.extension), rule.row_width, rule.extension == ".gxt"};
    }
  }
  return {};
}

Picture decode_paletted(std::string_view bytes, int width, bool swap) {
  if (bytes.size() < palette_bytes || width <= 0) return {};
  const std::uint64_t rows = (bytes.size() - palette_bytes) / static_cast<std::uint64_t>(width);
  // A file is at most a few megabytes, but its row count still has to fit the picture's height.
  if (rows > static_cast<std::uint64_t>(INT32_MAX)) return {};

  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::array<std::uint32_t, 256> colours;
  for (std::size_t i = 0; i < 256; ++i) {
    const unsigned char* e = in + 4 * i;
    const std::uint8_t rgba[4] = {swap ? e[2] : e[0], e[1], swap ? e[0] : e[2], picture_alpha(e[3])};
    std::memcpy(&colours[i], rgba, 4);  // byte order in memory stays R, G, B, A
  }

  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = static_cast<std::int32_t>(rows);
  const std::uint64_t count = rows * static_cast<std::uint64_t>(width);
  image->pixels.resize(count * 4);
  const unsigned char* index = in + palette_bytes;
  std::uint8_t* out = image->pixels.data();
  for (std::uint64_t p = 0; p < count; ++p) std::memcpy(out + 4 * p, &colours[index[p]], 4);
  return image;
}

}  // namespace ksn
