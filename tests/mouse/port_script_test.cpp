// The program's own script classes as the build assembles them into port/script: the menu driver
// moves a command menu, a choice grid and a topic list through the built PortMouse, and the cursor
// mirror reaches the paused menu method's own variable; the moves of the save slots, the name
// entry and the config dialog change the fields their drivers watch, and stay inside their lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "built_port_records.hpp"
#include "menu_machine.hpp"
#include "vm/port_mouse_hook.hpp"
#include "vm/sources.hpp"

namespace ksn {
namespace {

// The fixture menus without their own PortMouse, and the program's classes from the build.
struct BuiltPortMachine : test::MenuMachine {
  BuiltPortMachine()
      : MenuMachine(test::MachineSetup{
            .classes = {fixture_menus()},
            .records = test::built_port_records({"PortMouse", "PortSettings", "PortMessage"})}) {}

  static std::string_view fixture_menus() {
    const std::string_view all = test::menu_fixture_classes;
    return all.substr(0, all.find("class PortMouse"));
  }
};

TEST(BuiltPortMouse, MovesTheGamesMenusAndMirrorsTheCommandCursor) {
  BuiltPortMachine b;
  VM& vm = b.vm;
  const auto obj = [&](std::string_view c) { return vm.make_object(vm.find_class(c)); };
  const auto set = [](const Value& o, std::string_view f, Value v) { *ivar_by_name(o, f) = std::move(v); };
  MenuMouse driver;
  mirror_cursor_hook = [&driver](VM& v, const Value& value) { driver.mirror_cursor(v, value); };
  const auto run = [&](Thread* t) {
    vm.current_thread = t;
    vm.send(t, t->receiver, t->selector, t->args);
    t->finished = true;
  };

  // Command menu: PortMouse.select moves curY and nextCurY, and mirror sets MainMenu's choice.
  Value menu = obj("CommandMenu");
  set(menu, "nofCom", make_integer(3));
  set(menu, "curY", make_integer(0));
  set(menu, "nextCurY", make_integer(0));
  set(menu, "available", make_bool(true));
  Value owner = obj("MainMenu");
  set(owner, "menu", menu);
  Thread* paused = vm.spawn(Value{}, "paused", {}, "menu");
  paused->stack = {owner};
  for (auto& [k, e] : vm.find_class("MainMenu")->instance_methods) paused->frames.push_back({e.method.get(), 0, 0});
  MenuPointer wheel;
  wheel.wheel = -1;
  std::uint32_t bits = 0;
  ASSERT_TRUE(driver.drive_menu(vm, Scene{}, wheel, bits));
  ASSERT_EQ(vm.run_list.back()->selector, "select");
  run(vm.run_list.back());
  EXPECT_EQ(field_int(menu, "curY", -1), 1);
  EXPECT_EQ(field_int(menu, "nextCurY", -1), 1);
  EXPECT_EQ(field_int(owner, "choice", -1), 1);
  paused->finished = true;

  // Choice grid: PortMouse.choice sets the column and row.
  Value sel = obj("Selector");
  Value spr = obj("Sprite");
  set(spr, "uid", make_integer(5));
  set(sel, "spr", spr);
  set(sel, "selX", make_integer(1));
  set(sel, "selY", make_integer(1));
  Thread* grid = vm.spawn(Value{}, "paused", {}, "menu");
  grid->stack = {sel};
  for (auto& [k, e] : vm.find_class("Selector")->instance_methods) {
    if (e.method->name == "waitSelect") grid->frames.push_back({e.method.get(), 0, 0});
  }
  Scene list;
  DrawItem item;
  item.owner = 5;
  item.src_w = item.src_h = 10;
  list.items.push_back(item);
  ASSERT_TRUE(driver.drive_menu(vm, list, wheel, bits));
  ASSERT_EQ(vm.run_list.back()->selector, "choice");
  run(vm.run_list.back());
  EXPECT_EQ(field_int(sel, "curX", -1), 0);
  EXPECT_EQ(field_int(sel, "curY", -1), 1);
  grid->finished = true;

  // Topics: PortMouse.topic sets wadai.
  Value window = obj("TopicWindow");
  set(window, "wicon", vm.make_array(vm.find_class("Array"), {obj("TopicIcon"), obj("TopicIcon")}));
  set(window, "wadai", make_integer(0));
  Thread* topics = vm.spawn(Value{}, "paused", {}, "menu");
  topics->stack = {obj("KaiwaMain"), window, make_integer(3)};
  for (auto& [k, e] : vm.find_class("KaiwaMain")->instance_methods) topics->frames.push_back({e.method.get(), 0, 0});
  ASSERT_TRUE(driver.drive_menu(vm, list, wheel, bits));
  ASSERT_EQ(vm.run_list.back()->selector, "topic");
  run(vm.run_list.back());
  EXPECT_EQ(field_int(window, "wadai", -1), 1);
  mirror_cursor_hook = nullptr;
}

TEST(BuiltPortMouse, LaterMenusMoveTheirWatchedFieldsAndStayInside) {
  BuiltPortMachine b;
  VM& vm = b.vm;
  const auto obj = [&](std::string_view c) { return vm.make_object(vm.find_class(c)); };
  const auto set = [](const Value& o, std::string_view f, std::int64_t v) { *ivar_by_name(o, f) = make_integer(v); };
  const auto get = [](const Value& o, std::string_view f) { return field_int(o, f, -999); };
  const auto run = [&](std::string_view method, std::vector<Value> args) {
    const Value mouse = obj("PortMouse");
    test::send_on_plain_thread(vm, mouse, method, std::move(args));
  };
  const auto i = [](std::int64_t v) { return make_integer(v); };

  Value slots = obj("ShioriList");
  struct Step {
    std::int64_t bottom, cur, step, expected;
  } const steps[] = {{5, 1, 1, 2}, {5, 2, 1, 2}, {5, 0, -1, 0}, {1, 1, 1, 1}, {1, 1, -1, 0}};
  for (const Step& s : steps) {
    set(slots, "listBtm", s.bottom);
    set(slots, "cur", s.cur);
    run("shioriStep", {slots, Value{}, Value{}, i(s.step)});
    EXPECT_EQ(get(slots, "cur"), s.expected) << s.bottom << " " << s.cur << " " << s.step;
  }
  run("shiori", {slots, Value{}, Value{}, i(2)});
  EXPECT_EQ(get(slots, "cur"), 2);

  Value entry = obj("NameEntry");
  Value menu = obj("CommandMenu");
  Value chars = obj("CharList");
  *ivar_by_name(entry, "menu") = menu;
  *ivar_by_name(chars, "curList") = vm.make_array(vm.find_class("Array"), std::vector<Value>(6));
  set(chars, "linePos", 0);
  run("cell", {chars, i(3), i(4)});
  run("category", {entry, i(2)});
  run("name", {entry, i(5)});
  run("scroll", {chars, i(-1)});
  EXPECT_EQ(get(chars, "linePos"), 0);  // never above the first line
  run("scroll", {chars, i(1)});
  EXPECT_EQ((std::vector<std::int64_t>{get(chars, "curX"), get(chars, "curY"), get(menu, "curY"), get(menu, "nextCurY"),
                                       get(entry, "curX"), get(chars, "linePos")}),
            (std::vector<std::int64_t>{3, 4, 2, 2, 5, 1}));

  Value dialog = obj("ConfigDialog");
  Value pages = obj("Collection");
  *ivar_by_name(pages, "anArray") = vm.make_array(vm.find_class("Array"), {obj("ConfigPage"), obj("ConfigPage")});
  set(pages, "tailIndex", 2);
  *ivar_by_name(dialog, "pageList") = pages;
  struct Turn {
    std::int64_t page, asked, expected;
  } const turns[] = {{0, 100, 1}, {1, 100, 1}, {0, -1, 0}, {1, -1, 0}, {0, 1, 1}, {0, 2, 0}, {1, 0, 0}};
  for (const bool as_array : {false, true}) {
    if (as_array) *ivar_by_name(dialog, "pageList") = field_value(pages, "anArray");
    for (const Turn& t : turns) {
      set(dialog, "page", t.page);
      set(dialog, "curY", 3);
      run("tab", {dialog, i(t.asked)});
      EXPECT_EQ(get(dialog, "page"), t.expected) << as_array << " " << t.page << " " << t.asked;
      EXPECT_EQ(get(dialog, "curY"), t.expected == t.page ? 3 : 0);
    }
  }
  for (const char* method : {"row", "step", "volume", "speed"}) {
    set(dialog, "curY", 0);
    std::vector<Value> args = {dialog, i(2)};
    if (std::string_view(method) != "row") args.push_back(i(1));
    run(method, args);
    EXPECT_EQ(get(dialog, "curY"), 2) << method;
  }
}

// The character grid scrolls between its first line and the place where its last line is on its
// last shown row, by as many rows as it shows (5, 7 or 10 by its kind of characters, 9 on the
// sub-page), whether its lines are an Array or a collection; a list shorter than its rows stays.
TEST(BuiltPortMouse, TheNameEntryScrollStopsAtBothEnds) {
  BuiltPortMachine b;
  struct Case {
    Value mode;
    bool sub_page;
    std::int64_t lines;
    bool collection;
    std::int64_t last;  // the highest first line the scroll reaches
  } const cases[] = {
      {make_integer(0), false, 7, false, 2}, {Value{}, false, 7, true, 2},        {make_integer(3), false, 8, false, 1},
      {make_integer(1), false, 12, true, 2}, {make_integer(0), true, 10, false, 1}, {make_integer(0), false, 2, false, 0},
      {make_integer(4), false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lines << " lines, " << (c.sub_page ? "sub-page" : "page"));
    Value chars = b.object("CharList");
    Value lines = b.array(std::vector<Value>(static_cast<std::size_t>(c.lines + 3)));
    if (c.collection) {
      Value all = b.object("Collection");
      b.set(all, "anArray", lines);
      b.set(all, "tailIndex", make_integer(c.lines));
      lines = all;
    } else {
      lines = b.array(std::vector<Value>(static_cast<std::size_t>(c.lines)));
    }
    b.set(chars, "curList", lines);
    b.set(chars, "mode", c.mode);
    b.set(chars, "subPage", make_bool(c.sub_page));
    b.set(chars, "linePos", make_integer(0));
    const auto scroll = [&](std::int64_t step) {
      test::send_on_plain_thread(b.vm, b.object("PortMouse"), "scroll", {chars, make_integer(step)});
      return b.get_int(chars, "linePos");
    };
    EXPECT_EQ(scroll(-1), 0);
    for (int i = 0; i < 5; ++i) scroll(1);
    EXPECT_EQ(b.get_int(chars, "linePos"), c.last);
    EXPECT_EQ(scroll(1), c.last);
    for (int i = 0; i < 5; ++i) scroll(-1);
    EXPECT_EQ(b.get_int(chars, "linePos"), 0);
  }
}

// A load screen of the built PortMouse: slots 40 apart below design y -80 (rows at -40, 0 and 40),
// more slots than the three rows shown (listBtm 5), the cursor on the first row, locals 2 and 3 of
// the menu frame handed on.
struct BuiltSlotScreen {
  BuiltPortMachine m;
  Value slots = m.object("ShioriList");
  MenuMouse driver;

  BuiltSlotScreen() {
    Value menu = m.object("LoadMenu");
    m.set(menu, "list", slots);
    m.set(slots, "listBtm", make_integer(5));
    m.set(slots, "cur", make_integer(0));
    m.set(slots, "baseY", make_integer(-80));
    m.set(slots, "pitch", make_integer(40));
    m.menu_thread({{"LoadMenu", "selectShiori"}}, menu, {Value{}, Value{}, make_integer(7), make_integer(8)});
  }
  // One tick with a wheel turn, the moves it started run: what it pressed, "u", "d" or "." for
  // nothing, and the cursor row after it.
  std::string turn(int wheel) {
    std::uint32_t bits = 0;
    EXPECT_TRUE(driver.drive_menu(m.vm, Scene{}, test::wheel_at(0, 0, wheel), bits));
    m.run_moves();
    const char press = bits == mouse_up_bits ? 'u' : bits == mouse_down_bits ? 'd' : bits == 0 ? '.' : '?';
    return std::string(1, press) + std::to_string(m.get_int(slots, "cur"));
  }
};

// The wheel steps the cursor through the shown rows, and on the edge row presses the list's own
// up or down, so the game scrolls the slots past its rows and draws them itself; the tick after a
// press is its release. With every slot shown there is nothing to scroll, and nothing is pressed.
TEST(BuiltPortMouse, TheWheelTakesTheSaveListPastItsShownRows) {
  BuiltSlotScreen s;
  std::vector<std::string> seen;
  for (const int wheel : {-1, -1, -1, -1, -1, 1, 1, 1, 1, 1, 2}) seen.push_back(s.turn(wheel));
  EXPECT_EQ(seen, (std::vector<std::string>{".1", ".2", "d2", ".2", "d2", ".2", ".1", ".0", "u0", ".0", "u0"}));

  BuiltSlotScreen few;
  few.m.set(few.slots, "listBtm", make_integer(2));
  std::vector<std::string> shown;
  for (const int wheel : {1, -1, -1, -1}) shown.push_back(few.turn(wheel));
  EXPECT_EQ(shown, (std::vector<std::string>{".0", ".1", ".2", ".2"}));
}

// The config dialog of the built PortMouse, with a plain row (posY 0, at y 12) and a volume slider
// (posY 20, at y 32) whose five notches are drawn at x 105 to 177, lit up to the slider's level. No
// item has a field for its level: the test stands in for the dialog's loop, taking a left or right
// press as a step of the slider's level (or of the plain row's value) and lighting the notches anew.
struct BuiltConfigScreen {
  BuiltPortMachine m;
  Value dialog = m.object("ConfigDialog");
  Value plain = m.object("ConfigItem"), volume = m.object("ConfigVolume");
  MenuMouse driver;
  int level = 2;
  int stepped = 0;  // the plain row's value

  BuiltConfigScreen() {
    m.set(dialog, "state", make_integer(3));
    m.set(dialog, "stateNext", make_integer(0));
    m.set(dialog, "page", make_integer(0));
    m.set(dialog, "curY", make_integer(2));
    m.set(plain, "posY", make_integer(0));
    m.set(volume, "posY", make_integer(20));
    std::vector<Value> notches;
    for (int k = 0; k < 5; ++k) notches.push_back(m.sprite(81 + k));
    m.set(volume, "value", m.array(notches));
    Value page = m.object("ConfigPage");
    m.set(page, "items", m.array({plain, volume}));
    m.set(dialog, "pageList", m.array({page}));
    m.menu_thread({{"ConfigMain", "scriptMain"}}, m.object("ConfigMain"), {dialog});
  }
  Scene drawn() const {
    Scene list;
    for (int k = 0; k < 5; ++k) {
      list.items.push_back(test::box(81 + k, 105 + 18.0 * k, 32, 4, 4));
      list.items.back().light_r = k < level ? 1.0 : 0.4;
    }
    return list;
  }
  // One tick: "<" or ">" for a left or right press (which the stand-in dialog then carries out on
  // the cursor's row), "." for nothing, "?" for anything else.
  char tick(const MenuPointer& p) {
    std::uint32_t bits = 0;
    EXPECT_TRUE(driver.drive_menu(m.vm, drawn(), p, bits));
    m.run_moves();
    const std::int64_t row = m.get_int(dialog, "curY");
    const int step = bits == mouse_right_bits ? 1 : bits == mouse_left_bits ? -1 : 0;
    if (row == 1) level = std::clamp(level + step, 0, 5);
    if (row == 0) stepped += step;
    return bits == 0 ? '.' : step > 0 ? '>' : step < 0 ? '<' : '?';
  }
  std::string ticks(const MenuPointer& p, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += tick(p);
    return out;
  }
};

// A click on the left or right part of a stepped value moves the cursor to its row and presses
// that side once, so the dialog steps the value itself.
TEST(BuiltPortMouse, AClickOnASteppedValueStepsIt) {
  struct Case {
    double x;
    const char* presses;
    int stepped;
  } const cases[] = {{100, ".<.....", -1}, {140, ".<.....", -1}, {141, ".>.....", 1}, {200, ".>.....", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    BuiltConfigScreen s;
    std::string seen(1, s.tick(test::click_at(c.x, 12)));
    EXPECT_EQ(s.m.get_int(s.dialog, "curY"), 0);
    seen += s.ticks(test::at(c.x, 12), 6);
    EXPECT_EQ(seen, c.presses);
    EXPECT_EQ(s.stepped, c.stepped);
  }
}

// A click on a slider's notch moves the cursor to the slider and presses towards that notch until
// the slider shows it, a press and its release then three idle ticks each, so that every press is
// drawn before the next is chosen; a drag retargets it, either way, and ends where it was let go.
TEST(BuiltPortMouse, ASliderIsSetByClickAndDragOnAnItemWithoutALevelField) {
  EXPECT_EQ(ivar_by_name(BuiltConfigScreen{}.volume, "level"), nullptr);

  BuiltConfigScreen click;
  std::string seen(1, click.tick(test::click_at(150, 32)));
  seen += click.ticks(test::at(150, 32), 14);
  EXPECT_EQ(seen, ".>....>........");
  EXPECT_EQ(click.level, 4);

  BuiltConfigScreen drag;
  std::string dragged(1, drag.tick(test::click_at(177, 32)));
  MenuPointer held = test::at(177, 32);
  held.down = true;
  dragged += drag.ticks(held, 6);
  held.x = 105;
  dragged += drag.ticks(held, 16);
  held.down = false;
  dragged += drag.ticks(held, 6);
  EXPECT_EQ(dragged, std::string(".") + ">....>" + ".<....<....<...." + "......");
  EXPECT_EQ(drag.level, 1);
}

// The built slider moves only the cursor: the item and its notch pictures stay as they were.
TEST(BuiltPortMouse, SliderMovesTouchNothingButTheCursor) {
  for (const char* method : {"volume", "speed"}) {
    BuiltConfigScreen s;
    const Value notches = s.m.get(s.volume, "value");
    test::send_on_plain_thread(s.m.vm, s.m.object("PortMouse"), method,
                               {s.dialog, make_integer(1), make_integer(4)});
    EXPECT_EQ(s.m.get_int(s.dialog, "curY"), 1) << method;
    EXPECT_TRUE(same_value(s.m.get(s.volume, "value"), notches)) << method;
    EXPECT_EQ(s.m.get_int(s.volume, "posY"), 20) << method;
  }
}

}  // namespace
}  // namespace ksn
