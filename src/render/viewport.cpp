#include "render/viewport.hpp"

#include <algorithm>

#include "render/display_values.hpp"

namespace ksn {

ViewportRect viewport_rect(std::int32_t client_width, std::int32_t client_height, int aspect) {
  // 64-bit products: a client of 65535 pixels times 960 still fits, and so does anything larger.
  const std::int64_t W = client_width, H = client_height;
  std::int64_t w = 0, h = 0;
  if (aspect == 2) {
    w = W;
    h = H;
  } else if (aspect == 1) {
    if (W * 544 < H * 960) {
      h = H;
      w = H * 960 / 544;
    } else {
      w = W;
      h = W * 544 / 960;
    }
  } else {
    if (W * 544 > H * 960) {
      h = H;
      w = H * 960 / 544;
    } else {
      w = W;
      h = W * 544 / 960;
    }
    if (aspect == 3 && w >= 960 && h >= 544) {
      const std::int64_t k = std::min(h / 544, w / 960);
      w = 960 * k;
      h = 544 * k;
    }
  }
  return {static_cast<std::int32_t>((W - w) / 2), static_cast<std::int32_t>((H - h) / 2),
          static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

ViewportRect viewport_rect(std::int32_t client_width, std::int32_t client_height) {
  return viewport_rect(client_width, client_height, aspect_mode.load());
}

}  // namespace ksn
