// The game-button table, the keyboard map with its fallbacks and duplicate rule, key caps, the
// controls options and the input-source record.

#include "input/controls.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "data/settings_store.hpp"
#include "input/gamepad.hpp"
#include "input/virtual_keys.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

// Key messages' key data: scan code in bits 16 to 23, extended-key flag in bit 24.
constexpr std::uint32_t left_shift_data = 0x2A << 16;
constexpr std::uint32_t right_shift_data = 0x36 << 16;
// Both Ctrl keys send scan code 0x1D and both Alt keys 0x38, so bit 24 alone tells right from left
// there. The two Shift keys need no flag because their scan codes differ, 0x2A against 0x36.
constexpr std::uint32_t left_ctrl_data = 0x1D << 16;
constexpr std::uint32_t right_ctrl_data = (0x1D << 16) | (1u << 24);
constexpr std::uint32_t left_alt_data = 0x38 << 16;
constexpr std::uint32_t right_alt_data = (0x38 << 16) | (1u << 24);

// Loads the key map from the given settings and restores the defaults afterwards.
class KeyMapTest : public testing::Test {
 protected:
  // Settings absent from the map read as empty strings, which stand for unset. The lambda borrows
  // the parameter by reference and is valid only until load returns, so load_key_map has to finish
  // with it during the call.
  void load(std::map<std::string, std::string> settings) {
    load_key_map([&](const std::string& key) {
      const auto found = settings.find(key);
      return found == settings.end() ? std::string() : found->second;
    });
  }
  // The key map outlives the fixture object, so a layout left behind here would change what later
  // tests read.
  void TearDown() override { load({}); }
};

TEST_F(KeyMapTest, TableRowsAndDefaultKeys) {
  const auto table = game_button_table();
  // A fatal check, because the loop below indexes expected with the table's own size and a longer
  // table would run past the array.
  ASSERT_EQ(table.size(), 14u);
  struct Row {
    std::uint32_t bit;
    const char* name;
    int key;
  };
  const Row expected[] = {
      {0x1000, "up", 38},     {0x4000, "down", 40},  {0x8000, "left", 37},  {0x2000, "right", 39},
      {0x20, "confirm", 'Z'}, {0x40, "cancel", 'X'}, {0x80, "square", 'A'}, {0x10, "triangle", 'S'},
      {0x4, "l", 'Q'},        {0x8, "r", 'W'},       {0x1, "l2", 'E'},      {0x2, "r2", 'R'},
      {0x800, "start", 13},   {0x100, "select", 8},
  };
  std::uint32_t all = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(table[i].bit, expected[i].bit);
    EXPECT_STREQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].default_key, expected[i].key);
    all |= table[i].bit;
  }
  // Fourteen of the sixteen low bits, with 0x200 and 0x400 left out. As there are 14 rows, this
  // total also proves that no two of them share a bit.
  EXPECT_EQ(all, 0xF9FFu);
  EXPECT_STREQ(table[4].label, "Confirm (circle)");

  // With nothing set, each button sits on its default key, and the lookup has to agree in both
  // directions: key to bits and bit to key.
  load({});
  for (const Row& row : expected) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bits_for_key(row.key), row.bit);
    EXPECT_EQ(key_for_button(row.bit), row.key);
  }
  EXPECT_EQ(bits_for_key(vk::enter), GameButton::start);
  EXPECT_EQ(bits_for_key(vk::backspace), GameButton::select);
  EXPECT_EQ(key_for_button(0x200), 0);  // not one of the 14 bits
  // The lookup wants exactly one button bit; a combination names no single key and gives 0, just
  // like an unknown bit.
  EXPECT_EQ(key_for_button(GameButton::up | GameButton::down), 0);
}

TEST_F(KeyMapTest, UnusableValuesFallBackToTheDefaultKey) {
  struct Case {
    const char* value;
    int key;
  };
  // Usable values run from 1 to 255 without the reserved keys, so 0, 256, 27, 119 and 122 give the
  // up arrow back while 1, 123 and 255 are kept. Leading white space and a plus sign are accepted
  // and text after the digits is ignored, so "90abc" reads as 90, which is Z. A number too large
  // to hold counts as unusable.
  const Case cases[] = {
      {"27", vk::up}, {"119", vk::up}, {"122", vk::up}, {"0", vk::up},   {"300", vk::up},
      {"-5", vk::up}, {"abc", vk::up}, {"", vk::up},    {"256", vk::up}, {"99999999999999999999", vk::up},
      {"90abc", 'Z'}, {"  +72", 72},   {"\t255", 255},  {"1", 1},        {"123", 123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("key_up=") + c.value);
    // Confirm moves to 77, the M key, so that it is not also on Z when up is read as 90.
    load({{"key_up", c.value}, {"key_confirm", "77"}});
    EXPECT_EQ(key_for_button(GameButton::up), c.key);
  }
}

// Buttons are settled in table order. A configured key that an earlier button already holds is
// dropped for the button's own default, and that default is then taken without a second duplicate
// check, which is how two buttons can end up on one key.
TEST_F(KeyMapTest, DuplicatesCascadeToDefaults) {
  // Confirm on the up arrow, which up already holds: confirm gets its default Z.
  load({{"key_confirm", "38"}});
  EXPECT_EQ(key_for_button(GameButton::confirm), 'Z');
  EXPECT_EQ(bits_for_key(vk::up), GameButton::up);

  // Up on Z with confirm unset: confirm's default equals an earlier entry and stays, so Z presses
  // both.
  load({{"key_up", "90"}});
  EXPECT_EQ(key_for_button(GameButton::up), 'Z');
  EXPECT_EQ(key_for_button(GameButton::confirm), 'Z');
  EXPECT_EQ(bits_for_key('Z'), GameButton::up | GameButton::confirm);
  // No button inherits the arrow that up has left, so it presses nothing.
  EXPECT_EQ(bits_for_key(vk::up), 0u);

  // Cancel on confirm's P falls back to its default X; square, set to X, then meets cancel's X and
  // falls back to its own default A.
  load({{"key_confirm", "80"}, {"key_cancel", "80"}, {"key_square", "88"}});
  EXPECT_EQ(key_for_button(GameButton::confirm), 'P');
  EXPECT_EQ(key_for_button(GameButton::cancel), 'X');
  EXPECT_EQ(key_for_button(GameButton::square), 'A');

  // Square on L's default Q, and L on Q as well: L falls back to its default, Q again, so both
  // sit on Q and Q presses both.
  load({{"key_square", "81"}, {"key_l", "81"}});
  EXPECT_EQ(key_for_button(GameButton::square), 'Q');
  EXPECT_EQ(key_for_button(GameButton::l), 'Q');
  EXPECT_EQ(bits_for_key('Q'), GameButton::square | GameButton::l);
}

// Escape is 27 and F8 to F11 are 119 to 122. Walking all 256 codes also catches a key that becomes
// reserved by mistake, which would silently send a user's setting back to its default.
TEST_F(KeyMapTest, ReservedKeys) {
  for (int key = 0; key < 256; ++key) {
    const bool reserved = key == 27 || (key >= 119 && key <= 122);
    EXPECT_EQ(is_reserved_key(key), reserved) << key;
  }
}

// 160 is left Shift and 16 the generic Shift code. Looking up the generic code also reaches
// buttons on a sided code, but the reverse does not hold.
TEST_F(KeyMapTest, GenericModifierReachesASideMappedButton) {
  load({{"key_l", "160"}});
  EXPECT_EQ(bits_for_key(vk::left_shift), GameButton::l);
  EXPECT_EQ(bits_for_key(vk::shift), GameButton::l);

  // A button on the generic code answers that code only.
  load({{"key_l", "16"}});
  EXPECT_EQ(bits_for_key(vk::shift), GameButton::l);
  EXPECT_EQ(bits_for_key(vk::left_shift), 0u);
  EXPECT_EQ(bits_for_key(vk::right_shift), 0u);
  // The key data names right Shift, which has no button of its own, yet L still answers because it
  // sits on the generic code.
  EXPECT_EQ(bits_for_key_message(vk::shift, right_shift_data), GameButton::l);
}

TEST_F(KeyMapTest, KeyMessagesTellLeftAndRightModifiersApart) {
  // Before, a key message for the generic code pressed the buttons of both sides.
  load({{"key_l", "160"},
        {"key_r", "161"},
        {"key_l2", "162"},
        {"key_r2", "163"},
        {"key_square", "164"},
        {"key_triangle", "165"}});
  EXPECT_EQ(bits_for_key(vk::shift), GameButton::l | GameButton::r);  // no side known
  struct Case {
    int key;
    std::uint32_t data;
    std::uint32_t bits;
  };
  // The last two rows mark the limits of the side lookup. Z ignores the right Ctrl key data, and a
  // code that already names its side keeps it, so left Shift with right Shift data still gives L.
  const Case cases[] = {
      {vk::shift, left_shift_data, GameButton::l},   {vk::shift, right_shift_data, GameButton::r},
      {vk::control, left_ctrl_data, GameButton::l2}, {vk::control, right_ctrl_data, GameButton::r2},
      {vk::alt, left_alt_data, GameButton::square},  {vk::alt, right_alt_data, GameButton::triangle},
      {'Z', right_ctrl_data, GameButton::confirm},   {vk::left_shift, right_shift_data, GameButton::l},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " data " << std::hex << c.data);
    EXPECT_EQ(bits_for_key_message(c.key, c.data), c.bits);
  }

  // Only one side mapped: the other side presses nothing.
  load({{"key_r", "161"}});
  EXPECT_EQ(bits_for_key_message(vk::shift, left_shift_data), 0u);
  EXPECT_EQ(bits_for_key_message(vk::shift, right_shift_data), GameButton::r);
}

TEST(KeyCaps, LabelsAndSymbols) {
  struct Case {
    int key;
    const char* label;
    const char* symbol;
  };
  // A cap fills either the label or the symbol, and the other stays empty. The rows take both ends
  // of the digits (48 to 57), letters (65 to 90), N keys (96 to 105) and F keys (112 to 135); 47,
  // 91 and 136 lie just outside such a range and get the question mark.
  const Case cases[] = {
      {8, "", "backspace"}, {9, "", "tab"},    {13, "", "enter"}, {16, "", "shift"}, {161, "", "shift"},
      {17, "Ctrl", ""},     {163, "Ctrl", ""}, {18, "Alt", ""},   {164, "Alt", ""},  {32, "", "space"},
      {33, "PgUp", ""},     {34, "PgDn", ""},  {35, "End", ""},   {36, "Home", ""},  {37, "", "left"},
      {38, "", "up"},       {39, "", "right"}, {40, "", "down"},  {45, "Ins", ""},   {46, "Del", ""},
      {48, "0", ""},        {57, "9", ""},     {65, "A", ""},     {90, "Z", ""},     {96, "N0", ""},
      {105, "N9", ""},      {112, "F1", ""},   {135, "F24", ""},  {186, ";", ""},    {192, "`", ""},
      {219, "[", ""},       {220, "\\", ""},   {222, "'", ""},    {107, "?", ""},    {0, "?", ""},
      {47, "?", ""},        {91, "?", ""},     {136, "?", ""},    {255, "?", ""},    {-1, "?", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const KeyCap cap = key_cap_info(c.key);
    EXPECT_EQ(cap.label, c.label);
    EXPECT_EQ(cap.symbol, c.symbol);
  }
  // The display name spells out keys whose cap is only a symbol, so 13 has an empty label but
  // reads "Enter" here. It does not tell sides apart: 160 is plain "Shift".
  EXPECT_EQ(key_display_name(13), "Enter");
  EXPECT_EQ(key_display_name(38), "Up arrow");
  EXPECT_EQ(key_display_name(160), "Shift");
  EXPECT_EQ(key_display_name(17), "Ctrl");
  EXPECT_EQ(key_display_name(107), "?");

  // There is no fixture here to reset the key map, so the test loads the defaults itself before
  // asking for button caps.
  load_key_map([](const std::string&) { return std::string(); });
  EXPECT_EQ(button_key_cap(GameButton::start).symbol, "enter");
  EXPECT_EQ(button_key_cap(GameButton::square).label, "A");
  // An unknown button gives a wholly empty cap, unlike an unknown key, which gives a question
  // mark.
  const KeyCap none = button_key_cap(0x400);
  EXPECT_TRUE(none.label.empty() && none.symbol.empty());
}

TEST(ControlsOptionsRead, ValuesAreComparedExactly) {
  struct Case {
    const char* confirm;
    const char* fallback;
    const char* glyphs;
    ControlsOptions expected;
  };
  // The strings come in the order confirm, fallback, glyphs, but the expected record starts with
  // fallback, then confirm, then glyphs. In the second row "xbox" therefore gives the leading 1,
  // "south" the 0 after it and "keyboard" the last 0. Text that matches no value exactly, such as
  // "South", leaves 2 for the fallback and -1, automatic, for the others.
  const Case cases[] = {
      {"", "", "", {2, -1, -1}},
      {"south", "xbox", "keyboard", {1, 0, 0}},
      {"east", "playstation", "xbox", {2, 1, 1}},
      {"South", "Xbox", "playstation", {2, -1, 2}},
      {"auto", "anything", "PlayStation", {2, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.confirm << "/" << c.fallback << "/" << c.glyphs);
    std::vector<std::string> asked;
    const ControlsOptions read = read_controls_options([&](const char* key) {
      asked.emplace_back(key);
      const std::string name(key);
      return std::string(name == "confirm" ? c.confirm : name == "fallback" ? c.fallback : c.glyphs);
    });
    // The getter above answers an unexpected name with the glyphs value, so the names asked for
    // are checked too: each one once, in this order.
    EXPECT_EQ(asked, (std::vector<std::string>{"confirm", "fallback", "glyphs"}));
    EXPECT_EQ(read.fallback, c.expected.fallback);
    EXPECT_EQ(read.confirm, c.expected.confirm);
    EXPECT_EQ(read.glyphs, c.expected.glyphs);
  }
}

TEST(InputSource, SwitchesBetweenKeyboardAndPadsAndShowsForcedGlyphs) {
  // The options and the source are shared by the whole process, so the test sets both before it
  // starts and puts them back at the end.
  set_controls_options({});
  use_keyboard_source();
  EXPECT_EQ(input_source_name(), "keyboard");
  EXPECT_EQ(current_glyph_family(), PadFamily::keyboard);

  use_pad_source(PadFamily::xbox, "Xbox One Controller");
  EXPECT_EQ(input_source_name(), "Xbox One Controller (xbox)");
  EXPECT_EQ(current_glyph_family(), PadFamily::xbox);
  use_pad_source(PadFamily::playstation, "gamepad");
  EXPECT_EQ(input_source_name(), "gamepad (playstation)");

  use_keyboard_source();
  EXPECT_EQ(input_source_name(), "keyboard");
  EXPECT_EQ(current_glyph_family(), PadFamily::keyboard);

  // The third field forces the glyph family. It changes what is shown, not the source, so the name
  // stays "keyboard" and only gains the forced mark.
  set_controls_options({PadFamily::playstation, -1, PadFamily::xbox});
  EXPECT_EQ(input_source_name(), "keyboard [forced]");
  EXPECT_EQ(current_glyph_family(), PadFamily::xbox);
  use_pad_source(PadFamily::playstation, "pad");
  EXPECT_EQ(current_glyph_family(), PadFamily::xbox);
  set_controls_options({});
  // The pad took the source while the glyphs were forced, so lifting the override brings out its
  // PlayStation family rather than the earlier keyboard.
  EXPECT_EQ(current_glyph_family(), PadFamily::playstation);
  use_keyboard_source();
}

// The slots that on_setting_changed runs read the settings file alone: an environment override of
// the controls options counts only at the game's start.
TEST(SettingChangeReload, ReadsTheFileWithoutEnvironmentOverrides) {
  const test::TempDir dir("controls");
  // Declared after dir, so it is destroyed before the directory it points to.
  const test::ScopedEnv appdata("APPDATA", dir.text());
  const test::ScopedEnv confirm_env("KSN_CONFIRM", "east");
  SettingChangeHooks hooks;
  hooks.reload_controls_options = reload_controls_options;
  hooks.reload_key_map = reload_key_map;
  hooks.reload_pad_map = reload_pad_map;
  // A changed setting reaches the three reload functions through these slots, so they have to be
  // in place before the first on_setting_changed call.
  set_setting_change_hooks(hooks);

  // The start-up reader sees the environment's "east" as 1. The change to "south" below must give
  // 0, which it could not if the reload looked at the variable as well.
  EXPECT_EQ(read_controls_options(controls_option).confirm, 1);
  on_setting_changed("confirm", "south");
  EXPECT_EQ(pad_options().confirm, 0);
  on_setting_changed("key_start", "32");
  EXPECT_EQ(key_for_button(GameButton::start), vk::space);
  // An empty value clears the setting, so start returns to its default Enter.
  on_setting_changed("key_start", "");
  EXPECT_EQ(key_for_button(GameButton::start), vk::enter);
  on_setting_changed("pad_cancel", "north");
  // Entry 5 is cancel's row in the game-button table and 3 is north's row in the pad-button table;
  // -1 further down means no entry.
  EXPECT_EQ(pad_map_entry(5), 3);
  // Reloading the pad map leaves the controls options alone: confirm is still 0 and not the
  // environment's 1.
  EXPECT_EQ(pad_options().confirm, 0);
  on_setting_changed("pad_cancel", "");
  EXPECT_EQ(pad_map_entry(5), -1);

  set_setting_change_hooks({});
  set_controls_options({});
}

}  // namespace
}  // namespace ksn
