// The program's PortHooks and PortMain as the build assembles them, spliced into a title menu
// shaped like the game's and run by the script scheduler tick by tick: the title gains the
// "Port options" entry, choosing it runs the options menu on the title's own thread, the pad steps
// the settings there, and the title goes on afterwards. The mouse chooses a title entry, turns the
// options' pages and steps their values through the menu driver and the built PortMouse.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "built_port_records.hpp"
#include "data/options_menu_text.hpp"
#include "data/settings_table.hpp"
#include "graphics/graphics.hpp"
#include "graphics/natives/install_graphics.hpp"
#include "mouse/menu_mouse.hpp"
#include "render/layout_ui.hpp"
#include "render/scene.hpp"
#include "support/fixture_game.hpp"
#include "support/scoped_env.hpp"
#include "support/script_machine.hpp"
#include "support/setting_hooks.hpp"
#include "support/temp_dir.hpp"
#include "support/title_menu_fixture.hpp"
#include "vm/port_mouse_hook.hpp"
#include "vm/sources.hpp"

namespace ksn {
namespace {

// Plain stand-ins for the engine's classes: a sprite keeps its place, the pad is the core one.
constexpr std::string_view engine_stand_ins = R"(
class ControlPad : Object
method pressed primitive 1

class Sprite : Object
ivars uid x y
method create(index, sub, layer)
  push_self
  send hashCode/0
  pop_ivar uid
  push_self
  ret_top
method move(x, y, easing, frames, part)
  push_local x
  pop_ivar x
  push_local y
  pop_ivar y
  push_self
  ret_top

class SystemStartup : Object
method run
  push_const @System
  push_const @MainMenu
  send new/0
  send scriptMain/0
  send print/1
  pop
  ret
)";

const std::vector<std::string_view> port_classes = {"PortMouse", "PortSettings", "PortMessage", "PortHooks",
                                                    "PortMain",  "PortDialog",   "PortPage",    "PortRow",
                                                    "PortSprite", "PortText",    "PortLine"};

// The title menu with the program's classes from the build; presses[tick] are the buttons held
// on that tick (the program's bits), and every tick calls each_tick after the input is read.
struct TitleRun {
  VM vm;
  std::map<std::int64_t, std::int32_t> presses;
  std::function<void(VM&)> each_tick;

  TitleRun() {
    test::add_assembled_sources(vm, test::builtin_class_sources);
    test::add_assembled_sources(vm, test::title_menu_classes);
    test::add_assembled_sources(vm, engine_stand_ins);
    for (const Bytes& record : test::built_port_records(port_classes)) test::add_class_record(vm, record);
    // Every class here counts as the game's, as the program loads them: the pad answers in the
    // game's layout.
    for (const auto& [name, source] : vm.sources) vm.game_classes.insert(name);
    install_core_natives(vm);
    // No graphics engine here: the options menu's pictures are made by natives that do nothing.
    for (const char* name : {"PortSprite", "PortText"}) {
      for (std::int32_t n = 0; n <= 10; ++n) bind_primitive(vm, name, n, default_primitive);
    }
    vm.budget = std::numeric_limits<std::int64_t>::max();
    vm.input_hook = [this] {
      const auto it = presses.find(vm.tick);
      return it == presses.end() ? 0 : it->second;
    };
    vm.tick_hook = [this](VM& v) {
      if (each_tick) each_tick(v);
    };
  }

  std::string run() {
    const Bytes fatal = vm.run();
    EXPECT_EQ(fatal, "");
    std::string log;
    for (const Bytes& line : vm.print_log) log += line + "\n";
    return log;
  }

  // The title menu's receiver, while its thread runs scriptMain among its top frames.
  Value title() {
    FrameMatch f;
    return find_frame(vm, "MainMenu", "scriptMain", f) && f.slot(0) ? *f.slot(0) : Value{};
  }
  // The options menu's dialog (local 0 of PortMain.scriptMain) while it is open.
  Value dialog() {
    FrameMatch f;
    return find_frame(vm, "PortMain", "scriptMain", f) && f.slot(1) ? *f.slot(1) : Value{};
  }
};

// The text of a label or a command as the table below writes it.
std::string text_of(const Value& v) {
  if (v.is(ValueKind::Symbol)) return "#" + v.as<SymObj>()->name;
  if (v.is(ValueKind::String)) return v.as<StrObj>()->text == options_menu_title() ? "<options>" : v.as<StrObj>()->text;
  if (v.is(ValueKind::Integer)) return std::to_string(v.as_integer());
  if (v.is(ValueKind::Array)) {
    std::string out = "[";
    for (const Value& item : v.as<ArrObj>()->items) out += (out.size() > 1 ? " " : "") + text_of(item);
    return out + "]";
  }
  return v.is(ValueKind::Nil) ? "nil" : "?";
}

TEST(PortHooks, MainItemsAddsTheEntryOnceAndKeepsItemsInStepWithTheCommands) {
  TitleRun t;
  VM& vm = t.vm;
  const auto symbols = [&](std::initializer_list<const char*> names) {
    std::vector<Value> items;
    for (const char* n : names) items.push_back(vm.intern_symbol(n));
    return vm.make_array(vm.find_class("Array"), items);
  };
  const auto labels = [&](std::initializer_list<const char*> names) {
    std::vector<Value> items;
    for (const char* n : names) items.push_back(vm.make_string(n));
    return vm.make_array(vm.find_class("Array"), items);
  };
  struct Case {
    const char* what;
    Value commands, items;
    const char* commands_after;
    const char* answer;
  } cases[] = {
      {"labels", symbols({"start", "save"}), labels({"Start", "Save"}), "[#start #save #portOptions]",
       "[Start Save <options>]"},
      {"a count", symbols({"start", "save"}), make_integer(2), "[#start #save #portOptions]", "3"},
      // The menu made again from commands that kept the entry: it is not added twice.
      {"made again", symbols({"start", "portOptions"}), labels({"Start"}), "[#start #portOptions]", "[Start <options>]"},
      {"items already cover the commands", symbols({"a", "portOptions"}), make_integer(2), "[#a #portOptions]", "2"},
      {"no commands", symbols({}), labels({}), "[#portOptions]", "[<options>]"},
      {"commands that are no Array", make_integer(4), labels({"A"}), "4", "[A]"},
      {"items of another kind", symbols({"a"}), Value{}, "[#a #portOptions]", "nil"},
  };
  for (Case& c : cases) {
    const Value answer = test::call_class_method(vm, "PortHooks", "mainItems", {c.commands, c.items});
    EXPECT_EQ(text_of(c.commands), c.commands_after) << c.what;
    EXPECT_EQ(text_of(answer), c.answer) << c.what;
  }
  // The game's own list of labels is left as it was; the menu gets a copy.
  const Value labels_in = labels({"Start", "Save"});
  test::call_class_method(vm, "PortHooks", "mainItems", {symbols({"start", "save"}), labels_in});
  EXPECT_EQ(text_of(labels_in), "[Start Save]");
  // mainMenu and mainSelect of commands other than the entry do nothing and answer nil.
  EXPECT_TRUE(test::call_class_method(vm, "PortHooks", "mainMenu", {Value{}}).is(ValueKind::Nil));
  EXPECT_TRUE(test::call_class_method(vm, "PortHooks", "mainSelect", {vm.intern_symbol("save"), Value{}}).is(ValueKind::Nil));
  // Without PortMain the entry opens nothing and the title goes on.
  vm.sources.erase("PortMain");
  EXPECT_TRUE(
      test::call_class_method(vm, "PortHooks", "mainSelect", {vm.intern_symbol("portOptions"), Value{}}).is(ValueKind::Nil));
  EXPECT_TRUE(vm.print_log.empty());
  // An options menu that fails ends with its error (the object) printed; the title's thread goes on.
  test::add_assembled_sources(vm, "class PortMain : Object\nmethod scriptMain\n  push_int 1\n  push_int 0\n  arith /\n  ret_top\n");
  EXPECT_TRUE(
      test::call_class_method(vm, "PortHooks", "mainSelect", {vm.intern_symbol("portOptions"), Value{}}).is(ValueKind::Nil));
  ASSERT_EQ(vm.print_log.size(), 1u);
  EXPECT_NE(vm.print_log.back().find("Error"), Bytes::npos) << vm.print_log.back();
}

constexpr std::int32_t up = 0x1000, down = 0x4000, left = 0x8000, right = 0x2000;
constexpr std::int32_t confirm = 0x20, cancel = 0x40, triangle = 0x10, page_on = 0x8;

TEST(PortHooks, TheTitleGainsPortOptionsWhichStepsTheSettingsAndReturns) {
  test::MapSettingHooks settings;
  TitleRun t;
  // Two downs reach the added entry; confirm opens the options menu.
  t.presses = {{3, down}, {5, down}, {7, confirm},
               // Window mode forward, then the next row (interface size) back from 100 wraps to 50,
               // then reset it again with triangle.
               {10, right}, {12, down}, {14, left}, {16, triangle},
               // The next page (controls): its first row (button pictures) forward.
               {18, page_on}, {20, right},
               // Up from the first row reaches the closing row, whose confirm closes the menu.
               {22, up}, {24, confirm},
               // Back on the title, still on the added entry: up to "save", chosen.
               {27, up}, {29, confirm}};
  std::map<std::int64_t, std::string> seen;
  t.each_tick = [&](VM& v) {
    const Value d = t.dialog();
    if (d.is(ValueKind::Object)) {
      seen[v.tick] = std::to_string(field_int(d, "page", -1)) + ":" + std::to_string(field_int(d, "curY", -1)) +
                     " state " + std::to_string(field_int(d, "state", -1));
    }
    if (v.tick == 6) {
      const Value menu = field_value(t.title(), "menu");
      EXPECT_EQ(field_int(menu, "nofCom", -1), 3);
      const std::vector<Value> commands = collection_values(field_value(t.title(), "menuCom"));
      ASSERT_EQ(commands.size(), 3u);
      ASSERT_TRUE(commands[2].is(ValueKind::Symbol));
      EXPECT_EQ(commands[2].as<SymObj>()->name, "portOptions");
      EXPECT_EQ(field_int(t.title(), "choice", -1), 2);
    }
  };
  EXPECT_EQ(t.run(), "save\nsave\n");
  EXPECT_EQ(settings.values["window"], "fullscreen");
  EXPECT_EQ(settings.values["uiscale"], "100");  // stepped to 50, then reset
  EXPECT_EQ(settings.values["glyphs"], "playstation");
  EXPECT_EQ(settings.stores, 4);
  // The confirm that opened the menu is not its first press; the dialog is ready from its first tick.
  EXPECT_EQ(seen[8], "0:0 state 3");
  EXPECT_EQ(seen[13], "0:1 state 3");
  EXPECT_EQ(seen[19], "1:0 state 3");
  EXPECT_EQ(seen[23], "1:3 state 3");  // three rows on the controls page, then the closing row
  EXPECT_EQ(seen[25], "1:3 state 0");  // closed by the confirm, gone once its tick is over
  EXPECT_EQ(seen.count(26), 0u);
}

TEST(PortHooks, CancelLeavesTheOptionsAndTheTitleKeepsOneEntryPerCommand) {
  test::MapSettingHooks settings;
  TitleRun t;
  // Up from the first entry wraps to the added one; the options menu is opened twice and left with
  // cancel each time; then two ups reach "start".
  t.presses = {{3, up}, {5, confirm}, {8, cancel}, {11, confirm}, {14, cancel}, {17, up}, {19, up}, {21, confirm}};
  int opened = 0;
  bool was_open = false;
  t.each_tick = [&](VM&) {
    const bool open = t.dialog().is(ValueKind::Object);
    if (open && !was_open) ++opened;
    was_open = open;
  };
  EXPECT_EQ(t.run(), "start\nstart\n");
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(settings.stores, 0);
}

// The fixture's title menu game on the fixture engine, with the program's script classes from the
// build and the settings in memory; its scripts run without a budget.
struct EngineTitle {
  test::MapSettingHooks settings;
  test::TempDir game;
  test::ScopedEnv scripts{"KSN_SCRIPT_DIR", KSN_PORT_SCRIPT_DIR};
  VM vm;
  std::shared_ptr<Graphics> graphics;

  explicit EngineTitle(std::string_view name)
      : game(name), vm(test::write_title_menu_game(game)), graphics(install_graphics(vm)) {
    vm.budget = std::numeric_limits<std::int64_t>::max();
  }
};

// What the options menu leaves on the engine's screen: its plain boxes by layer, the cursor's row
// height, and its texts as the game's menu text, one line per height and side (label left of x 96,
// value right of it), read back from the characters' codes in x order. The tab line (y -90) is
// read apart: its words (characters at most 10 units apart), and for each of its boxes in x order
// whether it is lit in the cursor's colour.
constexpr double tab_line_y = -90;

struct MenuPicture {
  int panels = 0;  // plain boxes on the menu's lowest layer, the tabs' aside
  double cursor_y = 0;
  int cursors = 0;
  std::map<std::string, std::string> lines;
  std::vector<std::string> tab_words;
  std::vector<bool> tabs_lit;
};

MenuPicture menu_picture(const Graphics& g) {
  MenuPicture m;
  std::map<std::string, std::map<double, std::string>> chars;
  std::map<double, bool> tabs;
  for (const auto& [uid, object] : g.objects) {
    if (object->layer < 119) continue;
    const std::vector<double> p = object->position.value();
    if (object->layer == 119 && !object->picture && p[1] == tab_line_y) {
      tabs[p[0]] = object->light.value()[1] > 0.28;
    } else if (object->layer == 119 && !object->picture) {
      ++m.panels;
    }
    if (object->layer == 120 && !object->picture) {
      ++m.cursors;
      m.cursor_y = p[1];
    }
    if (object->layer == 121 && object->name.starts_with("char ")) {
      const int code = std::stoi(object->name.substr(5), nullptr, 16);
      std::string bytes;
      if (code > 0xFF) bytes += static_cast<char>(code >> 8);
      bytes += static_cast<char>(code & 0xFF);
      chars[p[1] == tab_line_y ? "tabs" : std::to_string(static_cast<int>(p[1])) + (p[0] < 96 ? " label" : " value")]
           [p[0]] += bytes;
    }
  }
  for (const auto& [key, by_x] : chars) {
    double last_x = 0;
    for (const auto& [x, bytes] : by_x) {
      if (key != "tabs") {
        m.lines[key] += bytes;
        continue;
      }
      if (m.tab_words.empty() || x - last_x > 10) m.tab_words.emplace_back();
      m.tab_words.back() += bytes;
      last_x = x;
    }
  }
  for (const auto& [x, lit] : tabs) m.tabs_lit.push_back(lit);
  return m;
}

// The tab line's words: the arrow back, every tab's title, the arrow on.
std::vector<std::string> tab_words() {
  std::vector<std::string> words = {"\x81\x83"};
  for (std::int32_t k = 0; k < tab_count(); ++k) words.push_back(tab_title(k));
  words.push_back("\x81\x84");
  return words;
}

// The lines the page of a tab should show, from the settings as they stand: the menu's name on
// the top line, each row's label and value at its height, and the word of the closing row's back
// part.
std::map<std::string, std::string> page_lines(std::int32_t tab) {
  std::map<std::string, std::string> lines;
  lines["-110 label"] = options_menu_title();
  lines["86 value"] = ascii_to_fullwidth("Back");
  for (std::int32_t k = 0; k < tab_row_count(tab); ++k) {
    const std::string y = std::to_string(-68 + 18 * k);
    lines[y + " label"] = setting_label(tab_row(tab, k));
    lines[y + " value"] = setting_value_text(tab_row(tab, k));
  }
  return lines;
}

// The options menu on the fixture game's own engine: opened from the title, it shows a panel, the
// tabs with the page's own lit, every row's label and value and the cursor on its row, follows the
// cursor, a stepped value and a turned page, and once closed leaves exactly what the title had drawn.
TEST(PortHooks, TheOptionsMenuShowsItsPageAndLeavesNothingOnceClosed) {
  EngineTitle title("options-menu");
  VM& vm = title.vm;
  const std::shared_ptr<Graphics>& graphics = title.graphics;
  test::MapSettingHooks& settings = title.settings;
  // Two downs and confirm open the menu (tick 7); the window row forward, down a row, the next
  // page, up to its closing row, cancel; then down to "start", which ends the title.
  const std::map<std::int64_t, std::int32_t> presses = {{3, down},     {5, down}, {7, confirm}, {10, right},
                                                        {12, down},    {14, page_on}, {16, up},  {18, cancel},
                                                        {21, down},    {23, confirm}};
  vm.input_hook = [&] {
    const auto it = presses.find(vm.tick);
    return it == presses.end() ? 0 : it->second;
  };
  std::set<std::int64_t> before, after;
  std::map<std::int64_t, MenuPicture> seen;
  std::map<std::int64_t, std::array<std::map<std::string, std::string>, 2>> expected;  // the first two pages
  const auto engine_tick = vm.tick_hook;
  vm.tick_hook = [&](VM& v) {
    engine_tick(v);
    std::set<std::int64_t> uids;
    for (const auto& [uid, object] : graphics->objects) uids.insert(uid);
    if (v.tick == 6) before = uids;
    if (v.tick == 20) after = uids;
    seen[v.tick] = menu_picture(*graphics);
    expected[v.tick] = {page_lines(0), page_lines(1)};
  };
  EXPECT_EQ(vm.run(), "");

  struct Step {
    std::int64_t tick;
    const char* what;
    double cursor_y;
    std::int32_t tab;
  } steps[] = {
      {9, "opened on the first row", -68, 0},
      {11, "the window row stepped", -68, 0},
      {13, "the cursor down a row", -50, 0},
      {15, "the next page, cursor on its first row", -68, 1},
      {17, "the closing row", 86, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const MenuPicture& m = seen[s.tick];
    EXPECT_EQ(m.panels, 2);  // the panel and the closing row's back box
    EXPECT_EQ(m.cursors, 1);
    EXPECT_EQ(m.cursor_y, s.cursor_y);
    EXPECT_EQ(m.lines, expected[s.tick][static_cast<std::size_t>(s.tab)]);
    EXPECT_EQ(m.tab_words, tab_words());
    std::vector<bool> lit(static_cast<std::size_t>(tab_count()), false);
    lit[static_cast<std::size_t>(s.tab)] = true;
    EXPECT_EQ(m.tabs_lit, lit);
  }
  EXPECT_EQ(settings.values["window"], "fullscreen");
  EXPECT_EQ(seen[9].lines["-68 value"], ascii_to_fullwidth("Windowed"));
  EXPECT_EQ(seen[11].lines["-68 value"], ascii_to_fullwidth("Full screen"));
  EXPECT_EQ(seen[6].lines.size(), 0u);
  EXPECT_EQ(seen[20].panels + seen[20].cursors, 0);
  EXPECT_TRUE(seen[20].tabs_lit.empty());
  EXPECT_TRUE(seen[20].tab_words.empty());
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before);
}

// Gives the game the pad presses scheduled by tick, with the buttons the mouse driver asked for on
// the tick before, each given once.
void feed_presses(VM& vm, std::map<std::int64_t, std::int32_t> presses, std::uint32_t& mouse_bits) {
  vm.input_hook = [&vm, presses = std::move(presses), &mouse_bits] {
    const auto it = presses.find(vm.tick);
    const std::int32_t bits = (it == presses.end() ? 0 : it->second) | static_cast<std::int32_t>(mouse_bits);
    mouse_bits = 0;
    return bits;
  };
}

// A pointer inside the window, resting beside the title's boxes.
MenuPointer pointer_beside_the_boxes() {
  MenuPointer pointer;
  pointer.inside = true;
  pointer.x = -220;
  pointer.y = 120;
  return pointer;
}

// The options menu's tabs and arrows under the mouse, on the fixture game's own engine and the
// scene it draws: a click on the second tab turns to its page, the arrow on turns to the third, the
// arrow back to the second again, and the back part of the closing row leaves the menu.
TEST(PortHooks, TheMouseTurnsTheOptionsPagesByTheirTabsAndArrows) {
  EngineTitle title("options-tabs");
  VM& vm = title.vm;
  const std::shared_ptr<Graphics>& graphics = title.graphics;
  MenuMouse driver;
  // Two downs and confirm open the menu; once it has closed, down and confirm choose "start".
  const std::map<std::int64_t, std::int32_t> presses = {{3, down}, {5, down}, {7, confirm}, {28, down}, {30, confirm}};
  std::uint32_t mouse_bits = 0;
  feed_presses(vm, presses, mouse_bits);
  const auto dialog = [&] {
    FrameMatch f;
    return find_frame(vm, "PortMain", "scriptMain", f) && f.slot(1) ? *f.slot(1) : Value{};
  };
  // The centre of page k's tab as the engine places it.
  const auto tab_centre = [&](std::size_t k) {
    const std::vector<Value> pages = collection_values(field_value(dialog(), "pageList"));
    const auto found = graphics->objects.find(uid_of(field_value(pages.at(k), "tagBase")));
    EXPECT_NE(found, graphics->objects.end()) << "tab " << k;
    return found == graphics->objects.end() ? std::vector<double>{0, 0} : found->second->position.value();
  };
  struct Click {
    std::int64_t tick;
    const char* what;
    std::int32_t page_after;  // -1: the menu has closed
  } const clicks[] = {
      {10, "the second tab", 1},
      {14, "the arrow on, right of the last tab", 2},
      {18, "the arrow back, left of the first tab", 1},
      {22, "the tab of the page shown", 1},
      {24, "the back part of the closing row", -1},
  };
  // The pointer rests beside the title's boxes until the first click, and where it clicked after.
  MenuPointer pointer = pointer_beside_the_boxes();
  std::map<std::int64_t, std::int32_t> pages;
  std::map<std::int64_t, MenuPicture> seen;
  const auto engine_tick = vm.tick_hook;
  vm.tick_hook = [&](VM& v) {
    engine_tick(v);
    if (v.tick > 60) v.budget = 0;  // a menu that missed a click ends the run instead of waiting
    const Value d = dialog();
    pages[v.tick] = d.is(ValueKind::Object) ? static_cast<std::int32_t>(field_int(d, "page", -9)) : -1;
    seen[v.tick] = menu_picture(*graphics);
    pointer.click = false;
    for (const Click& c : clicks) {
      if (c.tick != v.tick) continue;
      pointer.click = true;
      switch (c.tick) {
        case 10: {
          const std::vector<double> at = tab_centre(1);
          pointer.x = at[0];
          pointer.y = at[1];
          break;
        }
        case 14: pointer.x = 130, pointer.y = tab_line_y; break;
        case 18: pointer.x = -88, pointer.y = tab_line_y; break;
        case 22: {
          const std::vector<double> at = tab_centre(1);
          pointer.x = at[0] + 2;
          pointer.y = at[1] - 2;
          break;
        }
        default: pointer.x = 168, pointer.y = 86; break;
      }
    }
    pointer.down = pointer.click;
    const std::shared_ptr<Scene> scene = graphics->build_scene();
    std::uint32_t bits = 0;
    if (driver.drive_menu(v, pointer_draw_list(*scene), pointer, bits)) mouse_bits = bits;
  };
  EXPECT_EQ(vm.run(), "");

  EXPECT_EQ(pages[9], 0);
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.what);
    // The driver's bits and threads act on the next tick, and the picture follows on the one after.
    const std::int64_t after = c.tick + 3;
    EXPECT_EQ(pages[after], c.page_after);
    if (c.page_after < 0) {
      EXPECT_TRUE(seen[after].tabs_lit.empty());
      continue;
    }
    std::vector<bool> lit(static_cast<std::size_t>(tab_count()), false);
    lit[static_cast<std::size_t>(c.page_after)] = true;
    EXPECT_EQ(seen[after].tabs_lit, lit);
  }
  EXPECT_TRUE(title.settings.values.empty());
}

// The options menu's values under the mouse, on the fixture game's own engine: a click right of a
// row's value split steps it forward, left of it back, through the menu's own left and right once
// its cursor stands on that row; the cursor goes there first when it is elsewhere, and a click on
// the row it stands on steps at once. Each click is one step; a right click leaves the menu.
TEST(PortHooks, ClicksOnTheOptionsValuesStepThemBothWays) {
  EngineTitle title("options-values");
  VM& vm = title.vm;
  const std::shared_ptr<Graphics>& graphics = title.graphics;
  MenuMouse driver;
  // Two downs and confirm open the menu; once it has closed, down and confirm choose "start".
  const std::map<std::int64_t, std::int32_t> presses = {{3, down}, {5, down}, {7, confirm}, {60, down}, {62, confirm}};
  std::uint32_t mouse_bits = 0;
  feed_presses(vm, presses, mouse_bits);
  // The Display page's rows from y -68, 18 apart: render scale is its third row, the window mode
  // its first (where the cursor opens), the screen filter its fourth.
  struct Click {
    std::int64_t tick;
    double x, y;
    const char* key;
    const char* value;  // the setting once the click has been carried out
  } const clicks[] = {
      {10, 120, -32, "render", "4"},           // back from "auto", wrapping to the last
      {16, 160, -32, "render", "auto"},        // forward again, the cursor already there
      {22, 170, -14, "filter", "sharp"},       // another row, forward
      {28, 100, -68, "window", "fullscreen"},  // left of the split on the first row: back, wrapping
  };
  MenuPointer pointer = pointer_beside_the_boxes();
  std::map<std::int64_t, std::map<std::string, std::string>> settings_at;
  std::map<std::int64_t, bool> open_at;
  const auto engine_tick = vm.tick_hook;
  vm.tick_hook = [&](VM& v) {
    engine_tick(v);
    if (v.tick > 100) v.budget = 0;  // a menu that missed a click ends the run instead of waiting
    settings_at[v.tick] = title.settings.values;
    FrameMatch menu_frame;
    open_at[v.tick] = find_frame(v, "PortMain", "scriptMain", menu_frame);
    pointer.click = pointer.right = false;
    for (const Click& c : clicks) {
      if (c.tick != v.tick) continue;
      pointer.click = true;
      pointer.x = c.x;
      pointer.y = c.y;
    }
    if (v.tick == 40) pointer.right = true;
    pointer.down = pointer.click;
    const std::shared_ptr<Scene> scene = graphics->build_scene();
    std::uint32_t bits = 0;
    if (driver.drive_menu(v, pointer_draw_list(*scene), pointer, bits)) mouse_bits = bits;
  };
  EXPECT_EQ(vm.run(), "");

  std::map<std::string, std::string> expected;
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.key);
    // Before the click the settings are as the clicks before left them; a few ticks later (the
    // cursor's move, then the press on the next tick, taken by the menu on the one after) the
    // click has been carried out, once.
    EXPECT_EQ(settings_at[c.tick], expected);
    expected[c.key] = c.value;
    EXPECT_EQ(settings_at[c.tick + 5], expected);
  }
  EXPECT_EQ(title.settings.values, expected);
  EXPECT_TRUE(open_at[39]);
  EXPECT_FALSE(open_at[44]);
}

TEST(PortHooks, TheMouseChoosesATitleEntry) {
  test::MapSettingHooks settings;
  TitleRun t;
  MenuMouse driver;
  mirror_cursor_hook = [&driver](VM& v, const Value& value) { driver.mirror_cursor(v, value); };
  // Each box is drawn 176 x 56 where its sprite stands; the pointer clicks the second box on
  // tick 5 and rests there; the driver's confirm follows once the cursor has arrived.
  std::int32_t pending = 0;
  t.vm.input_hook = [&] {
    const std::int32_t bits = pending;
    pending = 0;
    return bits;
  };
  t.each_tick = [&](VM& v) {
    const Value menu = field_value(t.title(), "menu");
    Scene list;
    for (const Value& box : collection_values(field_value(menu, "icon"))) {
      DrawItem item;
      item.owner = uid_of(box);
      item.x = field_number(box, "x", 0);
      item.y = field_number(box, "y", 0);
      item.src_w = 176;
      item.src_h = 56;
      list.items.push_back(item);
    }
    MenuPointer p;
    p.x = 10;
    p.y = 2;  // inside the second box (y 0)
    p.inside = true;
    p.down = v.tick >= 5 && v.tick <= 6;
    p.click = v.tick == 5;
    std::uint32_t bits = 0;
    if (driver.drive_menu(v, list, p, bits)) pending = static_cast<std::int32_t>(bits);
  };
  EXPECT_EQ(t.run(), "save\nsave\n");
  mirror_cursor_hook = nullptr;
}

}  // namespace
}  // namespace ksn
