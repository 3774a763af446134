// System pictures from the executable's texture tables and system/sysgraph.tm2, in both builds:
// placeholder kinds whatever the load order, the fallbacks of the table walk, blank pictures and the
// engine table reads.

#include <gtest/gtest.h>

#include "graphics/graphics.hpp"
#include "support/engine_fixture.hpp"
#include "support/exe_tables_writer.hpp"
#include "support/scoped_env.hpp"

namespace ksn::test {
namespace {

constexpr std::uint32_t lists = 0x810DE600;
constexpr std::uint32_t strings = 0x810DF000;

Rgba panel_colour(int x) { return {static_cast<std::uint8_t>(60 + 5 * x), 140, 140, 255}; }

// Texture 5: 2 x 2 of four colours. Texture 6: a 15 x 9 panel whose red rises by 5 a column, with
// one light pixel at (7, 4). Texture 7: 3 x 2 in rows of 5 bytes, the last two of colour 9.
std::vector<SysgraphTexture> textures() {
  SysgraphTexture small{5, {{10, 20, 30, 255}, {40, 50, 60, 0}, {70, 80, 90, 64}, {1, 2, 3, 255}}, 2, 2, std::string("\x00\x01\x02\x03", 4)};
  SysgraphTexture panel{6, {}, 15, 9, {}};
  for (int x = 0; x < 15; ++x) panel.palette.push_back(panel_colour(x));
  panel.palette.push_back({200, 200, 200, 255});
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 15; ++x) panel.indices.push_back(static_cast<char>(x == 7 && y == 4 ? 15 : x));
  }
  SysgraphTexture strided{7, {}, 5, 2, std::string("\x00\x01\x02\x09\x09\x02\x01\x00\x09\x09", 10)};
  for (int i = 0; i < 10; ++i) strided.palette.push_back({static_cast<std::uint8_t>(i * 20), 0, 0, 255});
  return {small, panel, strided};
}

Bytes tables(bool second) {
  TableExecutable exe(second);
  exe.texture_record(3, 5);
  exe.texture_record(4, 6);
  exe.texture_record(5, 7);
  exe.texture_record(6, 900);  // not a texture number
  exe.texture_size(5, 2, 2, 2);
  exe.texture_size(6, 15, 9, 15);
  exe.texture_size(7, 3, 2, 5);
  exe.texture_list(15, lists, {exe.record(3)});                  // button, kind 1
  exe.texture_list(21, lists + 0x10, {exe.record(3), exe.record(3) + 4, exe.record(5), exe.record(6)});
  exe.texture_list(20, lists + 0x40, {exe.record(3), 0, 0, 0, 0, exe.record(4)});
  exe.texture_list(61, lists + 0x80, {exe.record(5), 0, 0, 0, 0, 0, 0, 0, 0, 0, exe.record(3)});  // kind 8 at sub 10
  exe.texture_list(22, 0, {});                                    // an unused index
  exe.put_u32(0x810ADEA4 + 52, 0xCAFEF00D);
  exe.put_u32(0x810ADC24, 0x01020304);
  exe.put_string(strings, "hello");
  return exe.build();
}

class SystemPictureTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::vector<ArchiveFile> files = with_fonts({{"system/sysgraph.tm2", sysgraph_file(textures())}});
    root_ = write_game_folder(dir_, graph_archive(files), tables(GetParam()));
    engine_ = std::make_unique<Graphics>(root_);
  }
  TempDir dir_;
  std::string root_;
  std::unique_ptr<Graphics> engine_;
};

TEST_P(SystemPictureTest, DecodesTheTextureWithPaletteAndPictureAlpha) {
  const Picture p = engine_->system_picture(21, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 2);
  EXPECT_EQ(p->height, 2);
  EXPECT_EQ(p->kind, 0);
  const std::vector<std::uint8_t> expected = {10, 20, 30, 128, 40, 50, 60, 0, 70, 80, 90, 32, 1, 2, 3, 128};
  EXPECT_EQ(p->pixels, expected);
  EXPECT_EQ(engine_->cache.count("sysgraph#5"), 1u);
}

TEST_P(SystemPictureTest, StrideWiderThanWidthUsesTheFirstBytesOfEachRow) {
  const Picture p = engine_->system_picture(21, 2);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->width, 3);
  const std::vector<std::uint8_t> reds = {0, 20, 40, 40, 20, 0};
  for (std::size_t i = 0; i < reds.size(); ++i) EXPECT_EQ(p->pixels[4 * i], reds[i]) << i;
}

// Every order of asking for a button picture and a plain picture of the same texture.
TEST_P(SystemPictureTest, PlaceholderKindWhateverTheLoadOrder) {
  for (const bool plain_first : {true, false}) {
    SetUp();
    if (plain_first) {
      EXPECT_EQ(engine_->system_picture(21, 0)->kind, 0);
    }
    const Picture button = engine_->system_picture(15, 0);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->kind, 1);
    EXPECT_EQ(engine_->system_picture(21, 0)->kind, 0);
    EXPECT_EQ(engine_->system_picture(15, 0), button);  // the copy kept under glyph#1
    EXPECT_EQ(engine_->cache.at("glyph#1"), button);
    EXPECT_EQ(engine_->cache.at("sysgraph#5")->pixels, button->pixels);
    EXPECT_EQ(engine_->system_picture(61, 10)->kind, 8);
    EXPECT_EQ(engine_->system_picture(61, 0)->kind, 0);
  }
}

TEST_P(SystemPictureTest, TableFallbacksAndMisses) {
  const Picture sub0 = engine_->system_picture(21, 0);
  EXPECT_EQ(engine_->system_picture(21, 300), sub0);  // sub above 255
  EXPECT_EQ(engine_->system_picture(21, 1), sub0);    // entry not a whole record from the start
  EXPECT_EQ(engine_->system_picture(21, -1), sub0);
  EXPECT_EQ(engine_->texture_number(21, 3), 0u);      // record holds 900
  EXPECT_FALSE(engine_->system_picture(21, 3));
  EXPECT_FALSE(engine_->system_picture(337, 0));
  EXPECT_FALSE(engine_->system_picture(-1, 0));
  EXPECT_FALSE(engine_->system_picture(22, 0));  // zero list pointer
  EXPECT_EQ(engine_->texture_number(20, 5), 6u);
}

TEST_P(SystemPictureTest, BlankPictureRepaintsTheLetteringFromThePanel) {
  const Picture blank = engine_->system_picture(20, 1005);
  ASSERT_TRUE(blank);
  EXPECT_EQ(engine_->cache.at("blank#20:5"), blank);
  // The light pixel and the 3 x 3 square around it take the panel's colours again, so the whole
  // picture is the plain panel.
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 15; ++x) {
      const std::uint8_t* p = &blank->pixels[(y * 15 + x) * 4];
      const Rgba c = panel_colour(x);
      EXPECT_EQ(p[0], c.r) << x << "," << y;
      EXPECT_EQ(p[1], c.g) << x << "," << y;
      EXPECT_EQ(p[3], 128);
    }
  }
  const Picture source = engine_->system_picture(20, 5);
  EXPECT_EQ(source->pixels[(4 * 15 + 7) * 4], 200);  // the source is left as it was

  const Picture twice = engine_->system_picture(20, 2005);
  ASSERT_TRUE(twice);
  EXPECT_EQ(engine_->cache.at("blank#20:1005"), twice);
  EXPECT_EQ(twice->pixels, blank->pixels);
}

TEST_P(SystemPictureTest, BlankCases) {
  EXPECT_EQ(engine_->blank_picture(21, 0)->pixels, engine_->system_picture(21, 0)->pixels);
  EXPECT_EQ(engine_->blank_picture(15, 0)->kind, 1);
  EXPECT_FALSE(engine_->blank_picture(22, 0));
  EXPECT_EQ(engine_->cache.count("blank#22:0"), 0u);
  // A chain of blankings far deeper than any table uses gives nothing at once.
  EXPECT_FALSE(engine_->system_picture(20, std::int64_t{1} << 60));
}

TEST_P(SystemPictureTest, EngineTableReads) {
  EXPECT_EQ(engine_->read_engine_u32(2667416 + 52), 0xCAFEF00Du);
  EXPECT_EQ(engine_->read_engine_u32(2667416 + 53), 0u);
  EXPECT_EQ(engine_->read_engine_u32(0x28AB98), 0x01020304u);
  EXPECT_EQ(engine_->read_engine_u32(0xFFFFFFFE), 0u);
  EXPECT_EQ(engine_->read_engine_string(strings), "hello");
  EXPECT_THROW(engine_->read_engine_string(0x10), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Builds, SystemPictureTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "second" : "first"; });

TEST(SystemPictureDump, WritesRgbaPngOfEachDecode) {
  TempDir dir;
  TempDir out;
  const ScopedEnv dump("KSN_DUMP_UI", out.text());
  std::vector<ArchiveFile> files = with_fonts({{"system/sysgraph.tm2", sysgraph_file(textures())}});
  Graphics engine(write_game_folder(dir, graph_archive(files), tables(false)));
  ASSERT_TRUE(engine.system_picture(21, 0));
  const Bytes png = read_file(out.path() / "ui_21_0.png");
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png[25], 6);  // colour type RGBA
}

TEST(SystemPictureMissing, NoSysgraphGivesNothingAndTriesAgain) {
  TempDir dir;
  Graphics engine(write_game_folder(dir, graph_archive(with_fonts({})), tables(false)));
  EXPECT_FALSE(engine.system_picture(21, 0));
  EXPECT_TRUE(engine.sysgraph.empty());
}

}  // namespace
}  // namespace ksn::test
