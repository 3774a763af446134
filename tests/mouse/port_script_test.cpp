// The program's own script classes as the build assembles them into port/script: the menu driver
// moves a command menu, a choice grid and a topic list through the built PortMouse, and the cursor
// mirror reaches the paused menu method's own variable; the moves of the save slots, the name
// entry and the config dialog change the fields their drivers watch, and stay inside their lists.

#include <gtest/gtest.h>

#include <limits>

#include "built_port_records.hpp"
#include "menu_machine.hpp"
#include "vm/port_mouse_hook.hpp"
#include "vm/sources.hpp"

namespace ksn {
namespace {

// The fixture menus without their own PortMouse, and the program's classes from the build.
struct BuiltPortMachine : test::ScriptMachine {
  BuiltPortMachine()
      : ScriptMachine({.classes = {fixture_menus()},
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

// A slider's notch reaches the item of its row on the page shown as its level, whichever way the
// dialog keeps its lists; a row or page outside them sets nothing, and the notch pictures stay.
TEST(BuiltPortMouse, ASliderNotchBecomesTheLevelOfItsRowsItem) {
  BuiltPortMachine b;
  VM& vm = b.vm;
  const auto obj = [&](std::string_view c) { return vm.make_object(vm.find_class(c)); };
  const auto array = [&](std::vector<Value> items) { return vm.make_array(vm.find_class("Array"), std::move(items)); };
  const auto i = [](std::int64_t v) { return make_integer(v); };
  struct Case {
    const char* method;
    bool collections;  // the lists as Collections (anArray, tailIndex) instead of Arrays
    std::int64_t page, row, notch;
    std::int64_t shown_level, other_level;  // -1: untouched
  } const cases[] = {
      {"volume", false, 0, 0, 4, 4, -1},  {"volume", true, 0, 1, 0, -1, 0},   {"speed", false, 0, 1, 3, -1, 3},
      {"volume", true, 0, 2, 5, -1, -1},  {"volume", false, 0, 3, 5, -1, -1}, {"volume", false, 0, -1, 5, -1, -1},
      {"volume", false, 1, 0, 2, -1, -1}, {"speed", true, 2, 0, 1, -1, -1},   {"volume", false, -1, 0, 1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.collections << " page " << c.page << " row " << c.row);
    Value volume = obj("ConfigVolume"), speed = obj("ConfigSpeed"), hidden = obj("ConfigVolume");
    const Value notches = array({obj("Sprite"), obj("Sprite")});
    for (const Value& item : {volume, speed, hidden}) *ivar_by_name(item, "value") = notches;
    // The third item lies past the collection's tail, so it is no row of the page.
    const auto list = [&](std::vector<Value> items, std::int64_t tail) {
      if (!c.collections) {
        items.resize(static_cast<std::size_t>(tail));
        return array(std::move(items));
      }
      Value collection = obj("Collection");
      *ivar_by_name(collection, "anArray") = array(std::move(items));
      *ivar_by_name(collection, "tailIndex") = make_integer(tail);
      return collection;
    };
    Value page = obj("ConfigPage");
    *ivar_by_name(page, "items") = list({volume, speed, hidden}, 2);
    Value dialog = obj("ConfigDialog");
    *ivar_by_name(dialog, "pageList") = list({page, obj("ConfigPage")}, 1);
    *ivar_by_name(dialog, "page") = i(c.page);
    test::send_on_plain_thread(vm, obj("PortMouse"), c.method, {dialog, i(c.row), i(c.notch)});
    EXPECT_EQ(field_int(dialog, "curY", -999), c.row);
    EXPECT_EQ(field_int(volume, "level", -1), c.shown_level);
    EXPECT_EQ(field_int(speed, "level", -1), c.other_level);
    EXPECT_EQ(field_int(hidden, "level", -1), -1);
    EXPECT_TRUE(field_value(volume, "value").is(ValueKind::Array));
  }
}

}  // namespace
}  // namespace ksn
