/*
 * Works out a centred rectangle for the picture. Except when stretching, a comparison of cross
 * products decides which side first takes the area's length, and the other side follows from the
 * picture's ratio.
 */
#include "render/viewport.hpp"

#include <algorithm>

#include "render/display_values.hpp"

namespace ksn {

namespace {

constexpr std::int64_t picture_w = 960;
constexpr std::int64_t picture_h = 544;

}  // namespace

PixelRect viewport_rect(std::int32_t width, std::int32_t height, int mode) {
  // Products in 64 bits: a client size is small, but nothing here should depend on it.
  const std::int64_t w = width;
  const std::int64_t h = height;
  std::int64_t pw = w;
  std::int64_t ph = h;
  if (mode == 1) {
    // A 1000 x 1000 area: 544000 < 960000, so ph = 1000, pw = 1764 and x = -382.
    if (w * picture_h < h * picture_w) {
      ph = h;
      pw = h * picture_w / picture_h;
    } else {
      pw = w;
      ph = w * picture_h / picture_w;
    }
  } else if (mode != 2) {
    if (w * picture_h > h * picture_w) {
      ph = h;
      pw = h * picture_w / picture_h;
    } else {
      pw = w;
      ph = w * picture_h / picture_w;
    }
    if (mode == 3 && pw >= picture_w && ph >= picture_h) {
      // A 2000 x 1200 area first fits as 2000 x 1133; k = 2 then gives 1920 x 1088.
      const std::int64_t k = std::min(ph / picture_h, pw / picture_w);
      pw = picture_w * k;
      ph = picture_h * k;
    }
  }
  return {static_cast<std::int32_t>((w - pw) / 2), static_cast<std::int32_t>((h - ph) / 2),
          static_cast<std::int32_t>(pw), static_cast<std::int32_t>(ph)};
}

PixelRect viewport_rect(std::int32_t width, std::int32_t height) {
  return viewport_rect(width, height, aspect_mode.load(std::memory_order_relaxed));
}

}  // namespace ksn
