// The natives of the program's own classes as the options menu, the message box and the mouse
// support call them: the menu style learnt from the game's ConfigSwitch class, the settings rows,
// instance variables by name, the game's message texts and the mouse hook.

#include <gtest/gtest.h>

#include <limits>

#include "data/options_menu_text.hpp"
#include "port_machine.hpp"
#include "support/setting_hooks.hpp"
#include "vm/port_mouse_hook.hpp"

namespace ksn {
namespace {

using test::text_of;

// The game's menu code as it reaches the natives: every call goes through a script method.
constexpr std::string_view menu_classes = R"(
class PortSettings : Object
class PortMouse : Object
class Menu : Object
classmethod pitch
  push_const @PortSettings
  send pitch/0
  ret_top
classmethod title
  push_const @PortSettings
  send menuLabel/0
  ret_top
classmethod tabs
  push_const @PortSettings
  send tabs/0
  ret_top
classmethod tabRows(tab)
  push_const @PortSettings
  push_local tab
  send tabRows/1
  ret_top
classmethod tabRow(tab, column)
  push_const @PortSettings
  push_local tab
  push_local column
  send tabRow/2
  ret_top
classmethod label(row)
  push_const @PortSettings
  push_local row
  send label/1
  ret_top
classmethod text(row)
  push_const @PortSettings
  push_local row
  send text/1
  ret_top
classmethod step(row, n)
  push_const @PortSettings
  push_local row
  push_local n
  send step/2
  ret_top
classmethod reset(row)
  push_const @PortSettings
  push_local row
  send reset/1
  ret_top
classmethod field(object, name)
  push_const @PortSettings
  push_local object
  push_local name
  send field/2
  ret_top
classmethod setField(object, name, value)
  push_const @PortSettings
  push_local object
  push_local name
  push_local value
  send setField/3
  ret_top
classmethod mirror(value)
  push_const @PortMouse
  push_local value
  send mirror/1
  ret_top
)";

struct Menu {
  test::PortMachine m;

  explicit Menu(std::string_view more = {}) : m(Bytes(menu_classes) + Bytes(more)) {
    set_options_menu_style(false, 18);  // the style is the process's; each machine learns it anew
  }
  Value call(std::string_view selector, std::vector<Value> args = {}) { return m.call("Menu", selector, std::move(args)); }
  std::int64_t pitch() { return call("pitch").as_integer(); }
  // The title begins with "P" in full width (0x82 0x6F) in English, with katakana "po" (0x83 0x7C)
  // in Japanese.
  bool japanese() {
    const Bytes title = text_of(call("title"));
    EXPECT_GE(title.size(), 2u);
    return title.substr(0, 2) == "\x83\x7C";
  }
};

struct StyleCase {
  const char* name;
  const char* config_switch;  // the class's constant lines; null: no ConfigSwitch class
  bool japanese;
  int pitch;
};

TEST(PortSettings, MenuStyleFromConfigSwitch) {
  const StyleCase cases[] = {
      {"no class", nullptr, false, 18},
      {"ASCII texts", R"(const ["Yes", "No"])", false, 18},
      {"kanji", R"(const ["On", "\x90\xDD\x92\xE8"])", true, 18},
      {"kanji in a later list", R"(const ["a"] ["b", "\x8A\xBF"])", true, 18},
      {"hiragana only", R"(const ["\x82\xA0\x82\xA2"])", false, 18},
      {"kanji lead as the last byte", R"(const ["ab\x88"])", false, 18},
      {"kanji byte as a trail byte", R"(const ["\x81\x88"])", false, 18},
      {"0xFF lead", R"(const ["\xFF\x40"])", false, 18},
      {"one-byte text", R"(const ["\x90"])", false, 18},
      {"pitch 1.5", R"(const [0, [1.5], 3, 4, 5, 6])", false, 27},
      {"truncated", R"(const [0, [1.1], 3, 4, 5, 6])", false, 19},
      {"later pitch wins", R"(const [0, [1.5], 3, 4, 5, 6] [#x, [2.0, 0], 3, 4, 5, 6])", false, 36},
      {"five elements", R"(const [0, [1.5], 3, 4, 5])", false, 18},
      {"no float first", R"(const [0, [1, 1.5], 3, 4, 5, 6])", false, 18},
      {"empty inner list", R"(const [0, [], 3, 4, 5, 6])", false, 18},
      {"text list of six", R"(const ["a", [1.5], 3, 4, 5, 6])", false, 18},
      {"both", R"(const ["\x90\xDD"] [0, [0.5], 3, 4, 5, 6])", true, 9},
      // Before the fix a scale no int can hold was converted anyway, which is undefined.
      {"huge", R"(const [0, [1e30], 3, 4, 5, 6])", false, 18},
      {"nan", R"(const [0, [nan], 3, 4, 5, 6])", false, 18},
  };
  for (const StyleCase& c : cases) {
    Menu menu(c.config_switch ? Bytes("class ConfigSwitch : Object\n") + c.config_switch + "\n" : Bytes());
    EXPECT_EQ(menu.pitch(), c.pitch) << c.name;
    EXPECT_EQ(menu.japanese(), c.japanese) << c.name;
  }
}

TEST(PortSettings, StyleIsLearntOnce) {
  Menu menu;
  EXPECT_EQ(menu.pitch(), 18);
  // A ConfigSwitch that appears later is not looked at.
  test::add_assembled_sources(menu.m.vm, "class ConfigSwitch : Object\nconst [\"\\x90\\xDD\"] [0, [2.0], 3, 4, 5, 6]\n");
  EXPECT_EQ(menu.pitch(), 18);
  EXPECT_FALSE(menu.japanese());
}

TEST(PortSettings, RowsAndTabs) {
  test::MapSettingHooks settings;
  Menu menu;
  EXPECT_EQ(menu.call("tabs").as_integer(), 3);
  EXPECT_EQ(menu.call("tabRows", {make_integer(5)}).as_integer(), 0);
  EXPECT_EQ(menu.call("tabRows", {make_integer(1)}).as_integer(), 3);
  // Integers count by their low 32 bits.
  EXPECT_EQ(menu.call("tabRows", {make_integer((std::int64_t{1} << 32) + 1)}).as_integer(), 3);
  EXPECT_EQ(menu.call("tabRow", {make_integer(0), make_integer(0)}).as_integer(), 7);
  EXPECT_EQ(menu.call("tabRow", {make_integer(1), make_integer(3)}).as_integer(), -1);
  EXPECT_EQ(text_of(menu.call("label", {make_integer(-1)})), "");
  EXPECT_EQ(text_of(menu.call("label", {make_integer(0)})).substr(0, 2), "\x82\x68");  // full-width "I"

  // Row 3 (aspect) steps back from its first value to its last.
  EXPECT_TRUE(menu.call("step", {make_integer(3), make_integer(-1)}).is(ValueKind::Nil));
  EXPECT_EQ(settings.values["aspect"], "blur");
  EXPECT_EQ(text_of(menu.call("text", {make_integer(3)})).substr(0, 2), "\x82\x65");  // full-width "F"
  EXPECT_TRUE(menu.call("reset", {make_integer(8)}).is(ValueKind::Nil));
  EXPECT_EQ(settings.values["brightness"], "100");
  menu.call("reset", {make_integer(15)});
  menu.call("step", {make_integer(-1), make_integer(1)});
  EXPECT_EQ(settings.stores, 2);
}

TEST(PortSettings, JapaneseValueText) {
  test::MapSettingHooks settings;
  Menu menu("class ConfigSwitch : Object\nconst [\"\\x90\\xDD\"]\n");
  EXPECT_EQ(text_of(menu.call("text", {make_integer(10)})), "\x83\x49\x83\x74");  // fps off: "ofu"
  EXPECT_EQ(text_of(menu.call("text", {make_integer(8)})).substr(0, 2), "\x82\x50");  // "100%": full-width "1"
}

TEST(PortSettings, FieldsByName) {
  Menu menu(R"(
class Base : Object
ivars a b
class Derived : Base
ivar 2 c
)");
  const Value object = menu.m.instance("Derived");
  ObjObj* obj = object.as<ObjObj>();
  obj->ivars = {make_integer(10), make_integer(11), make_integer(12)};
  const auto field = [&](const Value& o, const Value& name) { return menu.call("field", {o, name}); };
  Value a = menu.m.vm.make_string("a");

  EXPECT_EQ(field(object, a).as_integer(), 10);  // declared in the superclass
  EXPECT_EQ(field(object, menu.m.vm.intern_symbol("c")).as_integer(), 12);
  EXPECT_TRUE(field(make_integer(1), a).is(ValueKind::Nil));
  EXPECT_TRUE(field(object, make_integer(0)).is(ValueKind::Nil));
  EXPECT_TRUE(field(object, menu.m.vm.make_string("nothing")).is(ValueKind::Nil));

  EXPECT_TRUE(menu.call("setField", {object, menu.m.vm.make_string("b"), make_integer(99)}).is(ValueKind::Nil));
  EXPECT_EQ(obj->ivars[1].as_integer(), 99);
  menu.call("setField", {object, menu.m.vm.make_string("nothing"), make_integer(7)});
  std::vector<std::int64_t> kept;
  for (const Value& v : obj->ivars) kept.push_back(v.as_integer());
  EXPECT_EQ(kept, (std::vector<std::int64_t>{10, 99, 12}));

  // A variable the object does not hold is no slot.
  obj->ivars.resize(1);
  EXPECT_TRUE(field(object, menu.m.vm.make_string("c")).is(ValueKind::Nil));
  menu.call("setField", {object, menu.m.vm.make_string("c"), make_integer(7)});
  EXPECT_EQ(obj->ivars.size(), 1u);
}

TEST(PortMouse, MirrorGoesToTheHook) {
  Menu menu;
  EXPECT_TRUE(menu.call("mirror", {make_integer(4)}).is(ValueKind::Nil));  // no mouse support yet
  std::vector<std::int64_t> mirrored;
  mirror_cursor_hook = [&mirrored](VM&, const Value& v) { mirrored.push_back(v.as_integer()); };
  EXPECT_TRUE(menu.call("mirror", {make_integer(5)}).is(ValueKind::Nil));
  mirror_cursor_hook = nullptr;
  EXPECT_EQ(mirrored, std::vector<std::int64_t>{5});
}

// The game's message list: the first list of Strings long enough whose entry at the index is a
// String.
TEST(PortMessage, FallbackTextsFromTheGamesList) {
  Bytes list_a = "const [";
  Bytes list_b = "const [";
  for (int i = 0; i < 20; ++i) {
    list_a += i == 15 ? Bytes("15 ") : "\"a" + std::to_string(i) + "\" ";
    list_b += "\"b" + std::to_string(i) + "\" ";
  }
  test::PortMachine m("class PortMessage : Object\nclass MemoryCard : Object\nconst [1, 2]\nconst [\"short\"]\n" + list_a +
                      "]\n" + list_b + "]\n");
  const auto fallback = [&](const Value& which) { return text_of(m.call("PortMessage", "fallback", {which})); };
  EXPECT_EQ(fallback(make_integer(1)), "b15");
  EXPECT_EQ(fallback(make_integer(2)), "a11");
  EXPECT_EQ(fallback(make_integer(3)), "a19");
  EXPECT_EQ(fallback(m.vm.make_string("x")), "a19");

  test::PortMachine bare("class PortMessage : Object\n");
  EXPECT_EQ(text_of(bare.call("PortMessage", "fallback", {make_integer(1)})), "");
}

}  // namespace
}  // namespace ksn
