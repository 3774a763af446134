#pragma once
// The texels a Direct3D item may read. The item shader clamps each read to the first and last
// texel of the item's source rectangle inside its picture; the rectangle comes from script values,
// so the arithmetic is kept here, where every target's tests reach it.

#include <cstdint>

namespace ksn {

// A double from a script as a 32-bit integer: truncated, held in range, NaN as 0.
std::int32_t script_int32(double value);

struct TexelLimits {
  std::int32_t first_x = 0, last_x = 0, first_y = 0, last_y = 0;
  friend bool operator==(const TexelLimits&, const TexelLimits&) = default;
};

// first = the start as script_int32; last = the smaller of the picture's extent and the end
// (start + size, as script_int32), minus 1. An end at the bottom of the 32-bit range gives that
// bottom as its last texel (a rectangle that reads nothing) instead of one below it.
TexelLimits item_texel_limits(double src_x, double src_y, double src_w, double src_h, std::int32_t width,
                              std::int32_t height);

}  // namespace ksn
