// Canvas blending: the blend rule at several levels, the copy of opaque rows, clipping against the
// canvas and the picture (negative source coordinates among them), and whole-picture canvases.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "graphics/canvas.hpp"

namespace ksn {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

std::shared_ptr<Image> make_image(int w, int h, const std::function<Pixel(int x, int y)>& pixel) {
  auto image = std::make_shared<Image>();
  image->width = w;
  image->height = h;
  image->pixels.resize(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Pixel p = pixel(x, y);
      std::copy(p.begin(), p.end(), image->pixels.begin() + (static_cast<std::ptrdiff_t>(y) * w + x) * 4);
    }
  }
  return image;
}

std::shared_ptr<Image> filled(int w, int h, Pixel p) {
  return make_image(w, h, [p](int, int) { return p; });
}

Pixel at(const Image& image, int x, int y) {
  Pixel p;
  std::copy_n(image.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 4, 4, p.begin());
  return p;
}

std::string show(Pixel p) {
  return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
         std::to_string(p[3]) + ")";
}

ZbRecord region(double x, double y, double sx, double sy, double w, double h) { return {x, y, sx, sy, w, h, 0}; }

TEST(BlitRegions, BlendRuleAtLevels) {
  struct Case {
    Pixel source;
    Pixel canvas;
    int level;
    Pixel want;
  };
  const Case cases[] = {
      {{200, 100, 50, 64}, {0, 0, 0, 0}, 256, {100, 50, 25, 64}},       // weight 128
      {{200, 100, 50, 64}, {0, 0, 0, 0}, 128, {50, 25, 12, 64}},        // weight 64
      {{200, 100, 50, 64}, {10, 20, 30, 0}, 0, {10, 20, 30, 64}},       // colour stays, alpha rises
      {{200, 100, 50, 64}, {0, 0, 0, 100}, 256, {100, 50, 25, 100}},    // the larger alpha stays
      {{200, 100, 50, 128}, {0, 0, 0, 0}, 255, {199, 99, 49, 128}},     // opaque below full: weight 255
      {{200, 100, 50, 128}, {4, 4, 4, 0}, 255, {199, 99, 49, 128}},     // (200*255 + 4) >> 8 = 199
      {{200, 100, 50, 1}, {100, 100, 100, 50}, 256, {100, 100, 99, 50}},  // weight 2
      {{200, 100, 50, 0}, {1, 2, 3, 4}, 256, {1, 2, 3, 4}},             // transparent: untouched
  };
  for (const Case& c : cases) {
    auto canvas = filled(1, 1, c.canvas);
    blit_regions(*canvas, filled(1, 1, c.source), {region(0, 0, 0, 0, 1, 1)}, 0, 0, c.level);
    EXPECT_EQ(show(at(*canvas, 0, 0)), show(c.want)) << show(c.source) << " over " << show(c.canvas)
                                                     << " at level " << c.level;
  }
}

// A row that is opaque throughout is copied at full level, over whatever the canvas held; one
// partly transparent pixel makes the whole row blend, so the transparent pixel leaves the canvas.
TEST(BlitRegions, OpaqueRowsAreCopiedMixedRowsBlended) {
  auto picture = make_image(3, 2, [](int x, int y) {
    return Pixel{static_cast<std::uint8_t>(10 + x), 20, 30, static_cast<std::uint8_t>(y == 1 && x == 1 ? 0 : 128)};
  });
  auto canvas = filled(3, 2, {7, 7, 7, 120});
  blit_regions(*canvas, picture, {region(0, 0, 0, 0, 3, 2)}, 0, 0, 256);
  EXPECT_EQ(show(at(*canvas, 0, 0)), show({10, 20, 30, 128}));
  EXPECT_EQ(show(at(*canvas, 2, 0)), show({12, 20, 30, 128}));
  EXPECT_EQ(show(at(*canvas, 0, 1)), show({10, 20, 30, 128}));
  EXPECT_EQ(show(at(*canvas, 1, 1)), show({7, 7, 7, 120}));
}

TEST(BlitRegions, PlacesRegionsWithOffsetsAndClipsAtTheCanvasEdge) {
  // Source column c holds red c, so every written pixel tells where it came from.
  auto picture = make_image(64, 4, [](int x, int y) {
    return Pixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 128};
  });
  auto canvas = filled(40, 8, {0, 0, 0, 0});
  // x -10, width 30: canvas columns 0 .. 19 from source columns 15 .. 34. Offset and region are
  // summed before the cut: -9.6 + -0.4 is column -10 (not -9), 0.6 + 0.6 row 1 (not 0).
  blit_regions(*canvas, picture, {region(-9.6, 0.6, 5, 1, 30, 2)}, -0.4, 0.6, 256);
  for (int x = 0; x < 40; ++x) {
    for (int y = 0; y < 8; ++y) {
      const bool written = x < 20 && (y == 1 || y == 2);
      const Pixel want = written ? Pixel{static_cast<std::uint8_t>(15 + x), static_cast<std::uint8_t>(y), 0, 128}
                                 : Pixel{0, 0, 0, 0};
      ASSERT_EQ(show(at(*canvas, x, y)), show(want)) << x << ", " << y;
    }
  }
}

TEST(BlitRegions, RegionsThatWriteNothing) {
  auto picture = filled(16, 16, {9, 9, 9, 128});
  const ZbRecord nothing[] = {
      region(40, 0, 0, 0, 4, 4),    // right of the canvas
      region(-8, 0, 0, 0, 4, 4),    // left of it
      region(0, 8, 0, 0, 4, 4),     // below it
      region(0, -9, 0, 0, 4, 4),    // above it
      region(0, 0, 0, 0, 0.9, 4),   // width below 1
      region(0, 0, 0, 0, 4, 0.5),   // height below 1
      region(0, 0, 0, 0, -4, 4),
      region(0, 0, 16, 0, 4, 4),    // source right of the picture
      region(0, 0, 0, 16, 4, 4),    // source below the picture
      region(0, 0, 0, 0, std::nan(""), 4),
      region(std::numeric_limits<double>::infinity(), 0, 0, 0, 4, 4),
  };
  for (const ZbRecord& r : nothing) {
    auto canvas = filled(32, 8, {0, 0, 0, 0});
    blit_regions(*canvas, picture, {r}, 0, 0, 256);
    EXPECT_EQ(canvas->pixels, std::vector<std::uint8_t>(32 * 8 * 4, 0))
        << "region " << r.x << ", " << r.y << ", " << r.source_x << ", " << r.source_y << ", " << r.width << ", " << r.height;
  }
  auto canvas = filled(32, 8, {0, 0, 0, 0});
  blit_regions(*canvas, Picture{}, {region(0, 0, 0, 0, 4, 4)}, 0, 0, 256);
  EXPECT_EQ(canvas->pixels, std::vector<std::uint8_t>(32 * 8 * 4, 0));
}

// Before the fix a negative source x or y read pixels before the start of the picture.
TEST(BlitRegions, NegativeSourceCoordinatesStayInsideThePicture) {
  auto picture = make_image(8, 4, [](int x, int y) {
    return Pixel{static_cast<std::uint8_t>(x + 1), static_cast<std::uint8_t>(y + 1), 0, 128};
  });
  auto canvas = filled(16, 8, {0, 0, 0, 0});
  // Source (-3, -2), 6 x 4 at canvas (2, 1): source columns 0 .. 2 land on canvas columns 5 .. 7,
  // source rows 0 and 1 on canvas rows 3 and 4.
  blit_regions(*canvas, picture, {region(2, 1, -3, -2, 6, 4)}, 0, 0, 256);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool written = x >= 5 && x <= 7 && y >= 3 && y <= 4;
      const Pixel want = written ? Pixel{static_cast<std::uint8_t>(x - 5 + 1), static_cast<std::uint8_t>(y - 3 + 1), 0, 128}
                                 : Pixel{0, 0, 0, 0};
      ASSERT_EQ(show(at(*canvas, x, y)), show(want)) << x << ", " << y;
    }
  }
}

// Found by fuzzing: a region 2^31 rows high (or starting 2^31 rows above the canvas) stepped
// through every one of those rows, for seconds per region. Only the rows on both the canvas and the
// picture are visited, and the result is the same.
TEST(BlitRegions, RegionsFarTallerThanTheCanvas) {
  auto picture = make_image(4, 6, [](int x, int y) {
    return Pixel{static_cast<std::uint8_t>(x + 1), static_cast<std::uint8_t>(y + 1), 0, 128};
  });
  const double huge = std::numeric_limits<std::int32_t>::max();
  auto canvas = filled(4, 4, {0, 0, 0, 0});
  blit_regions(*canvas, picture, {region(0, -2, 0, 0, 4, huge), region(0, -huge, 0, -huge, 4, huge)}, 0, 0, 256);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      ASSERT_EQ(show(at(*canvas, x, y)), show(Pixel{static_cast<std::uint8_t>(x + 1), static_cast<std::uint8_t>(y + 3), 0, 128}))
          << x << ", " << y;
    }
  }
}

TEST(CanvasFromPicture, HoldsThePictureAtTheTopLeft) {
  EXPECT_EQ(canvas_from_picture(Picture{}), nullptr);

  auto picture = make_image(960, 544, [](int x, int y) {
    return Pixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 5, static_cast<std::uint8_t>(x % 3 == 0 ? 64 : 128)};
  });
  const auto canvas = canvas_from_picture(picture);
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->width, 1024);
  EXPECT_EQ(canvas->height, 1536);
  EXPECT_EQ(canvas->kind, 0);
  EXPECT_EQ(show(at(*canvas, 1, 0)), show({1, 0, 5, 128}));
  EXPECT_EQ(show(at(*canvas, 3, 2)), show({1, 1, 2, 64}));  // alpha 64 over black: half the colour
  EXPECT_EQ(show(at(*canvas, 959, 543)), show({959 & 255, 543 & 255, 5, 128}));
  EXPECT_EQ(show(at(*canvas, 960, 0)), show({0, 0, 0, 0}));
  EXPECT_EQ(show(at(*canvas, 0, 544)), show({0, 0, 0, 0}));

  // A picture larger than the canvas is cut off at its edges.
  const auto big = canvas_from_picture(filled(1100, 1600, {1, 2, 3, 128}));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->pixels.size(), std::size_t{1024} * 1536 * 4);
  EXPECT_EQ(show(at(*big, 1023, 1535)), show({1, 2, 3, 128}));
}

}  // namespace
}  // namespace ksn
