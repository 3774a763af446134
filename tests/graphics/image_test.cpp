// Picture files: each folder's layout through the engine, and decoding by hand-made bytes (palette
// orders, alpha scale, heights from the file size, files too short for their layout).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/image.hpp"
#include "support/engine_fixture.hpp"
#include "support/exact_buffer.hpp"
#include "support/picture_writer.hpp"

namespace ksn {
namespace {

// Every picture folder's files, written in that folder's layout (extension, row width, palette
// order), come back pixel for pixel through the engine. Names that no folder takes find nothing,
// even where the archive holds a file of that name, and so does a picture stored under the other
// folder kind's extension.
TEST(PictureFormat, EachFolderLoadsItsOwnLayout) {
  const std::vector<test::Rgba> palette = {{10, 20, 30, 255}, {200, 100, 50, 128}};
  const auto index = [](int x, int y) { return static_cast<std::uint8_t>((x / 7 + y) % 2); };
  constexpr int rows = 2;
  const char* const pictures[] = {"bg/001_23", "epi/e01", "body/x", "face/f", "eface/a", "font/KSV_other"};
  std::vector<test::ArchiveFile> files;
  for (const char* name : pictures) files.push_back(test::picture_file(name, palette, rows, index));
  const Bytes background = test::picture_file("bg/any", palette, rows, index).bytes;
  const char* const strangers[] = {"stand/s", "Bg/001", "x/bg/001", "bg", "face/g"};
  for (const char* name : {"stand/s.gxt", "Bg/001.gxt", "x/bg/001.gxt", "bg.gxt", "face/g.gxt"}) {
    files.push_back({name, background});
  }
  test::TempDir dir;
  const auto engine = test::open_engine(dir, files);

  for (std::size_t i = 0; i < std::size(pictures); ++i) {
    const std::string_view name = pictures[i];
    SCOPED_TRACE(files[i].name);
    EXPECT_TRUE(engine->picture_exists(name));
    const Picture p = engine->load_picture(name, 0);
    ASSERT_TRUE(p);
    ASSERT_EQ(static_cast<std::size_t>(p->width) * rows + 1024, files[i].bytes.size());
    ASSERT_EQ(p->height, rows);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < p->width; x += 3) {
        const test::Rgba& c = palette[index(x, y)];
        const std::uint8_t* px = &p->pixels[(static_cast<std::size_t>(y) * p->width + x) * 4];
        const std::uint8_t want[4] = {c.r, c.g, c.b, picture_alpha(c.a)};
        ASSERT_TRUE(std::equal(want, want + 4, px)) << "at " << x << ", " << y;
      }
    }
  }
  for (const char* name : strangers) {
    EXPECT_FALSE(engine->picture_exists(name)) << name;
    EXPECT_FALSE(engine->load_picture(name, 0)) << name;
  }
  EXPECT_FALSE(picture_format("").found);
}

TEST(PictureAlpha, ScalesToHalfRange) {
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {128, 64}, {254, 127}, {255, 128}};
  for (auto [in, out] : cases) EXPECT_EQ(picture_alpha(static_cast<std::uint8_t>(in)), out) << in;
}

// A palette written by hand: entry 0 is (10, 20, 30, 255) in B, G, R, A order, entry 1 is
// (1, 2, 3, 128), then a 2 x 2 picture of indices 1, 0 / 0, 1.
Bytes hand_made_file() {
  Bytes file(1024, '\0');
  const unsigned char entries[8] = {30, 20, 10, 255, /**/ 3, 2, 1, 128};
  for (int i = 0; i < 8; ++i) file[i] = static_cast<char>(entries[i]);
  file += std::string("\x01\x00\x00\x01", 4);
  return file;
}

TEST(DecodePaletted, HandMadeBytesInBothPaletteOrders) {
  const test::ExactBuffer file(hand_made_file());
  const Picture swapped = decode_paletted(file.view(), 2, true);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->width, 2);
  EXPECT_EQ(swapped->height, 2);
  EXPECT_EQ(swapped->kind, 0);
  const std::vector<std::uint8_t> want_swapped = {1, 2, 3, 64, 10, 20, 30, 128, 10, 20, 30, 128, 1, 2, 3, 64};
  EXPECT_EQ(swapped->pixels, want_swapped);

  const Picture plain = decode_paletted(file.view(), 2, false);
  ASSERT_TRUE(plain);
  const std::vector<std::uint8_t> want_plain = {3, 2, 1, 64, 30, 20, 10, 128, 30, 20, 10, 128, 3, 2, 1, 64};
  EXPECT_EQ(plain->pixels, want_plain);
}

TEST(DecodePaletted, HeightFromTheFileSize) {
  struct Case {
    std::size_t size;
    int width;
    bool picture;
    int height;
  };
  const Case cases[] = {
      {1024 + 3 * 1024 + 5, 1024, true, 3},  // a partial last row is ignored
      {1024, 1024, true, 0},
      {1023, 1024, false, 0},
      {0, 960, false, 0},
      {2048, 0, false, 0},
      {2048, -5, false, 0},
      {1024 + 960 * 2, 960, true, 2},
  };
  for (const Case& c : cases) {
    const test::ExactBuffer file(Bytes(c.size, '\0'));
    const Picture p = decode_paletted(file.view(), c.width, true);
    ASSERT_EQ(static_cast<bool>(p), c.picture) << c.size << " bytes, width " << c.width;
    if (!p) continue;
    EXPECT_EQ(p->width, c.width);
    EXPECT_EQ(p->height, c.height);
    EXPECT_EQ(p->pixels.size(), static_cast<std::size_t>(c.width) * c.height * 4);
  }
}

// The writer lays the picture out from the format's description; every pixel must come back.
TEST(DecodePaletted, WriterPicturesOfEachFolder) {
  std::vector<test::Rgba> palette(256);
  for (int i = 0; i < 256; ++i) {
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7),
                  static_cast<std::uint8_t>(i)};
  }
  auto index = [](int x, int y) { return static_cast<std::uint8_t>(x * 3 + y * 5); };
  for (const char* name : {"bg/001_01", "body/b01", "face/f01"}) {
    const test::ArchiveFile file = test::picture_file(name, palette, 3, index, 17);
    const PictureFormat f = picture_format(name);
    const Picture p = decode_paletted(file.bytes, f.row_width, f.swap);
    ASSERT_TRUE(p) << name;
    ASSERT_EQ(p->height, 3) << name;
    for (int y = 0; y < p->height; ++y) {
      for (int x = 0; x < p->width; ++x) {
        const test::Rgba& c = palette[index(x, y)];
        const std::uint8_t* px = &p->pixels[(static_cast<std::size_t>(y) * p->width + x) * 4];
        const std::uint8_t want[4] = {c.r, c.g, c.b, picture_alpha(c.a)};
        ASSERT_TRUE(std::equal(want, want + 4, px)) << name << " at " << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace ksn
