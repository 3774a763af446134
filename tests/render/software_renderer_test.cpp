// The software rasterizer: exact pixels of single items, bands, hostile items, golden frames and
// the engine's screenshots.

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "data/text_path.hpp"
#include "graphics/png_writer.hpp"
#include "render/layout_ui.hpp"
#include "render/raster_rows.hpp"
#include "render/render_switches.hpp"
#include "render/scene.hpp"
#include "render/software_renderer.hpp"
#include "support/render_fixture.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

using test::Rgb;
using test::Texel;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using test::ScopedSwitches;

// Chooses the rasterizer's inner loops for one test, where the processor has them.
class ScopedKernels {
 public:
  explicit ScopedKernels(RasterKernels kernels) : old_(raster_kernels()), available(set_raster_kernels(kernels)) {}
  ~ScopedKernels() { set_raster_kernels(old_); }

 private:
  RasterKernels old_;

 public:
  const bool available;
};

constexpr RasterKernels all_kernels[] = {RasterKernels::general, RasterKernels::sse2, RasterKernels::avx2,
                                         RasterKernels::avx512};

const char* name_of(RasterKernels kernels) {
  switch (kernels) {
    case RasterKernels::general: return "four-texel sample";
    case RasterKernels::sse2: return "column passes in SSE2";
    case RasterKernels::avx2: return "column passes in AVX2";
    case RasterKernels::avx512: return "column passes in AVX-512";
  }
  return "?";
}

RenderSwitches with_bands(std::optional<std::string> bands) {
  RenderSwitches s;
  s.bands = std::move(bands);
  return s;
}

Picture uniform(int width, int height, Texel texel) {
  return test::make_picture(width, height, [texel](int, int) { return texel; });
}

Picture coded(int width, int height) { return test::make_picture(width, height, test::coded_texel); }

Rgb rgb(const Texel& t) { return {t[0], t[1], t[2]}; }

TEST(BandCount, ComesFromTheSwitchHeldToOneToEight) {
  const std::pair<std::optional<std::string>, int> cases[] = {
      {std::nullopt, 4}, {"0", 1}, {"-3", 1}, {"1", 1}, {"3", 3}, {"8", 8},
      {"20", 8},         {"abc", 1}, {"", 1},  {"99999999999999999999999", 8}, {"-99999999999999999999999", 1},
  };
  for (const auto& [text, bands] : cases) EXPECT_EQ(band_count(text), bands) << text.value_or("(absent)");
}

// A picture drawn 1:1 with texel centres on pixel centres comes out as its texels, filtered or not.
TEST(RenderSoftware, IdentityPathIsExact) {
  const Picture picture = coded(16, 8);
  Scene scene;
  scene.items.push_back(test::picture_item(picture, 3, -5));  // game units: frame centre (486, 262)
  for (bool smooth : {false, true}) {
    const Frame frame = render_software(scene, smooth);
    for (int y = 0; y < frame_height; ++y) {
      for (int x = 0; x < frame_width; ++x) {
        const bool inside = x >= 478 && x < 494 && y >= 258 && y < 266;
        const Rgb expected = inside ? rgb(test::coded_texel(x - 478, y - 258)) : Rgb{0, 0, 0};
        ASSERT_EQ(test::pixel_at(frame, x, y), expected) << x << "," << y << " smooth " << smooth;
      }
    }
  }
}

struct PixelCase {
  const char* what;
  DrawItem item;  // laid out: frame pixels about the centre
  bool smooth;
  Rgb background;
  int first, end;      // the band's rows
  Rgb expected;        // at (480, 272)
  bool nothing_drawn;  // the whole frame keeps its background
};

DrawItem with(DrawItem item, const std::function<void(DrawItem&)>& change) {
  change(item);
  return item;
}

// One texel per frame pixel, its texel (0, 0) on pixel (480, 272).
DrawItem on_centre(const Picture& picture) {
  return test::picture_item(picture, picture->width / 2.0, picture->height / 2.0);
}

// The picture doubled, so that filtering runs off the identity path.
DrawItem doubled(const Picture& picture) {
  return with(on_centre(picture), [](DrawItem& i) {
    i.zoom_x = i.zoom_y = 2;
    i.x = i.y = 0;
  });
}

std::vector<PixelCase> pixel_cases() {
  const DrawItem orange = test::plain_item(4, 4, 0, 0, {1, 0.5, 0});
  const Picture bright = uniform(2, 2, {100, 60, 10, 128});
  const Picture pair = test::make_picture(2, 1, [](int x, int) {
    return x == 0 ? Texel{0, 0, 0, 128} : Texel{200, 100, 50, 128};
  });
  const Picture clear = uniform(2, 2, {255, 255, 255, 0});
  const DrawItem between = with(on_centre(pair), [](DrawItem& i) { i.x = 0.5; });  // pixel centre between the texels
  // Rows 122 .. 421, clipped to rows 300 .. 399.
  const DrawItem clipped = with(test::plain_item(4, 300, 0, 0, {1, 0.5, 0}), [](DrawItem& i) {
    i.clip = true;
    i.clip_x0 = 0;
    i.clip_x1 = 960;
    i.clip_y0 = 300;
    i.clip_y1 = 400;
  });
  return {
      {"plain", orange, false, {0, 0, 0}, 0, 544, {255, 127, 0}, false},
      {"plain at half alpha", with(orange, [](DrawItem& i) { i.alpha = 0.5; }), false, {100, 100, 100}, 0, 544,
       {177, 113, 50}, false},
      {"alpha above 1 is opaque", with(orange, [](DrawItem& i) { i.alpha = 3; }), false, {9, 9, 9}, 0, 544,
       {255, 127, 0}, false},
      {"additive adds", with(test::plain_item(4, 4, 0, 0, {0.2, 0.4, 1}), [](DrawItem& i) { i.additive = true; }),
       false, {10, 20, 250}, 0, 544, {61, 122, 255}, false},
      {"additive over white stays white",
       with(on_centre(bright), [](DrawItem& i) { i.additive = true; }), true, {255, 255, 255}, 0, 544,
       {255, 255, 255}, false},
      {"light above 1 brightens, nearest", with(on_centre(bright), [](DrawItem& i) {
         i.light_r = i.light_g = 2;
         i.light_b = 30;
       }),
       false, {0, 0, 0}, 0, 544, {200, 120, 255}, false},
      {"light above 1 brightens, filtered", with(doubled(bright), [](DrawItem& i) {
         i.light_r = i.light_g = 2;
         i.light_b = 30;
       }),
       true, {0, 0, 0}, 0, 544, {200, 120, 255}, false},
      {"texel alpha is coverage", on_centre(uniform(1, 1, {200, 100, 0, 64})), false, {0, 0, 0}, 0, 544,
       {100, 50, 0}, false},
      {"filtered between two texels", between, true, {0, 0, 0}, 0, 544, {100, 50, 25}, false},
      {"nearest takes the texel under the pixel centre", between, false, {0, 0, 0}, 0, 544, {200, 100, 50}, false},
      {"alpha-zero neighbours leave the pixel, filtered", doubled(clear), true, {10, 20, 30}, 0, 544, {10, 20, 30},
       true},
      {"alpha-zero texel leaves the pixel, nearest", doubled(clear), false, {10, 20, 30}, 0, 544, {10, 20, 30},
       true},
      {"clip box outside the band", clipped, false, {1, 2, 3}, 0, 300, {1, 2, 3}, true},
      {"clip box cuts the pixel away", clipped, false, {1, 2, 3}, 0, 544, {1, 2, 3}, false},
      {"clip box reaching into the band", with(clipped, [](DrawItem& i) { i.clip_y0 = 260; }), false, {1, 2, 3}, 0,
       300, {255, 127, 0}, false},
      {"row below the band", orange, false, {0, 0, 0}, 273, 544, {0, 0, 0}, false},
      {"row above the band", orange, false, {0, 0, 0}, 0, 272, {0, 0, 0}, false},
  };
}

class SinglePixel : public testing::TestWithParam<PixelCase> {};

TEST_P(SinglePixel, IsDrawnAsTheShaderWould) {
  const PixelCase& c = GetParam();
  Frame frame = test::filled_frame(c.background);
  rasterize_item(frame, c.item, c.smooth, c.first, c.end);
  EXPECT_EQ(test::pixel_at(frame, 480, 272), c.expected);
  if (c.nothing_drawn) {
    EXPECT_TRUE(frame == test::filled_frame(c.background));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SinglePixel, testing::ValuesIn(pixel_cases()),
                         [](const testing::TestParamInfo<PixelCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// Script values reach the rasterizer unchecked. Whatever they are, nothing outside the frame or a
// picture's bytes may be touched (the sanitizers watch), and no conversion may overflow.
struct HostileCase {
  const char* what;
  DrawItem item;
  enum { nothing, pixel, anything } outcome;
  Rgb expected;  // at (480, 272) on grey, for outcome pixel
};

std::vector<HostileCase> hostile_cases() {
  const Picture picture = coded(4, 4);
  const DrawItem base = doubled(picture);
  const auto changed = [&](const std::function<void(DrawItem&)>& change) { return with(base, change); };
  const Picture cut_short = test::make_picture(4, 4, test::coded_texel, 63);
  const Texel texel_1_2 = test::coded_texel(1, 2);
  return {
      {"x NaN", changed([](DrawItem& i) { i.x = nan; }), HostileCase::nothing, {}},
      {"x infinite", changed([](DrawItem& i) { i.x = inf; }), HostileCase::nothing, {}},
      {"y huge", changed([](DrawItem& i) { i.y = -1e300; }), HostileCase::nothing, {}},
      {"zoom NaN", changed([](DrawItem& i) { i.zoom_x = nan; }), HostileCase::nothing, {}},
      {"zoom infinite", changed([](DrawItem& i) { i.zoom_y = -inf; }), HostileCase::anything, {}},
      {"zoom huge", changed([](DrawItem& i) { i.zoom_x = i.zoom_y = 1e300; }), HostileCase::anything, {}},
      {"zoom tiny", changed([](DrawItem& i) { i.zoom_x = 1e-310; }), HostileCase::nothing, {}},
      {"rotation NaN", changed([](DrawItem& i) { i.rotation = nan; }), HostileCase::nothing, {}},
      {"rotation huge", changed([](DrawItem& i) { i.rotation = 1e300; }), HostileCase::anything, {}},
      {"alpha NaN", changed([](DrawItem& i) { i.alpha = nan; }), HostileCase::nothing, {}},
      {"alpha infinite", with(on_centre(uniform(1, 1, {10, 20, 30, 128})), [](DrawItem& i) { i.alpha = inf; }),
       HostileCase::pixel, {10, 20, 30}},
      {"light NaN", with(on_centre(uniform(1, 1, {10, 20, 30, 128})), [](DrawItem& i) { i.light_g = nan; }),
       HostileCase::pixel, {10, 0, 30}},
      {"light huge", with(on_centre(uniform(1, 1, {10, 20, 0, 128})), [](DrawItem& i) {
         i.light_r = 1e300;
         i.light_g = inf;
         i.light_b = 1e300;
       }),
       HostileCase::pixel, {255, 255, 0}},
      {"plain light NaN and huge", test::plain_item(4, 4, 0, 0, {nan, 1e300, -inf}), HostileCase::pixel, {0, 255, 0}},
      {"source NaN", changed([](DrawItem& i) { i.src_x = nan; }), HostileCase::nothing, {}},
      {"source size NaN", changed([](DrawItem& i) { i.src_h = nan; }), HostileCase::nothing, {}},
      {"source size infinite", changed([](DrawItem& i) { i.src_w = inf; }), HostileCase::anything, {}},
      {"source huge", changed([](DrawItem& i) { i.src_x = 1e300; }), HostileCase::nothing, {}},
      {"source partly outside", changed([](DrawItem& i) {
         i.src_x = -2;
         i.src_y = 3;
         i.src_w = 8;
       }),
       HostileCase::anything, {}},
      {"source wholly right of the picture", changed([](DrawItem& i) { i.src_x = 4; }), HostileCase::nothing, {}},
      {"source wholly above the picture", changed([](DrawItem& i) { i.src_y = -6; }), HostileCase::nothing, {}},
      {"source narrower than a texel", changed([](DrawItem& i) {
         i.src_x = 1.25;
         i.src_y = 2.25;
         i.src_w = i.src_h = 0.5;
         i.zoom_x = i.zoom_y = 8;
       }),
       HostileCase::pixel, rgb(texel_1_2)},
      {"picture bytes cut short", doubled(cut_short), HostileCase::nothing, {}},
      {"picture of no width", doubled(test::make_picture(0, 4, test::coded_texel)), HostileCase::nothing, {}},
      {"clip box NaN", changed([](DrawItem& i) {
         i.clip = true;
         i.clip_x1 = 960;
         i.clip_y1 = 544;
         i.clip_x0 = nan;
       }),
       HostileCase::nothing, {}},
      {"clip box huge", changed([](DrawItem& i) {
         i.clip = true;
         i.clip_x0 = i.clip_y0 = -1e300;
         i.clip_x1 = i.clip_y1 = inf;
       }),
       HostileCase::anything, {}},
  };
}

class HostileItem : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileItem, StaysInsideItsBuffers) {
  const HostileCase& c = GetParam();
  for (bool smooth : {false, true}) {
    Frame frame = test::filled_frame({50, 50, 50});
    rasterize_item(frame, c.item, smooth, 0, 544);
    if (c.outcome == HostileCase::nothing) {
      EXPECT_TRUE(frame == test::filled_frame({50, 50, 50})) << smooth;
    } else if (c.outcome == HostileCase::pixel) {
      EXPECT_EQ(test::pixel_at(frame, 480, 272), c.expected) << smooth;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileItem, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

TEST(RasterizeItem, WritesOnlyTheRowsTheFrameHolds) {
  // Ten rows with nothing behind them; the band asks for far more.
  Frame rows(std::size_t{frame_width} * 3 * 10, 7);
  rasterize_item(rows, test::plain_item(960, 544, 0, 0, {1, 1, 1}), false, -100, 100000);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), std::uint8_t{255}), static_cast<long>(rows.size()));
}

// Filtered, a source narrower than one texel reads only the texel it starts in, so it comes out as
// that texel's colour: in the first texel column and row as anywhere else.
TEST(RasterizeItem, SourceNarrowerThanATexelDrawsTheTexelItStartsIn) {
  const auto texel = [](int x, int y) {
    return Texel{static_cast<std::uint8_t>(60 * x + 50), static_cast<std::uint8_t>(60 * y + 50), 200, 128};
  };
  const Picture picture = test::make_picture(4, 4, texel);
  struct Case {
    double src_x, src_y;
    int texel_x, texel_y;
  };
  const Case cases[] = {{0.25, 0.25, 0, 0}, {0.0, 0.5, 0, 0}, {1.25, 0.25, 1, 0},
                        {0.25, 2.5, 0, 2},  {2.25, 1.5, 2, 1}, {3.5, 3.5, 3, 3}};
  const Frame black = test::filled_frame({0, 0, 0});
  for (const RasterKernels kernels : all_kernels) {
    ScopedKernels chosen(kernels);
    if (!chosen.available) continue;
    for (const Case& c : cases) {
      DrawItem item = test::picture_item(picture, 0, 0, 0.5, 0.5, 0);
      item.src_x = c.src_x;
      item.src_y = c.src_y;
      item.zoom_x = item.zoom_y = 40;  // 20 x 20 pixels about the frame's centre
      Frame frame = black;
      rasterize_item(frame, item, true, 0, frame_height);
      if (kernels == RasterKernels::general && c.src_x == 0.25 && c.src_y == 0.25) {
        write_png(test::output_file("raster_narrow_first_texel.png"), frame, frame_width, frame_height);
      }
      Frame expected = black;
      const Rgb colour = rgb(texel(c.texel_x, c.texel_y));
      for (int y = 262; y < 282; ++y) {
        for (int x = 470; x < 490; ++x) std::copy(colour.begin(), colour.end(), expected.begin() + (y * frame_width + x) * 3);
      }
      const auto differs = std::mismatch(frame.begin(), frame.end(), expected.begin()).first - frame.begin();
      EXPECT_EQ(differs, static_cast<long>(frame.size()))
          << "source " << c.src_x << "," << c.src_y << ", " << name_of(kernels) << ": first difference at pixel ("
          << differs / 3 % frame_width << ", " << differs / 3 / frame_width << ")";
    }
  }
}

// A source that ends before the first texel, or starts past the last, still draws nothing.
TEST(RasterizeItem, SourceWhollyOutsideThePictureDrawsNothing) {
  const Picture picture = coded(4, 4);
  const std::pair<double, double> starts[] = {{-0.75, 0.25}, {0.25, -0.5}, {4.0, 0.25}, {0.25, 4.25}, {nan, 0.25}};
  const Frame grey = test::filled_frame({9, 9, 9});
  for (const auto& [src_x, src_y] : starts) {
    DrawItem item = test::picture_item(picture, 0, 0, 0.5, 0.5, 0);
    item.src_x = src_x;
    item.src_y = src_y;
    item.zoom_x = item.zoom_y = 40;
    Frame frame = grey;
    rasterize_item(frame, item, true, 0, frame_height);
    EXPECT_TRUE(frame == grey) << src_x << "," << src_y;
  }
}

// The AVX-512 kernels are chosen only where the processor has every instruction set their file is
// built with: a processor without any one of them would stop at its first such instruction.
TEST(RasterKernels, Avx512NeedsEverySetItsFileIsBuiltWith) {
  const std::string_view targets = KSN_AVX512_TARGET;
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= targets.size();) {
    const std::size_t comma = std::min(targets.find(',', at), targets.size());
    names.emplace_back(targets.substr(at, comma - at));
    at = comma + 1;
  }
  ASSERT_NE(std::find(names.begin(), names.end(), "avx512vnni"), names.end());  // its multiply-adds
  EXPECT_TRUE(has_every_feature(targets, [](std::string_view) { return true; }));
  for (const std::string& missing : names) {
    EXPECT_FALSE(has_every_feature(targets, [&](std::string_view feature) { return feature != missing; })) << missing;
    // The processor can be asked about each of them.
    EXPECT_TRUE(processor_has(missing).has_value()) << missing;
  }
  EXPECT_FALSE(processor_has("avx512fp16").has_value());
  EXPECT_FALSE(has_every_feature("", [](std::string_view) { return true; }));
  EXPECT_FALSE(has_every_feature("avx2,,avx512f", [](std::string_view) { return true; }));
  // What the kernels' choice says agrees with the processor's answers.
  const bool all = has_every_feature(targets, [](std::string_view f) { return processor_has(f).value_or(false); });
  ScopedKernels wide(RasterKernels::avx512);
  EXPECT_EQ(wide.available, all);
}

// Game units: pictures keep their zoom (a texel is a frame pixel), positions and plain sizes double.
DrawList composed_items() {
  const Picture sky = test::make_picture(120, 68, [](int x, int y) {
    return Texel{static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(60 + y), static_cast<std::uint8_t>(200 - y),
                 128};
  });
  const Picture checker = test::make_picture(32, 32, [](int x, int y) {
    if (x + y < 6) return Texel{0, 0, 0, 0};  // a cut corner
    return (x / 4 + y / 4) % 2 ? Texel{230, 230, 230, 128} : Texel{40, 90, 200, 128};
  });
  const Picture glyph = test::make_picture(12, 14, [](int x, int y) {
    const bool stroke = (x >= 2 && x <= 4) || (y >= 5 && y <= 7 && x < 10) || (y <= 2 && x < 10);
    return stroke ? Texel{255, 255, 255, 128} : Texel{255, 255, 255, 0};
  });
  const Picture ball = test::make_picture(32, 32, [](int x, int y) {
    const double d = std::hypot(x - 15.5, y - 15.5) / 16;
    const auto a = static_cast<std::uint8_t>(d >= 1 ? 0 : 128 * (1 - d) * (1 - d));
    return Texel{255, 200, 120, a};
  });

  DrawList items;
  const auto add = [&](DrawItem item, std::int64_t layer) {
    item.layer = layer;
    items.push_back(item);
  };
  add(with(test::picture_item(sky, 0, 0), [](DrawItem& i) { i.zoom_x = i.zoom_y = 8; }), 0);
  add(with(test::picture_item(checker, -120, -30), [](DrawItem& i) {
        i.zoom_x = 2.5;
        i.zoom_y = 2;
        i.rotation = 0.15;
      }),
      1);
  add(test::plain_item(200, 60, 60, 80, {0.1, 0.1, 0.3}, 0.75), 2);
  for (int i = 0; i < 10; ++i) {
    add(with(test::picture_item(glyph, -30 + 10 * i, 80), [](DrawItem& g) {
          g.zoom_x = g.zoom_y = 1.5;
          g.light_b = 0.6;
        }),
        3);
  }
  add(with(test::picture_item(ball, 150, -70), [](DrawItem& i) {
        i.zoom_x = i.zoom_y = 3;
        i.additive = true;
      }),
      4);
  add(with(test::picture_item(checker, 160, 40), [](DrawItem& i) {
        i.zoom_x = i.zoom_y = 2;
        i.clip = true;
        i.clip_x0 = 480 + 150;  // cuts the left third and a row off the top
        i.clip_x1 = 480 + 190;
        i.clip_y0 = 272 + 25;
        i.clip_y1 = 272 + 60;
      }),
      5);
  add(with(test::plain_item(100, 6, -150, 100, {1, 0.4, 0.2}, 0.9), [](DrawItem& i) { i.rotation = 0.25; }), 5);
  add(with(test::picture_item(checker, 235, -100), [](DrawItem& i) { i.zoom_x = i.zoom_y = 3; }), 6);
  return items;
}

Scene composed_scene() {
  Scene scene;
  scene.items = composed_items();
  return scene;
}

TEST(RenderSoftware, EveryBandCountDrawsTheSameFrame) {
  const Scene scene = composed_scene();
  for (bool smooth : {false, true}) {
    Frame one;
    {
      ScopedSwitches s(with_bands("1"));
      one = render_software(scene, smooth);
    }
    for (const char* bands : {"3", "8"}) {
      ScopedSwitches s(with_bands(bands));
      EXPECT_TRUE(render_software(scene, smooth) == one) << bands << " bands, smooth " << smooth;
    }
  }
}

// The band threads serve one frame at a time; a second caller meanwhile draws with threads of its
// own, and both get the frame that one band draws.
TEST(RenderSoftware, CallersAtOnceGetTheSameFrame) {
  const Scene scene = composed_scene();
  Frame one;
  {
    ScopedSwitches s(with_bands("1"));
    one = render_software(scene, true);
  }
  ScopedSwitches s(with_bands("4"));
  std::vector<Frame> frames(4);
  {
    std::vector<std::thread> callers;
    for (Frame& f : frames) {
      callers.emplace_back([&scene, &f] {
        for (int i = 0; i < 3; ++i) f = render_software(scene, true);
      });
    }
    for (std::thread& t : callers) t.join();
  }
  for (const Frame& f : frames) EXPECT_TRUE(f == one);
}

// Before: a band whose thread could not start was an error that ended the program.
TEST(DrawBands, BandsWhoseThreadsFailAreDrawnOnTheCallingThread) {
  const auto list = std::make_shared<const Scene>(gpu_draw_list(composed_scene()));
  const BandThreadStarter ordinary = [](std::function<void()> body) { return std::thread(std::move(body)); };
  const Frame expected = draw_bands(list, true, 1, ordinary);
  int started = 0;
  const BandThreadStarter refusing = [&](std::function<void()> body) {
    if (++started % 2 == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  EXPECT_TRUE(draw_bands(list, true, 8, refusing) == expected);
  EXPECT_EQ(started, 7);
  const BandThreadStarter never_runs = [](std::function<void()>) { return std::thread(); };
  EXPECT_TRUE(draw_bands(list, true, 5, never_runs) == expected);
}

// The starter draws the second band twice, so its rows show where it begins and ends.
TEST(DrawBands, ThreeBandsSplitTheRowsAt181And362) {
  auto list = std::make_shared<Scene>();
  list->items.push_back(test::plain_item(960, 544, 0, 0, {0.2, 0.2, 0.2}));
  list->items.back().additive = true;
  int started = 0;
  const BandThreadStarter twice_for_the_second = [&](std::function<void()> body) {
    body();
    if (++started == 1) body();
    return std::thread();
  };
  const Frame frame = draw_bands(list, false, 3, twice_for_the_second);
  for (const auto& [row, value] : {std::pair{0, 51}, {180, 51}, {181, 102}, {361, 102}, {362, 51}, {543, 51}}) {
    EXPECT_EQ(test::pixel_at(frame, 100, row)[0], value) << row;
  }
}

// Before: whether an item was drawn 1:1 was decided at the first row of each band, so a picture
// whose texel centres drift by a millionth of a pixel down the screen took the filtered path in
// some bands and not in others, and the frame changed with the band count.
TEST(DrawBands, NearIdentityItemTakesOnePathInEveryBand) {
  const BandThreadStarter ordinary = [](std::function<void()> body) { return std::thread(std::move(body)); };
  auto list = std::make_shared<Scene>();
  DrawItem item = test::picture_item(uniform(4, 544, {90, 60, 30, 100}), 0.95e-6, 0);
  item.rotation = 3e-10;  // about a billionth of a texel per row sideways
  item.alpha = 0.33;      // where the two paths round the coverage differently
  list->items.push_back(item);
  const Frame one = draw_bands(list, true, 1, ordinary);
  EXPECT_TRUE(draw_bands(list, true, 3, ordinary) == one);
}

TEST(RenderSoftware, HiddenItemsAreNotDrawn) {
  Scene scene;
  scene.items.push_back(test::plain_item(10, 10, 0, 0, {1, 1, 1}));
  scene.items.back().owner = 4;
  const Frame shown = render_software(scene, false);
  EXPECT_EQ(test::pixel_at(shown, 480, 272), (Rgb{255, 255, 255}));
  scene.hidden_owner = 4;
  EXPECT_TRUE(render_software(scene, false) == Frame(frame_bytes, 0));
}

TEST(RenderSoftware, BenchLineCountsTheItemsBeforeHiding) {
  RenderSwitches s;
  s.render_bench = "";
  ScopedSwitches on(s);
  Scene scene = composed_scene();
  scene.items[0].owner = 9;
  scene.hidden_owner = 9;
  testing::internal::CaptureStderr();
  render_software(scene, false);
  const std::string line = testing::internal::GetCapturedStderr();
  const std::string expected = "RENDERBENCH items=" + std::to_string(scene.items.size()) + " ms=";
  EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
  EXPECT_EQ(line.back(), '\n');
}

// Golden frames: a change in any pixel of these scenes changes their CRC. When the drawing is
// meant to change, look at the PNG that ScreenshotOfAComposedScene writes before taking new values.
TEST(RenderSoftware, GoldenFrames) {
  Scene identity;
  identity.items.push_back(test::picture_item(coded(16, 8), 3, -5));
  const Scene composed = composed_scene();
  struct Golden {
    const char* what;
    const Scene& scene;
    bool smooth;
    std::uint32_t crc;
  };
  const Golden golden[] = {
      {"identity picture", identity, true, 0x3068AF0Au},
      {"composed, filtered", composed, true, 0xE6F34A1Eu},
      {"composed, nearest", composed, false, 0xF5C5EC84u},
  };
  // Every set of inner loops the processor can run draws the same frames.
  for (const RasterKernels kernels : all_kernels) {
    ScopedKernels chosen(kernels);
    if (!chosen.available) continue;
    for (const Golden& g : golden) {
      EXPECT_EQ(test::frame_crc(render_software(g.scene, g.smooth)), g.crc) << g.what << ", " << name_of(kernels);
    }
  }
}

// Random pictures at random places, zooms, turns, sources, lights and clip boxes. Turns of 0 and
// of 1 (upside down, whose rows are not exactly level in floating point) and zooms from 0.3 to 4
// take the column passes where they apply and the four-texel sample elsewhere.
Scene random_layers(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto uniform_in = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Scene scene;
  scene.items.push_back(test::plain_item(480, 272, 0, 0, {0.3, 0.35, 0.4}));  // game units: the whole frame
  scene.items.back().layer = -1;
  for (int i = 0; i < 14; ++i) {
    // A few large pictures and many small ones, down to a single texel: gradients with grain, and
    // clear, soft and overbright blocks of coverage.
    const int w = i < 4 ? 150 + pick(350) : 1 + pick(120);
    const int h = i < 4 ? 100 + pick(200) : 1 + pick(90);
    const int cover = pick(4);
    const Picture picture = test::make_picture(w, h, [&](int x, int y) {
      const int block = (x / 7 + y / 5 + cover) % 4;
      return Texel{static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h),
                   static_cast<std::uint8_t>(rng() % 64 + 96 * (i % 3)),
                   static_cast<std::uint8_t>(block == 0 ? 0 : block == 1 ? 255 : 40 + rng() % 89)};
    });
    DrawItem item = test::picture_item(picture, uniform_in(-240, 240), uniform_in(-136, 136));  // game units
    item.layer = i;
    const double zooms[] = {1, 1.002, 0.3, 0.5, 0.75, 1.5, 2.5, 4, uniform_in(0.3, 4)};
    item.zoom_x = zooms[pick(9)] * (pick(5) == 0 ? -1 : 1);
    item.zoom_y = pick(2) ? item.zoom_x : zooms[pick(9)];
    item.screen_axes_zoom = pick(2) == 0;
    const double turns[] = {0, 0, 0, 1, 0.5, 0.15, 1e-9};
    item.rotation = turns[pick(7)];
    if (pick(3) == 0) {
      item.src_x = uniform_in(-w / 2.0, w / 2.0);
      item.src_y = uniform_in(-h / 2.0, h / 2.0);
      item.src_w = uniform_in(0.5, w * 1.2);
      item.src_h = uniform_in(0.5, h * 1.2);
    }
    item.alpha = pick(3) == 0 ? 1.0 : uniform_in(0.05, 1.2);
    item.light_r = uniform_in(0, 1.5);
    item.light_g = pick(4) == 0 ? 300.0 : uniform_in(0, 1.5);
    item.light_b = pick(2) == 0 ? 1.0 : uniform_in(0, 3);
    if (pick(4) == 0) item.light_r = item.light_g = item.light_b = 1.0;  // the neutral light of most pictures
    item.additive = pick(4) == 0;
    if (pick(4) == 0) {
      item.clip = true;
      item.clip_x0 = uniform_in(0, 480);
      item.clip_y0 = uniform_in(0, 272);
      item.clip_x1 = item.clip_x0 + uniform_in(10, 480);
      item.clip_y1 = item.clip_y0 + uniform_in(10, 272);
    }
    scene.items.push_back(item);
  }
  return scene;
}

TEST(RasterKernels, EveryKernelAndBandCountDrawsRandomLayersAlike) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    const Scene scene = random_layers(seed);
    Frame expected;
    {
      ScopedKernels general(RasterKernels::general);
      ScopedSwitches one(with_bands("1"));
      expected = render_software(scene, true);
    }
    if (seed == 1) write_png(test::output_file("raster_random_layers.png"), expected, frame_width, frame_height);
    // Enough pictures are drawn over the background for the comparison to mean something.
    int drawn = 0;
    for (int y = 0; y < frame_height; ++y) {
      for (int x = 0; x < frame_width; ++x) drawn += test::pixel_at(expected, x, y) != test::pixel_at(expected, 0, 0);
    }
    ASSERT_GT(drawn, frame_width * frame_height / 4) << "seed " << seed;
    for (const RasterKernels kernels : all_kernels) {
      ScopedKernels chosen(kernels);
      if (!chosen.available) continue;
      for (const char* bands : {"1", "3"}) {
        ScopedSwitches s(with_bands(bands));
        const Frame frame = render_software(scene, true);
        ASSERT_EQ(frame.size(), expected.size());
        const auto differs = std::mismatch(frame.begin(), frame.end(), expected.begin()).first - frame.begin();
        EXPECT_EQ(differs, static_cast<long>(frame.size()))
            << "seed " << seed << ", " << name_of(kernels) << ", " << bands << " bands: first difference at pixel ("
            << differs / 3 % frame_width << ", " << differs / 3 / frame_width << ")";
      }
    }
  }
}

// The column passes keep each band's plans from frame to frame. A run of frames in which items
// change width, move by a fraction of a pixel, change places or go must each match the four-texel
// frame of its own scene: a plan whose room moved, or that belonged to another item, is not used.
TEST(RasterKernels, PlansKeptAcrossFramesFollowTheScene) {
  const Scene base = random_layers(7);
  std::vector<Scene> frames(6, base);
  frames[1].items[1].zoom_x *= 1.25;  // wider: the plans after it move
  frames[2].items[2].x += 0.3;        // a fraction of a pixel: another start
  std::reverse(frames[3].items.begin() + 1, frames[3].items.end());
  for (std::size_t i = 1; i < frames[3].items.size(); ++i) frames[3].items[i].layer = static_cast<int>(i);
  frames[4].items.erase(frames[4].items.begin() + 1);  // every later item takes an earlier slot
  std::vector<Frame> expected;
  {
    ScopedKernels general(RasterKernels::general);
    for (const Scene& scene : frames) expected.push_back(render_software(scene, true));
  }
  for (const RasterKernels kernels : {RasterKernels::avx2, RasterKernels::avx512}) {
    ScopedKernels chosen(kernels);
    if (!chosen.available) continue;
    for (const char* bands : {"1", "3"}) {
      ScopedSwitches s(with_bands(bands));
      for (std::size_t f = 0; f < frames.size(); ++f) {
        EXPECT_TRUE(render_software(frames[f], true) == expected[f])
            << name_of(kernels) << ", " << bands << " bands, frame " << f;
      }
    }
  }
}

TEST(Screenshot, OfAComposedSceneMatchesTheRenderedFrame) {
  test::TempDir dir;
  std::unique_ptr<Graphics> engine = test::open_engine(dir);
  engine->smooth = true;
  for (const DrawItem& item : composed_items()) test::add_items(*engine, "item", {item});
  const Frame frame = engine->render_frame();
  ASSERT_EQ(frame.size(), frame_bytes);
  EXPECT_TRUE(frame == render_software(composed_scene(), true));

  const std::string shot = dir.file("shot.png");
  engine->save_screenshot(shot);
  const Bytes file = test::read_file(path_from_text(shot));
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), static_cast<int>(file.size()), &width,
                            &height, &channels, 3),
      stbi_image_free);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(width, frame_width);
  EXPECT_EQ(height, frame_height);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), pixels.get()));

  // A second shot of the same frame writes the same file.
  const std::string again = dir.file("again.png");
  engine->save_screenshot(again);
  EXPECT_TRUE(test::read_file(path_from_text(again)) == file);
  // A folder that does not exist takes no file and raises nothing.
  EXPECT_NO_THROW(engine->save_screenshot(dir.file("missing/shot.png")));
  EXPECT_FALSE(std::filesystem::exists(path_from_text(dir.file("missing/shot.png"))));
}

}  // namespace
}  // namespace ksn
