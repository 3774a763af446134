// The menu driver over hand-made script threads: which menu it recognises from the frames, where a
// menu method keeps its cursor, command menus moved through PortMouse and confirmed, the cursor
// mirror, and the list driver under the choice grid and the topic choice.

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "host/menu_mouse_support.hpp"
#include "menu_machine.hpp"
#include "vm/port_mouse_hook.hpp"

namespace ksn {
namespace {

using test::at;
using test::box;
using test::click_at;
using test::MenuFrame;
using test::MenuMachine;

// A title menu of five commands whose icons are 20 x 10 boxes stacked 20 units apart from y = 0,
// icon uids 11 to 15, the cursor sprite uid 99.
struct TitleMenu {
  MenuMachine m;
  Value menu, owner;
  Thread* thread = nullptr;
  Scene list;
  MenuMouse driver;

  explicit TitleMenu(std::string_view menu_class = "CommandMenu", std::string_view frame_class = "MainMenu",
                     std::string_view frame_method = "scriptMain") {
    menu = m.object(menu_class);
    m.set(menu, "cursor", m.sprite(99));
    m.set(menu, "nofCom", make_integer(5));
    m.set(menu, "curY", make_integer(0));
    m.set(menu, "nextCurY", make_integer(0));
    m.set(menu, "available", make_bool(true));
    std::vector<Value> icons;
    for (int i = 0; i < 5; ++i) {
      icons.push_back(m.sprite(11 + i));
      list.items.push_back(box(11 + i, 0, 20.0 * i, 20, 10));
    }
    m.set(menu, "icon", m.array(icons));
    owner = m.object(frame_class);
    m.set(owner, "menu", menu);
    thread = m.menu_thread({{frame_class, frame_method}}, owner, {Value{}, Value{}});
  }
  bool tick(const MenuPointer& p, std::uint32_t& bits) { return driver.drive_menu(m.vm, list, p, bits); }
  std::uint32_t tick(const MenuPointer& p) {
    std::uint32_t bits = 0;
    EXPECT_TRUE(tick(p, bits));
    return bits;
  }
  std::int64_t cursor() { return m.get_int(menu, "curY"); }
};

TEST(MenuRecognition, FramesOfTheThreadsNameTheMenu) {
  struct Case {
    const char* name;
    std::vector<std::vector<MenuFrame>> threads;  // frames bottom first, per thread in run order
    char letter;
  };
  const std::vector<Case> cases = {
      {"command menu", {{{"MainMenu", "scriptMain"}}}, 'c'},
      {"map command menu without a cursor store", {{{"GameMenuMap", "selectMenu"}}}, 0},
      {"pad wait at the top", {{{"Selector", "waitSelect"}, {"ControlPad", "wait"}}}, 'w'},
      {"pad wait below the top", {{{"ControlPad", "wait"}, {"KaiwaMain", "wadaiSelect"}}}, 'k'},
      {"selector four frames down", {{{"Selector", "waitSelect"}, {"Sprite", "x"}, {"Sprite", "x"}, {"Sprite", "x"}}}, 'q'},
      {"selector five frames down",
       {{{"Selector", "waitSelect"}, {"Sprite", "x"}, {"Sprite", "x"}, {"Sprite", "x"}, {"Sprite", "x"}}}, 0},
      {"topic", {{{"KaiwaMain", "wadaiSelect"}}}, 'k'},
      {"earlier rule wins over an earlier thread", {{{"KaiwaMain", "wadaiSelect"}}, {{"MainMenu", "scriptMain"}}}, 'c'},
      {"selector before topic", {{{"KaiwaMain", "wadaiSelect"}}, {{"Selector", "waitSelect"}}}, 'q'},
      {"no menu", {{{"TopicWindow", "choose"}}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuMachine m;
    Value menu = m.object("CommandMenu");
    Value receiver = m.object("MainMenu");
    m.set(receiver, "menu", menu);
    for (const auto& frames : c.threads) {
      // Receivers of the wrong class do no harm: recognition reads only the frames and "menu".
      const Value r = frames.back().cls == std::string_view("GameMenuMap") ? [&] {
        Value g = m.object("GameMenuMap");
        m.set(g, "menu", menu);
        return g;
      }() : receiver;
      m.menu_thread(frames, r, {Value{}, Value{}, Value{}});
    }
    MenuMouse driver;
    std::uint32_t bits = 7;
    const bool driven = driver.drive_menu(m.vm, Scene{}, at(0, 0), bits);
    EXPECT_EQ(driver.mode(), c.letter);
    EXPECT_EQ(driven, c.letter != 0);
    EXPECT_EQ(bits, 0u);
  }
}

TEST(MenuRecognition, FinishedThreadsAndCommandMenusOfOtherClassesAreSkipped) {
  MenuMachine m;
  Value owner = m.object("MainMenu");
  m.set(owner, "menu", m.object("Selector"));  // not a CommandMenu
  m.menu_thread({{"MainMenu", "scriptMain"}}, owner);
  m.menu_thread({{"ControlPad", "wait"}}, owner)->finished = true;
  MenuMouse driver;
  std::uint32_t bits = 0;
  EXPECT_FALSE(driver.drive_menu(m.vm, Scene{}, at(0, 0), bits));

  Value sub = m.object("TitleCommands");  // a subclass counts
  m.set(owner, "menu", sub);
  EXPECT_TRUE(driver.drive_menu(m.vm, Scene{}, at(0, 0), bits));
  EXPECT_EQ(driver.mode(), 'c');
}

TEST(CursorStore, FirstArgumentlessMoveCursorDSendDecides) {
  MenuMachine m;
  struct Case {
    const char* cls;
    const char* method;
    int kind;
    int index;
  } const cases[] = {
      {"MainMenu", "scriptMain", 1, 1},    // pop_ivar choice
      {"GameMenu", "scriptMain", 2, 1},    // the send with an argument is passed over; pop_local result
      {"GameMenuMap", "selectMenu", 0, 0}, // the result is answered, never stored
      {"ControlPad", "wait", 0, 0},
  };
  MenuMouse driver;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    const CursorStore s = driver.cursor_store(*m.method_of(c.cls, c.method));
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.index, c.index);
  }
}

TEST(CommandMenu, HoverMovesTheCursorThroughPortMouseAndAClickConfirms) {
  TitleMenu t;
  // The first tick counts the pointer as moved: hovering icon 2 starts PortMouse.select.
  EXPECT_EQ(t.tick(at(3, 41)), 0u);
  EXPECT_EQ(t.m.pending_moves(), std::vector<std::string>{"select CommandMenu 2 32"});
  EXPECT_EQ(t.driver.state.owner_uid, 99);
  EXPECT_EQ(t.driver.state.pending_index, 2);
  // Another tick before the move runs starts nothing new.
  t.tick(at(5, 40));
  EXPECT_EQ(t.m.pending_moves().size(), 1u);

  // PortMouse.mirror goes to the driver that started the move.
  mirror_cursor_hook = [&t](VM& vm, const Value& v) { t.driver.mirror_cursor(vm, v); };
  t.m.run_moves();
  EXPECT_EQ(t.cursor(), 2);
  EXPECT_EQ(t.m.get_int(t.owner, "choice"), 2);  // the menu method's own cursor variable

  // Arrived: the pending move ends; a click on the command at the cursor confirms, once.
  EXPECT_EQ(t.tick(click_at(5, 40)), mouse_confirm_bits);
  EXPECT_EQ(t.driver.state.pending_index, -1);
  EXPECT_EQ(t.tick(click_at(5, 40)), 0u);  // cooldown
  mirror_cursor_hook = nullptr;
}

TEST(CommandMenu, ClickAwayFromTheCursorConfirmsOnArrival) {
  TitleMenu t;
  t.driver.state.reset();  // a pointer resting after a key press does not pull the cursor
  EXPECT_EQ(t.tick(at(0, 80)), 0u);
  EXPECT_TRUE(t.m.pending_moves().empty());
  EXPECT_EQ(t.tick(click_at(0, 80)), 0u);
  EXPECT_EQ(t.m.pending_moves(), std::vector<std::string>{"select CommandMenu 4 32"});
  EXPECT_EQ(t.driver.state.press_index, 4);
  t.m.run_moves();
  // Released meanwhile, elsewhere: the press still confirms when the cursor is there.
  EXPECT_EQ(t.tick(at(0, 0)), mouse_confirm_bits);
  EXPECT_EQ(t.driver.state.press_index, -1);
}

TEST(CommandMenu, WheelWrapsAndRightClickCancelsEvenWhenBlocked) {
  struct Case {
    int cursor, wheel, target;
  } const cases[] = {{1, 2, 4}, {4, -1, 0}, {0, 1, 4}};
  for (const Case& c : cases) {
    TitleMenu t;
    t.m.set(t.menu, "curY", make_integer(c.cursor));
    t.m.set(t.menu, "nextCurY", make_integer(c.cursor));
    MenuPointer p = at(500, 500);
    p.wheel = c.wheel;
    t.tick(p);
    ASSERT_EQ(t.m.pending_moves().size(), 1u);
    EXPECT_EQ(t.m.pending_moves()[0], "select CommandMenu " + std::to_string(c.target) + " 32");
  }
  for (const int state : {1, 2, 5}) {
    TitleMenu t;
    t.m.set(t.menu, "state", make_integer(state));
    MenuPointer p = click_at(0, 0);
    EXPECT_EQ(t.tick(p), 0u) << "state " << state << " blocks a click";
    p.right = true;
    p.click = false;
    t.driver.state.cooldown = 0;
    EXPECT_EQ(t.tick(p), mouse_cancel_bits);
  }
  TitleMenu t;
  t.m.set(t.menu, "state", make_integer(6));  // state 6 takes input
  EXPECT_EQ(t.tick(click_at(0, 0)), mouse_confirm_bits);
}

TEST(CommandMenu, SmallerIconWinsAndThePendingMoveExpires) {
  TitleMenu t;
  t.list.items.push_back(box(14, 0, 0, 4, 4));  // a second, smaller item of icon 3 over icon 0
  t.tick(at(1, 1));
  EXPECT_EQ(t.m.pending_moves(), std::vector<std::string>{"select CommandMenu 3 32"});
  // Never arrives: forgotten on the 11th waiting tick.
  for (int i = 0; i < 10; ++i) t.tick(at(1, 1));
  EXPECT_EQ(t.driver.state.pending_index, 3);
  t.tick(at(1, 1));
  EXPECT_EQ(t.driver.state.pending_index, -1);
}

TEST(CommandMenu, WithoutPortMouseClicksStillConfirmAndNothingIsPending) {
  VM vm;
  std::string text(test::menu_fixture_classes.substr(0, test::menu_fixture_classes.find("class PortMouse")));
  test::load_script_machine(vm, {test::builtin_class_sources, text});
  Value menu = vm.make_object(vm.find_class("CommandMenu"));
  for (auto [f, v] : {std::pair{"nofCom", 2}, {"curY", 0}, {"nextCurY", 0}}) *ivar_by_name(menu, f) = make_integer(v);
  *ivar_by_name(menu, "available") = make_bool(true);
  Value a = vm.make_object(vm.find_class("Sprite")), b = vm.make_object(vm.find_class("Sprite"));
  a.as<ObjObj>()->ivars[0] = make_integer(1);
  b.as<ObjObj>()->ivars[0] = make_integer(2);
  *ivar_by_name(menu, "icon") = vm.make_array(vm.find_class("Array"), {a, b});
  Value owner = vm.make_object(vm.find_class("MainMenu"));
  *ivar_by_name(owner, "menu") = menu;
  Thread* t = vm.spawn(Value{}, "paused", {}, "menu");
  t->stack = {owner};
  for (auto& [k, e] : vm.find_class("MainMenu")->instance_methods) t->frames.push_back({e.method.get(), 0, 0});
  Scene list;
  list.items = {box(1, 0, 0, 10, 10), box(2, 0, 20, 10, 10)};
  MenuMouse driver;
  std::uint32_t bits = 0;
  ASSERT_TRUE(driver.drive_menu(vm, list, click_at(0, 20), bits));
  EXPECT_EQ(bits, 0u);
  EXPECT_EQ(driver.state.pending_index, -1);
  EXPECT_EQ(driver.state.press_index, 1);
  driver.state.press_index = -1;
  ASSERT_TRUE(driver.drive_menu(vm, list, click_at(0, 0), bits));
  EXPECT_EQ(bits, mouse_confirm_bits);
}

TEST(CursorMirror, WritesTheLocalOfTheMovedFrameOnlyWhileItLives) {
  TitleMenu t("CommandMenu", "GameMenu", "scriptMain");  // keeps the cursor in local 1
  t.tick(at(0, 20));
  ASSERT_EQ(t.m.pending_moves().size(), 1u);
  t.driver.mirror_cursor(t.m.vm, make_integer(7));
  t.driver.mirror_cursor(t.m.vm, make_integer(8));  // the second write replaces the first
  EXPECT_EQ(t.thread->stack[2].as_integer(), 8);
  t.thread->finished = true;
  t.driver.mirror_cursor(t.m.vm, make_integer(9));
  EXPECT_EQ(t.thread->stack[2].as_integer(), 8);
  // Another machine: the driver forgets its target rather than write into a stranger's frame.
  MenuMachine other;
  t.thread->finished = false;
  std::uint32_t bits = 0;
  t.driver.drive_menu(other.vm, Scene{}, at(0, 0), bits);
  t.driver.mirror_cursor(t.m.vm, make_integer(10));
  EXPECT_EQ(t.thread->stack[2].as_integer(), 8);
}

TEST(PadWait, ClicksAnswerWithConfirmOrCancelNeverTwiceInARow) {
  MenuMachine m;
  m.menu_thread({{"ControlPad", "wait"}}, m.object("ControlPad"));
  MenuMouse driver;
  std::uint32_t bits = 0;
  MenuPointer right = at(0, 0);
  right.right = true;
  const std::vector<std::pair<MenuPointer, std::uint32_t>> ticks = {
      {at(0, 0), 0}, {click_at(0, 0), mouse_confirm_bits}, {click_at(0, 0), 0}, {right, mouse_cancel_bits}};
  for (const auto& [p, expected] : ticks) {
    EXPECT_TRUE(driver.drive_menu(m.vm, Scene{}, p, bits));
    EXPECT_EQ(bits, expected);
  }
}

// A 2 x 3 choice grid at design (100, 50), pitch (40, 20), cells 30 x 16, cursor sprite uid 5 in
// an interface group scaled by 2 about (0, 0).
struct ChoiceGrid {
  MenuMachine m;
  Value sel;
  Scene list;
  MenuMouse driver;

  ChoiceGrid() {
    sel = m.object("Selector");
    m.set(sel, "spr", m.sprite(5));
    m.set(sel, "selX", make_integer(1));
    m.set(sel, "selY", make_integer(2));
    m.set(sel, "orgX", make_integer(100));
    m.set(sel, "orgY", make_integer(50));
    m.set(sel, "pitchX", make_float(40));
    m.set(sel, "pitchY", make_integer(20));
    DrawItem spr = box(5, 0, 0, 30, 16);
    spr.ui_grouped = true;
    list.items.push_back(spr);
    list.ui_scale = 2;
    m.menu_thread({{"Selector", "waitSelect"}, {"Sprite", "x"}}, sel);
  }
  std::uint32_t tick(const MenuPointer& p) {
    std::uint32_t bits = 0;
    EXPECT_TRUE(driver.drive_menu(m.vm, list, p, bits));
    return bits;
  }
};

TEST(ChoiceMenu, HoverClickWheelAndRightClickOnTheGrid) {
  ChoiceGrid g;
  // Choice 4 is column 1, row 1: design (140, 70), mapped to (280, 140).
  g.tick(at(280 + 14, 140 - 7));
  EXPECT_EQ(g.m.pending_moves(), std::vector<std::string>{"choice Selector 1 1"});
  g.m.run_moves();
  EXPECT_EQ(g.tick(click_at(280, 140)), mouse_confirm_bits);
  EXPECT_EQ(g.tick(at(280, 140)), 0u);
  // Wheel away from the user by one notch from item 4 of 6: item 3 (column 1, row 0).
  MenuPointer w = at(0, 0);
  w.wheel = 1;
  g.tick(w);
  EXPECT_EQ(g.m.pending_moves(), std::vector<std::string>{"choice Selector 1 0"});
  // A wheel turn while that move is pending steps from it, not from the cursor.
  g.tick(w);
  EXPECT_EQ(g.m.pending_moves().back(), "choice Selector 0 2");
  MenuPointer r = at(0, 0);
  r.right = true;
  EXPECT_EQ(g.tick(r), mouse_cancel_bits);
}

TEST(ChoiceMenu, CountFollowsLimitAndIsAlwaysCapped) {
  struct Case {
    const char* name;
    int sel_x, sel_y;
    std::optional<double> limit;
    int last;  // the highest choice a wheel step from choice 0 reaches (n - 1)
  } const cases[] = {
      {"grid", 1, 2, std::nullopt, 5},        {"limit 5", 1, 2, 5.0, 4},      {"limit 9", 1, 2, 9.0, 5},
      {"big grid", 199, 99, std::nullopt, 9999}, {"big limit", 199, 99, 1e12, 9999}, {"negative", -4, -9, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChoiceGrid g;
    g.m.set(g.sel, "selX", make_integer(c.sel_x));
    g.m.set(g.sel, "selY", make_integer(c.sel_y));
    if (c.limit) g.m.set(g.sel, "limit", make_float(*c.limit));
    MenuPointer w = at(-1000, -1000);
    w.wheel = 1;
    g.tick(w);
    const std::int64_t rows = std::max(c.sel_y, 0) + 1;
    const std::string expected =
        c.last == 0 ? "" : "choice Selector " + std::to_string(c.last / rows) + " " + std::to_string(c.last % rows);
    const auto moves = g.m.pending_moves();
    EXPECT_EQ(moves.empty() ? "" : moves[0], expected);
  }
}

// Script numbers that no real grid holds: the cursor index curX x rows + curY and the row count
// selY + 1 are held at the ends of their range instead of wrapping (which the sanitizers stop
// on), so a wheel turn still moves to a choice of the grid.
TEST(ChoiceMenu, NonsenseCursorAndCountsNeitherWrapNorOverflow) {
  constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::int64_t sel_y, cur_x, cur_y;
    const char* move;
  } const cases[] = {
      {"column times rows past the top", 2, std::int64_t{1} << 62, 0, "choice Selector 0 0"},
      {"column times rows past the bottom", 2, -(std::int64_t{1} << 62), 0, "choice Selector 1 0"},
      {"the row added past the top", 2, 1, huge, "choice Selector 0 0"},
      {"rows past the top", huge, 0, 0, "choice Selector 0 9999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChoiceGrid g;
    g.m.set(g.sel, "selY", make_integer(c.sel_y));
    g.m.set(g.sel, "curX", make_integer(c.cur_x));
    g.m.set(g.sel, "curY", make_integer(c.cur_y));
    MenuPointer w = at(-1000, -1000);
    w.wheel = 1;
    g.tick(w);
    const auto moves = g.m.pending_moves();
    EXPECT_EQ(moves.empty() ? "" : moves[0], c.move);
  }
}

TEST(ChoiceMenu, AClickWhileAnotherMoveIsPendingConfirmsOnceItEnds) {
  ChoiceGrid g;
  g.driver.state.reset();
  MenuPointer w = at(0, 0);
  w.wheel = -1;
  g.tick(w);  // a move to choice 1 is pending; the cursor stays on 0
  EXPECT_EQ(g.tick(click_at(200, 100)), 0u);  // choice 0, under the cursor
  EXPECT_EQ(g.driver.state.press_index, 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(g.tick(at(200, 100)), 0u);
  // The move expires on its 11th waiting tick, with the cursor on the pressed choice.
  EXPECT_EQ(g.tick(at(200, 100)), mouse_confirm_bits);
}

TEST(TopicMenu, VisibleIconsOfTheCollectionAreHoveredAndHiddenOnesNever) {
  MenuMachine m;
  Value window = m.object("TopicWindow");
  Value icons = m.object("Collection");
  std::vector<Value> all;
  Scene list;
  for (int i = 0; i < 4; ++i) {
    Value icon = m.object("TopicIcon");
    m.set(icon, "base", m.sprite(30 + i));
    all.push_back(icon);
    list.items.push_back(box(30 + i, 50.0 * i, 0, 40, 40, i == 1 ? 0.5 : 1.0));
  }
  m.set(icons, "anArray", m.array(all));
  m.set(icons, "tailIndex", make_integer(3));  // the fourth icon is past the collection's end
  m.set(window, "wicon", icons);
  m.set(window, "wadai", make_integer(0));
  m.menu_thread({{"KaiwaMain", "wadaiSelect"}}, m.object("KaiwaMain"), {window, make_integer(7)});
  MenuMouse driver;
  std::uint32_t bits = 0;
  for (const double x : {50.0, 150.0}) {  // hidden icon 1, icon 3 beyond tailIndex
    driver.drive_menu(m.vm, list, at(x, 0), bits);
    EXPECT_TRUE(m.pending_moves().empty()) << x;
  }
  driver.drive_menu(m.vm, list, at(100, 0), bits);
  EXPECT_EQ(m.pending_moves(), std::vector<std::string>{"topic TopicWindow 7 2"});
  m.run_moves();
  EXPECT_EQ(m.get_int(window, "wadai"), 2);
  ASSERT_TRUE(driver.drive_menu(m.vm, list, click_at(100, 0), bits));
  EXPECT_EQ(bits, mouse_confirm_bits);

  // A negative tail index reads as an empty collection: right clicks still cancel.
  m.set(icons, "tailIndex", make_integer(-3));
  MenuPointer r = at(0, 0);
  r.right = true;
  driver.drive_menu(m.vm, list, at(0, 0), bits);
  ASSERT_TRUE(driver.drive_menu(m.vm, list, r, bits));
  EXPECT_EQ(bits, mouse_cancel_bits);
}

}  // namespace
}  // namespace ksn

namespace ksn {
namespace {

TEST(MenuMouseSupport, RoutesTheMirrorWhileItLivesAndHandsTheHighlightToTheHost) {
  auto support = menu_mouse_support();
  test::MenuMachine m;
  Value menu = m.object("CommandMenu");
  m.set(menu, "cursor", m.sprite(42));
  Value owner = m.object("MainMenu");
  m.set(owner, "menu", menu);
  m.menu_thread({{"MainMenu", "scriptMain"}}, owner);
  PointerInput in;
  std::uint32_t bits = 0;
  EXPECT_TRUE(support->drive_menu(m.vm, Scene{}, in, bits));
  EXPECT_EQ(support->highlight().owner, 42);
  EXPECT_EQ(support->highlight().bar[2], 0);  // no bar for command menus
  ASSERT_TRUE(mirror_cursor_hook);
  support.reset();
  mirror_cursor_hook(m.vm, make_integer(1));  // a hook outliving its support does nothing
  mirror_cursor_hook = nullptr;
}

}  // namespace
}  // namespace ksn

#include "graphics/image.hpp"
#include "vm/script_view.hpp"

namespace ksn {
namespace {

TEST(MenuDriver, AClassThatCannotBeBuiltIsNoMenuAndThrowsNothing) {
  VM vm;
  test::load_script_machine(vm, {test::builtin_class_sources, R"(
class CommandMenu : Loop
class Loop : CommandMenu
class Selector : Object
method waitSelect
  push_self
  ret
)"});
  Thread* t = vm.spawn(Value{}, "paused", {}, "menu");
  t->stack = {vm.make_object(vm.find_class("Selector"))};
  for (auto& [k, e] : vm.find_class("Selector")->instance_methods) t->frames.push_back({e.method.get(), 0, 0});
  MenuMouse driver;
  std::uint32_t bits = 0;
  bool driven = false;
  EXPECT_NO_THROW(driven = driver.drive_menu(vm, Scene{}, at(0, 0), bits));
  EXPECT_TRUE(driven);  // the lookup of CommandMenu failed quietly; the selector is still found
  EXPECT_EQ(driver.mode(), 'q');
}

TEST(MenuDriver, PicturesAreSizedByTheScriptScalePlainRectanglesAreNot) {
  const double saved = script_screen_scale.load();
  script_screen_scale = 4.0;  // f = 4 / 2: a picture of 10 x 6 source units shows 20 x 12
  DrawItem plain = box(1, 0, 0, 10, 6);
  DrawItem shown = plain;
  shown.picture = std::make_shared<Image>();
  shown.zoom_x = -1;  // mirrored items keep their size
  const struct {
    double x, y;
    bool on_plain, on_picture;
  } cases[] = {{5, 3, true, true}, {5.5, 0, false, true}, {10, 6, false, true}, {10.5, 0, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(pointer_on(plain, c.x, c.y), c.on_plain) << c.x << "," << c.y;
    EXPECT_EQ(pointer_on(shown, c.x, c.y), c.on_picture) << c.x << "," << c.y;
  }
  script_screen_scale = saved;
}

}  // namespace
}  // namespace ksn
