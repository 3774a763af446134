// Options-menu labels in the game's Shift-JIS with full-width Latin letters.

#include "data/options_menu_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "data/settings_table.hpp"
#include "support/setting_hooks.hpp"

namespace ksn {
namespace {

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class OptionsMenu : public testing::Test {
 protected:
  void TearDown() override { set_options_menu_style(false, 18); }
  test::MapSettingHooks hooks_;
};

// Declared first so that it also holds when all tests share one process.
TEST_F(OptionsMenu, StartsEnglishWithPitch18) {
  EXPECT_EQ(options_menu_pitch(), 18);
  const Bytes title = options_menu_title();
  ASSERT_EQ(title.size(), 24u);
  EXPECT_EQ(hex(title.substr(0, 10)), "82 6F 82 8F 82 92 82 94 81 40");
}

TEST_F(OptionsMenu, FullWidthTable) {
  struct Case {
    std::string text;
    const char* sjis;
  };
  const Case cases[] = {
      {"abc", "82 81 82 82 82 83"},
      {"A1%", "82 60 82 50 81 93"},
      {"Zz9", "82 79 82 9A 82 58"},
      {".,:/-()+!?&'", "81 44 81 43 81 46 81 5E 81 7C 81 69 81 6A 81 7B 81 49 81 48 81 95 81 66"},
      // Everything else, control bytes, NUL and bytes above 0x7F included, is the full-width space.
      {std::string("# \0\x7F\x80\xFF", 6), "81 40 81 40 81 40 81 40 81 40 81 40"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(ascii_to_fullwidth(c.text)), c.sjis) << c.text;
}

TEST_F(OptionsMenu, JapaneseTextKeepsAsciiInFullWidth) {
  EXPECT_EQ(hex(utf8_to_sjis("1倍")), "82 50 94 7B");
  EXPECT_EQ(hex(utf8_to_sjis("オフ")), "83 49 83 74");
  EXPECT_EQ(hex(utf8_to_sjis("収(x)")), "8E FB 81 69 82 98 81 6A");
}

TEST_F(OptionsMenu, LabelsFollowTheStyle) {
  const int brightness = 8, fps = 10, render = 1;
  ASSERT_EQ(setting_rows()[brightness].key, "brightness");
  ASSERT_EQ(setting_rows()[fps].key, "fps");
  ASSERT_EQ(setting_rows()[render].key, "render");

  EXPECT_EQ(hex(setting_value_text(fps)), hex(ascii_to_fullwidth("Off")));
  EXPECT_EQ(hex(tab_title(1)), hex(ascii_to_fullwidth("Controls")));

  set_options_menu_style(true, 22);
  EXPECT_EQ(options_menu_pitch(), 22);
  // brightness has no Japanese value labels, so its English one is shown, in full width.
  EXPECT_EQ(hex(setting_value_text(brightness)), "82 50 82 4F 82 4F 81 93");
  EXPECT_EQ(hex(setting_value_text(fps)), "83 49 83 74");
  hooks_.values["render"] = "2";
  EXPECT_EQ(hex(setting_value_text(render)), "82 51 94 7B");
  EXPECT_EQ(hex(setting_label(brightness)), hex(utf8_to_sjis("明るさ")));
  EXPECT_EQ(hex(tab_title(1)), hex(utf8_to_sjis("操作")));
  // Without a Japanese text the English one is used even in Japanese menus.
  EXPECT_EQ(hex(menu_text("OK", std::nullopt)), "82 6E 82 6A");
}

TEST_F(OptionsMenu, IndicesOutsideTheTableGiveNothing) {
  for (const int index : {-1, 15, 1 << 30}) {
    EXPECT_TRUE(setting_label(index).empty());
    EXPECT_TRUE(setting_value_text(index).empty());
  }
  EXPECT_TRUE(tab_title(-1).empty());
  EXPECT_TRUE(tab_title(3).empty());
}

}  // namespace
}  // namespace ksn
