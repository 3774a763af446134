// Font glyphs: cell numbers of character codes (leads outside the Shift-JIS ranges among them),
// glyphs cut from the writer's font textures in each palette, the texture's end, and missing fonts.

#include <gtest/gtest.h>

#include <limits>

#include "graphics/font.hpp"
#include "support/engine_fixture.hpp"
#include "support/expect_error.hpp"

namespace ksn {
namespace {

TEST(GlyphIndex, ShiftJisOrderWithoutGaps) {
  struct Case {
    std::int64_t code;
    std::int64_t index;
  };
  const Case cases[] = {
      {0x8140, 0},
      {0x817E, 62},
      {0x8180, 63},  // 0x7F is skipped
      {0x81FC, 187},
      {0x8240, 188},
      {0x889F, 1410},
      {0x9FFC, 5827},
      {0xE040, 5828},
      {0xFCFC, 59 * 188 + 187},
      {0x41, 1},      // a single-byte code: lead 0
      {0x813F, 0},    // a trail outside the ranges counts 0
      {0x81FE, 0},
      // A lead outside both ranges adds no rows; every lead from 0xE0 up counts on past 0xFC.
      {0x8040, 0},
      {0xA041, 1},
      {0xDF7E, 62},
      {0x0140, 0},
      {0xFD40, 60 * 188},
      {0x18140, (0x181 - 0xC1) * 188},
      {-1, 0},        // lead -1, trail 0xFF
      {-0x7EC0, 0},   // lead -127, trail 0x40
      {std::numeric_limits<std::int64_t>::max(), ((std::int64_t{1} << 55) - 1 - 0xC1) * 188},
      {std::numeric_limits<std::int64_t>::min(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(glyph_index(c.code), c.index) << std::hex << c.code;
}

// The writer packs two pixels per byte with the left one low: pixel values 1 and 2 are 0x21.
TEST(FontTexture, PacksTheLeftPixelLow) {
  test::FontTexture font(1);
  font.set_pixel(0, 0, 1);
  font.set_pixel(1, 0, 2);
  font.set_pixel(1023, 0, 15);
  const Bytes file = font.file();
  ASSERT_EQ(file.size(), 1024u + 512u);
  EXPECT_EQ(static_cast<unsigned char>(file[1024]), 0x21);
  EXPECT_EQ(static_cast<unsigned char>(file[1024 + 511]), 0xF0);
}

class Glyphs : public testing::Test {
 protected:
  void SetUp() override { engine = test::open_engine(dir, {}); }

  // What the fixture font holds at (x, y) of cell index, in palette p.
  static std::vector<std::uint8_t> expected_glyph(int index, int p) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < 42; ++y) {
      for (int x = 0; x < 36; ++x) {
        const int v = (x + 2 * y + index) % 16;
        out.insert(out.end(), {static_cast<std::uint8_t>(16 * p + v), static_cast<std::uint8_t>(100 + v),
                               static_cast<std::uint8_t>(200 - v), picture_alpha(static_cast<std::uint8_t>(17 * v))});
      }
    }
    return out;
  }

  test::TempDir dir{"glyphs"};
  std::unique_ptr<Graphics> engine;
};

TEST_F(Glyphs, CutFromTheirCellsInEachPalette) {
  struct Case {
    int font;
    int palette;
    std::int64_t code;
    int index;
    int palette_used;
  };
  const Case cases[] = {
      {0, 0, 0x8140, 0, 0}, {0, 1, 0x8141, 1, 1},  {0, 2, 0x817E, 62, 2}, {1, 3, 0x8180, 63, 3},
      {0, 5, 0x8240, 188, 1}, {0, -1, 0x41, 1, 3}, {0, 0, 0x889F, 1410, 0},
  };
  for (const Case& c : cases) {
    const Picture glyph = engine->glyph_picture(c.font, c.palette, c.code);
    ASSERT_TRUE(glyph) << std::hex << c.code;
    EXPECT_EQ(glyph->width, 36);
    EXPECT_EQ(glyph->height, 42);
    EXPECT_EQ(glyph->kind, 0);
    EXPECT_TRUE(glyph->pixels == expected_glyph(c.index, c.palette_used))
        << "font " << c.font << " palette " << c.palette << " code " << std::hex << c.code;
  }
}

TEST_F(Glyphs, CachedUnderTheReducedPalette) {
  const Picture three = engine->glyph_picture(0, 3, 0x8140);
  EXPECT_EQ(engine->glyph_picture(0, -1, 0x8140), three);
  EXPECT_EQ(engine->cache.at("glyph#0#3#33088"), three);
  EXPECT_FALSE(engine->cache.contains("glyph#0#-1#33088"));
}

TEST_F(Glyphs, CellsPastTheTextureAreEmptyAndCached) {
  // Font 1 is one row short of cell row 50.
  EXPECT_TRUE(engine->glyph_picture(0, 0, 0x889F));
  EXPECT_FALSE(engine->glyph_picture(1, 0, 0x889F));
  EXPECT_FALSE(engine->glyph_picture(0, 0, 0xE040));
  for (std::int64_t code : {std::int64_t{0xFD40}, std::int64_t{0x18140}, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_FALSE(engine->glyph_picture(0, 0, code)) << code;
    const auto slot = engine->cache.find("glyph#0#0#" + std::to_string(code));
    ASSERT_NE(slot, engine->cache.end());
    EXPECT_FALSE(slot->second);
  }
}

// Codes whose lead is no Shift-JIS lead draw the cell of their trail in row part 0.
TEST_F(Glyphs, CodesOutsideTheLeadRangesDrawTheirTrailsCell) {
  struct Case {
    std::int64_t code;
    int index;
  };
  const Case cases[] = {{0x8040, 0}, {0xA041, 1}, {0xDF7E, 62}, {0x0180, 63}, {-1, 0}, {-0x7EC0, 0}};
  for (const Case& c : cases) {
    const Picture glyph = engine->glyph_picture(0, 2, c.code);
    ASSERT_TRUE(glyph) << std::hex << c.code;
    EXPECT_TRUE(glyph->pixels == expected_glyph(c.index, 2)) << std::hex << c.code;
  }
}

TEST(GlyphFonts, AShortFontFileIsMissingAndLeftUnloaded) {
  FontRecord record;
  KSN_EXPECT_ERROR(load_font_record(record, Bytes(1023, '\0')), "font missing");
  EXPECT_FALSE(record.loaded);
  load_font_record(record, Bytes(1024 + 512 * 3 + 100, '\0'));
  EXPECT_TRUE(record.loaded);
  EXPECT_EQ(record.width, 1024);
  EXPECT_EQ(record.height, 3);
  EXPECT_FALSE(cut_glyph(record, 0, 0));  // 3 rows hold no cell
}

TEST(GlyphFonts, ShortFontStopsTheEngine) {
  test::TempDir dir("short_font");
  const std::string root = test::write_game_folder(
      dir,
      test::graph_archive({{std::string(test::font0_file), test::sample_font(42).file()},
                           {std::string(test::font1_file), Bytes(1000, '\0')}}),
      test::minimal_executable());
  KSN_EXPECT_ERROR(Graphics{root}, "font missing");
}

}  // namespace
}  // namespace ksn
