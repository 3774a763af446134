#pragma once
// The letterbox rule: where the 960 x 544 picture lies in a client area for an aspect mode. The
// window procedure uses it for the software output and for input; the Direct3D presenter applies
// it to its back buffer, so that both paths put the picture in the same place.

#include <cstdint>

namespace ksn {

struct PixelRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The picture's rectangle in a width x height client area for mode (0 fit, 1 fill, 2 stretch,
// 3 whole multiples, 4 fit with blurred edges; any other value fits). In fill mode x or y is
// negative when the picture overflows the area. Integer arithmetic, truncating towards zero.
PixelRect viewport_rect(std::int32_t width, std::int32_t height, int mode);

// The same for the current aspect_mode.
PixelRect viewport_rect(std::int32_t width, std::int32_t height);

}  // namespace ksn
