/*
 * Turns a source rectangle in doubles into inclusive texel bounds; only the far end is capped by
 * the picture's extent, so a start beyond it leaves last below first.
 */
#include "render/item_texels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ksn {

std::int32_t script_int32(double value) {
  // NaN would fail both range tests below and reach the cast, which is undefined for it.
  if (!(value == value)) return 0;
  const double t = std::trunc(value);
  if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(t);
}

namespace {

std::int32_t last_texel(std::int32_t extent, double end) {
  // Widened to 64 bits because the 32-bit minimum less 1 would overflow.
  const std::int64_t last = std::int64_t{std::min(extent, script_int32(end))} - 1;
  return static_cast<std::int32_t>(std::max<std::int64_t>(last, std::numeric_limits<std::int32_t>::min()));
}

}  // namespace

TexelLimits item_texel_limits(double src_x, double src_y, double src_w, double src_h, std::int32_t width,
                              std::int32_t height) {
  return {script_int32(src_x), last_texel(width, src_x + src_w), script_int32(src_y),
          last_texel(height, src_y + src_h)};
}

}  // namespace ksn
