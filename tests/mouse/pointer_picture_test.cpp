// The pointer picture: the game's sprite turned and scaled into bitmaps of several sizes, the
// built-in arrow until a usable sprite is stored, the size for the window, and the pointer blended
// into a screenshot at the frame's edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "graphics/png_writer.hpp"
#include "host/menu_mouse_support.hpp"
#include "mouse/pointer_picture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

// The game's pointer sprite as the tests draw it: a 24 x 10 bar pointing right, orange with a dark
// point, alpha 128 (the game's opaque).
Image fixture_sprite(int game_alpha = 128) {
  Image image;
  image.width = 24;
  image.height = 10;
  image.pixels.assign(24 * 10 * 4, 0);
  for (int x = 0; x < 24; ++x) {
    const int half = x < 16 ? 5 : std::max(0, (24 - x) * 5 / 8);
    for (int y = 5 - half; y < 5 + half; ++y) {
      std::uint8_t* p = &image.pixels[(y * 24 + x) * 4];
      p[0] = x > 18 ? 60 : 250;
      p[1] = x > 18 ? 30 : 140;
      p[2] = 20;
      p[3] = static_cast<std::uint8_t>(game_alpha);
    }
  }
  return image;
}

int opaque_pixels(const CursorBitmap& b) {
  int n = 0;
  for (std::size_t i = 3; i < b.pixels.size(); i += 4) n += b.pixels[i] > 128;
  return n;
}

void save(const CursorBitmap& b, const std::string& name) {
  write_png_rgba(test::output_file(name), b.pixels, b.size, b.size);
}

TEST(PointerPicture, StoredSpriteRendersTurnedAtEverySize) {
  PointerPicture picture;
  const Image sprite = fixture_sprite();
  ASSERT_TRUE(picture.store(sprite.width, sprite.height, sprite.pixels.data(), sprite.pixels.size()));
  Image other = fixture_sprite(64);
  EXPECT_FALSE(picture.store(other.width, other.height, other.pixels.data(), other.pixels.size()));
  for (const int size : {16, 24, 48, 97}) {
    SCOPED_TRACE(size);
    CursorBitmap b;
    ASSERT_TRUE(picture.render(size, b));
    save(b, "pointer_sprite_" + std::to_string(size) + ".png");
    ASSERT_EQ(b.pixels.size(), static_cast<std::size_t>(size * size * 4));
    EXPECT_GT(opaque_pixels(b), size * size / 12);
    // The far corner stays clear: the sprite keeps its proportions along the diagonal.
    EXPECT_EQ(b.pixels[((size - 1) * size) * 4 + 3], 0);
    // The tip points to the upper left: the hotspot sits in the bitmap's upper-left quarter on an
    // opaque pixel, and the opaque mass lies along the diagonal.
    EXPECT_LT(b.hotspot_x, size / 2);
    EXPECT_LT(b.hotspot_y, size / 2);
    EXPECT_GT(b.pixels[(b.hotspot_y * size + b.hotspot_x) * 4 + 3], 0);
    // The premultiplication is undone: the body's colour comes back near its stored orange.
    const std::uint8_t* mid = &b.pixels[((size / 2) * size + size / 2) * 4];
    EXPECT_GT(mid[3], 200);
    EXPECT_NEAR(mid[0], 250, 12);
    EXPECT_NEAR(mid[1], 140, 12);
  }
}

// The same sprite, exactly: the hotspot on the turned point, the point's dark colour there and the
// body's orange in the middle, with their alpha, for each size. The figures were worked out from
// the rendering's rules by a separate calculation (turn, bilinear samples, 4 x 4 supersampling,
// premultiplication undone, halves rounded away from zero), not read back from this renderer.
TEST(PointerPicture, TheHotspotAndColoursOfTheTurnedSpriteAreExact) {
  PointerPicture picture;
  const Image sprite = fixture_sprite();
  ASSERT_TRUE(picture.store(sprite.width, sprite.height, sprite.pixels.data(), sprite.pixels.size()));
  struct Case {
    int size, hotspot_x, hotspot_y;
    std::array<int, 4> at_hotspot;
  } const cases[] = {
      {16, 2, 2, {60, 30, 20, 244}},
      {24, 2, 2, {60, 30, 20, 194}},
      {48, 4, 4, {60, 30, 20, 245}},
      {97, 7, 7, {60, 30, 20, 205}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    CursorBitmap b;
    ASSERT_TRUE(picture.render(c.size, b));
    EXPECT_EQ(b.hotspot_x, c.hotspot_x);
    EXPECT_EQ(b.hotspot_y, c.hotspot_y);
    const auto pixel = [&](int x, int y) {
      const std::uint8_t* p = &b.pixels[static_cast<std::size_t>((y * c.size + x) * 4)];
      return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(b.hotspot_x, b.hotspot_y), c.at_hotspot);
    EXPECT_EQ(pixel(c.size / 2, c.size / 2), (std::array<int, 4>{250, 140, 20, 255}));
  }
}

TEST(PointerPicture, FallbackArrowUntilAUsableSpriteIsStored) {
  PointerPicture picture;
  const CursorBitmap before = picture.make_bitmap(24);
  save(before, "pointer_fallback_24.png");
  EXPECT_EQ(before.size, 24);
  EXPECT_EQ(before.hotspot_x, 1);
  EXPECT_EQ(before.hotspot_y, 1);
  EXPECT_EQ(before.pixels, draw_fallback_arrow(24));
  // Near-white fill inside, dark outline at the tip, nothing in the lower right.
  const std::uint8_t* fill = &before.pixels[(8 * 24 + 4) * 4];
  EXPECT_GT(fill[0], 240);
  EXPECT_EQ(fill[3], 255);
  EXPECT_LT(before.pixels[(1 * 24 + 1) * 4], 160);
  EXPECT_EQ(before.pixels[(22 * 24 + 22) * 4 + 3], 0);

  // Every texel at game alpha 12 or less (stored alpha at most 23) is too faint to show.
  const Image faint = fixture_sprite(12);
  ASSERT_TRUE(picture.store(faint.width, faint.height, faint.pixels.data(), faint.pixels.size()));
  EXPECT_EQ(picture.make_bitmap(24).pixels, before.pixels);
}

TEST(PointerPicture, RefusesPicturesItCannotReadAndSizesWithoutRoom) {
  PointerPicture picture;
  const Image sprite = fixture_sprite();
  EXPECT_FALSE(picture.store(0, 10, sprite.pixels.data(), sprite.pixels.size()));
  EXPECT_FALSE(picture.store(24, 10, sprite.pixels.data(), 0));
  // Fewer bytes than 24 x 10 pixels need: refused rather than read past the buffer.
  EXPECT_FALSE(picture.store(24, 10, sprite.pixels.data(), sprite.pixels.size() - 1));
  EXPECT_FALSE(picture.has_picture());
  ASSERT_TRUE(picture.store(24, 10, sprite.pixels.data(), sprite.pixels.size()));
  for (const int size : {-3, 0, 1, 2}) {
    SCOPED_TRACE(size);
    CursorBitmap b;
    EXPECT_FALSE(picture.render(size, b));
    const CursorBitmap fallback = picture.make_bitmap(size);
    EXPECT_EQ(fallback.pixels.size(), static_cast<std::size_t>(std::max(size, 0) * std::max(size, 0) * 4));
  }
}

TEST(PointerPicture, SizeForTheWindowHeight) {
  const std::pair<int, int> cases[] = {{0, 16}, {373, 16}, {374, 17}, {544, 24}, {1088, 48}, {2160, 95}};
  MenuMouseSupport support;
  for (const auto& [height, size] : cases) {
    EXPECT_EQ(pointer_size_for(height), size) << height;
    EXPECT_EQ(support.cursor_size(height), size) << height;
  }
}

TEST(PointerPicture, InShotsOnlyForExactlyOne) {
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"1 ", false}, {"11", false}, {"", false}, {"0", false}};
  for (const auto& [value, on] : cases) {
    test::ScopedEnv env("KSN_MOUSE_CURSOR_IN_SHOTS", std::string_view(value));
    EXPECT_EQ(cursor_in_screenshots(), on) << '"' << value << '"';
  }
  test::ScopedEnv unset("KSN_MOUSE_CURSOR_IN_SHOTS", std::nullopt);
  EXPECT_FALSE(cursor_in_screenshots());
}

TEST(PointerPicture, BlendsIntoTheFrameAndClipsAtItsEdges) {
  constexpr int w = 40, h = 30;
  PointerPicture picture;
  const Image sprite = fixture_sprite();
  ASSERT_TRUE(picture.store(sprite.width, sprite.height, sprite.pixels.data(), sprite.pixels.size()));
  const CursorBitmap b = picture.make_bitmap(24);
  struct Case {
    int x, y;
  } const cases[] = {{10, 5}, {w - 1, h - 1}, {-5, -5}, {0, h - 2}, {500, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    // A guard beyond the frame's end must stay untouched.
    std::vector<std::uint8_t> frame(w * h * 3 + 16, 0x40);
    picture.composite(frame, w, h, c.x, c.y, 24);
    for (std::size_t i = w * h * 3; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0x40);
    int changed = 0, expected = 0;
    for (int r = 0; r < b.size; ++r) {
      for (int col = 0; col < b.size; ++col) {
        const int fx = col - b.hotspot_x + c.x, fy = r - b.hotspot_y + c.y;
        const std::uint8_t* px = &b.pixels[(r * b.size + col) * 4];
        if (fx < 0 || fy < 0 || fx >= w || fy >= h || px[3] == 0) continue;
        ++expected;
        const std::uint8_t* d = &frame[(fy * w + fx) * 3];
        ASSERT_EQ(d[0], (px[0] * px[3] + 0x40 * (255 - px[3]) + 127) / 255);
        ASSERT_EQ(d[2], (px[2] * px[3] + 0x40 * (255 - px[3]) + 127) / 255);
      }
    }
    for (int i = 0; i < w * h * 3; ++i) changed += frame[i] != 0x40;
    EXPECT_EQ(changed > 0, expected > 0);
    if (c.x == 10) write_png(test::output_file("pointer_in_frame.png"), std::span(frame.data(), w * h * 3), w, h);
  }
  // A frame shorter than its stated size is left alone.
  std::vector<std::uint8_t> short_frame(w * h * 3 - 1, 0x40);
  picture.composite(short_frame, w, h, 10, 5, 24);
  EXPECT_TRUE(std::all_of(short_frame.begin(), short_frame.end(), [](std::uint8_t v) { return v == 0x40; }));
}

}  // namespace
}  // namespace ksn
