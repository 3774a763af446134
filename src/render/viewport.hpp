#pragma once
// Where the 960 x 544 picture lies in a client area of any size: the letterbox rule that the GDI
// paint, the pointer mapping and the cursor size share, for each aspect mode.

#include <cstdint>

namespace ksn {

struct ViewportRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ViewportRect&) const = default;
};

// The picture's rectangle in a client area of client_width x client_height for an aspect mode:
// 0 fit, 1 fill (cut, x or y negative when the picture overflows), 2 stretch, 3 whole multiples
// (the fit rectangle when the area holds no whole multiple), 4 fit with blurred edges; any other
// value fits. Integer arithmetic, divisions truncating towards zero.
ViewportRect viewport_rect(std::int32_t client_width, std::int32_t client_height, int aspect);

// The same for the current aspect_mode.
ViewportRect viewport_rect(std::int32_t client_width, std::int32_t client_height);

}  // namespace ksn
