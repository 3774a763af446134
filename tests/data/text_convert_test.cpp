// Narrow text to UTF-16 and back: per character UTF-8 where valid, else the fallback code page.

#include "data/text_convert.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace ksn {
namespace {

std::vector<unsigned> units_of(const std::wstring& wide) {
  std::vector<unsigned> units;
  for (const wchar_t unit : wide) units.push_back(static_cast<unsigned>(unit));
  return units;
}

struct WideCase {
  const char* what;
  std::string text;
  unsigned code_page;
  std::vector<unsigned> units;
};

void PrintTo(const WideCase& c, std::ostream* out) { *out << c.what; }

class ToWide : public testing::TestWithParam<WideCase> {};

TEST_P(ToWide, ReadsEachCharacterOnItsOwn) {
  const WideCase& c = GetParam();
  EXPECT_EQ(units_of(to_wide(c.text, c.code_page)), c.units) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToWide,
    testing::Values(
        WideCase{"empty", "", code_page_latin, {}},
        WideCase{"ascii", "ab/c", code_page_latin, {'a', 'b', '/', 'c'}},
        WideCase{"utf-8 in any code page", "\xE3\x81\x82", code_page_latin, {0x3042}},
        WideCase{"lone byte in latin", "a\xFC" "b", code_page_latin, {'a', 0xFC, 'b'}},
        WideCase{"lone byte in utf-8", "a\xFC" "b", code_page_utf8, {'a', 0xFFFD, 'b'}},
        WideCase{"four bytes give a surrogate pair", "\xF0\x9F\x98\x80", code_page_latin, {0xD83D, 0xDE00}},
        // A sequence cut off by the end of the text is read byte by byte in the code page.
        WideCase{"cut-off sequence", "x\xE2\x82", code_page_latin, {'x', 0xE2, 0x201A}},
        // Well-formed in shape but not valid UTF-8: an overlong "/" and an encoded surrogate.
        WideCase{"overlong form", "\xC0\xAF", code_page_latin, {0xC0, 0xAF}},
        WideCase{"encoded surrogate", "\xED\xA0\x80", code_page_latin, {0xED, 0xA0, 0x20AC}},
        // Shift-JIS: a lead byte takes the byte after it; UTF-8 and Shift-JIS mixed in one name.
        WideCase{"shift-jis pair", "A\x83\x4C", code_page_shift_jis, {'A', 0x30AD}},
        WideCase{"utf-8 then shift-jis", "\xC3\xA9\x82\xA0", code_page_shift_jis, {0xE9, 0x3042}}));

TEST(ToUtf8, EncodesUnitsAndReplacesLoneSurrogates) {
  EXPECT_EQ(to_utf8(L""), "");
  EXPECT_EQ(to_utf8(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(to_utf8(std::wstring{L'a', wchar_t(0xD83D), L'b'}), "a\xEF\xBF\xBD" "b");
}

TEST(ToUtf8, ValidUtf8SurvivesTheRoundTrip) {
  for (const std::string text : {"plain", "C:/Usuarios/José/ゲーム データ", "\xF0\x9F\x98\x80 x", "\x7F"}) {
    EXPECT_EQ(to_utf8(to_wide(text)), text);
  }
}

TEST(CodePages, ShiftJisBothWays) {
  EXPECT_EQ(units_of(code_page_to_wide(code_page_shift_jis, "\x83\x49\x83\x74", false)),
            (std::vector<unsigned>{0x30AA, 0x30D5}));
  EXPECT_EQ(wide_to_code_page(code_page_shift_jis, L"\u30AA\u30D5"), "\x83\x49\x83\x74");
  EXPECT_TRUE(is_lead_byte(code_page_shift_jis, 0x82));
  EXPECT_FALSE(is_lead_byte(code_page_shift_jis, 'A'));
  EXPECT_FALSE(is_lead_byte(code_page_latin, 0x82));
}

TEST(CodePages, StrictUtf8RefusesBrokenInput) {
  EXPECT_TRUE(code_page_to_wide(code_page_utf8, "\xC0\xAF", true).empty());
  EXPECT_TRUE(code_page_to_wide(code_page_utf8, "\xF4\x90\x80\x80", true).empty());  // above U+10FFFF
  EXPECT_EQ(units_of(code_page_to_wide(code_page_utf8, "\xF4\x8F\xBF\xBF", true)),
            (std::vector<unsigned>{0xDBFF, 0xDFFF}));
}

// The program's own default: a byte that is not UTF-8 between letters is kept as one character of
// the ANSI code page (the replacement character where that code page is UTF-8).
TEST(ToWide, DefaultFallsBackToTheAnsiCodePage) {
  const std::wstring wide = to_wide("a\xFC" "b");
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[0], L'a');
  EXPECT_EQ(wide[2], L'b');
  if (ansi_code_page() == code_page_utf8) {
    EXPECT_EQ(static_cast<unsigned>(wide[1]), 0xFFFDu);
  } else if (ansi_code_page() == code_page_latin) {
    EXPECT_EQ(static_cast<unsigned>(wide[1]), 0xFCu);
  }
}

}  // namespace
}  // namespace ksn
