// The letterbox rule for every aspect mode, on clients wider, taller and smaller than the picture.

#include "render/viewport.hpp"

#include <gtest/gtest.h>

#include "render/display_values.hpp"

namespace ksn {
namespace {

struct ViewportCase {
  int mode;
  std::int32_t width, height;
  PixelRect expected;
};

TEST(ViewportRect, PlacesThePictureForEachMode) {
  const ViewportCase cases[] = {
      // A client wider than 960:544.
      {0, 1920, 1080, {7, 0, 1905, 1080}},
      {4, 1920, 1080, {7, 0, 1905, 1080}},
      {1, 1920, 1080, {0, -4, 1920, 1088}},
      {3, 1920, 1080, {480, 268, 960, 544}},
      {2, 1920, 1080, {0, 0, 1920, 1080}},
      {7, 1920, 1080, {7, 0, 1905, 1080}},   // no such mode: fit
      {-1, 1920, 1080, {7, 0, 1905, 1080}},
      // Taller than 960:544.
      {0, 800, 800, {0, 173, 800, 453}},
      {1, 800, 800, {-305, 0, 1411, 800}},
      // Whole multiples: two fit, and a client smaller than the picture keeps the fit rectangle.
      {3, 1920, 1088, {0, 0, 1920, 1088}},
      {3, 2000, 1200, {40, 56, 1920, 1088}},
      {3, 640, 480, {0, 59, 640, 362}},
      {3, 960, 543, {1, 0, 958, 543}},
      // The picture's own size.
      {0, 960, 544, {0, 0, 960, 544}},
      {1, 960, 544, {0, 0, 960, 544}},
      // A minimised window.
      {0, 0, 0, {0, 0, 0, 0}},
      {1, 0, 600, {-529, 0, 1058, 600}},
  };
  for (const ViewportCase& c : cases) {
    const PixelRect r = viewport_rect(c.width, c.height, c.mode);
    EXPECT_EQ(r, c.expected) << "mode " << c.mode << " client " << c.width << " x " << c.height << ": got {" << r.x
                             << ", " << r.y << ", " << r.width << ", " << r.height << "}";
  }
}

TEST(ViewportRect, FollowsTheAspectSetting) {
  const int old = aspect_mode.exchange(2);
  EXPECT_EQ(viewport_rect(1920, 1080), (PixelRect{0, 0, 1920, 1080}));
  aspect_mode = 3;
  EXPECT_EQ(viewport_rect(1920, 1080), (PixelRect{480, 268, 960, 544}));
  aspect_mode = old;
}

}  // namespace
}  // namespace ksn
