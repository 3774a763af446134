// The texels a Direct3D item may read, for ordinary rectangles and for script values at and past
// the ends of the 32-bit range (the sanitizer sees every overflow here).

#include "render/item_texels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ksn {
namespace {

constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();

TEST(ItemTexels, ScriptNumbersAreTruncatedAndHeldInRange) {
  const std::pair<double, std::int32_t> cases[] = {
      {2.9, 2}, {-2.9, -2}, {0, 0}, {std::nan(""), 0}, {1e12, highest}, {-1e12, lowest},
      {2147483647.0, highest}, {-2147483648.0, lowest}, {std::numeric_limits<double>::infinity(), highest}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(script_int32(value), expected) << value;
}

TEST(ItemTexels, TheLastTexelIsTheRectanglesEndOrThePicturesEdge) {
  struct Case {
    double x, y, w, h;
    TexelLimits expected;
  };
  const Case cases[] = {
      {0, 0, 16, 8, {0, 15, 0, 7}},             // the whole 16 x 8 picture
      {4.5, 2, 4, 3.9, {4, 7, 2, 4}},           // ends truncated
      {8, 4, 100, 100, {8, 15, 4, 7}},          // cut at the picture's edges
      {-3, -2, 5, 4, {-3, 1, -2, 1}},           // starting left of and above the picture
      {0, 0, 1e300, 1e300, {0, 15, 0, 7}},      // ends far past the range
      {-1e300, 0, 0, 8, {lowest, lowest, 0, 7}},  // an end at the bottom of the range
      {0, -1e12, 16, -1e12, {0, 15, lowest, lowest}},
      {-2147483648.0, -2147483648.0, 0, 0, {lowest, lowest, lowest, lowest}},
      {std::nan(""), 0, 16, std::nan(""), {0, -1, 0, -1}},  // NaN reads as 0
  };
  for (const Case& c : cases) {
    const TexelLimits got = item_texel_limits(c.x, c.y, c.w, c.h, 16, 8);
    EXPECT_EQ(got, c.expected) << c.x << " " << c.y << " " << c.w << " " << c.h << ": " << got.first_x << " "
                               << got.last_x << " " << got.first_y << " " << got.last_y;
  }
}

}  // namespace
}  // namespace ksn
