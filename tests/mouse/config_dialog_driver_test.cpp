// The config dialog: rows at their items' heights, the last row and its back part, slider notches
// set by clicks and drags (drawn notches where they are drawn), values stepped, pages turned by
// tabs, arrows and the wheel, the highlight request, and the dialog that is not ready or not whole.

#include <gtest/gtest.h>

#include "menu_machine.hpp"

namespace ksn {
namespace {

using test::at;
using test::box;
using test::click_at;
using test::wheel_at;
using test::MenuMachine;

MenuPointer held_at(double x, double y) {
  MenuPointer p = at(x, y);
  p.down = true;
  return p;
}

// Page 0 holds a plain row (posY 0), a volume slider (20) and a speed slider (40): rows at y 12,
// 32 and 52, the last row at 86. The notches (uids 81 to 85 and 91 to 94) are not drawn. The
// cursor picture (uid 70) is drawn; the three pages' tabs (uids 60 to 62) are 40 x 16 boxes at
// x -40, 20 and 80, y -100.
struct ConfigScreen {
  MenuMachine m;
  Value dialog;
  std::vector<Value> items;
  Scene list;
  MenuMouse driver;

  explicit ConfigScreen(std::string_view frame_class = "ConfigMain") {
    dialog = m.object("ConfigDialog");
    m.set(dialog, "state", make_integer(3));
    m.set(dialog, "stateNext", make_integer(0));
    m.set(dialog, "page", make_integer(0));
    m.set(dialog, "curY", make_integer(0));
    m.set(dialog, "cursor", m.sprite(70));
    list.items.push_back(box(70, 0, 12, 200, 17));
    items = {m.object("ConfigItem"), m.object("ConfigVolume"), m.object("ConfigSpeed")};
    for (int i = 0; i < 3; ++i) m.set(items[static_cast<std::size_t>(i)], "posY", make_integer(20 * i));
    m.set(items[1], "value", notches(81, 5));
    m.set(items[2], "value", notches(91, 4));
    std::vector<Value> pages;
    for (int k = 0; k < 3; ++k) {
      Value page = m.object("ConfigPage");
      m.set(page, "items", m.array(k == 0 ? items : std::vector<Value>{m.object("ConfigItem")}));
      m.set(page, "tagBase", m.sprite(60 + k));
      list.items.push_back(box(60 + k, -40 + 60.0 * k, -100, 40, 16));
      pages.push_back(page);
    }
    m.set(dialog, "pageList", m.array(pages));
    m.menu_thread({{frame_class, "scriptMain"}}, m.object(frame_class), {Value{}, dialog});
  }
  Value notches(std::int64_t first_uid, int count) {
    std::vector<Value> all;
    for (int k = 0; k < count; ++k) all.push_back(m.sprite(first_uid + k));
    return m.array(all);
  }
  std::uint32_t tick(const MenuPointer& p) {
    std::uint32_t bits = 0;
    EXPECT_TRUE(driver.drive_menu(m.vm, list, p, bits));
    EXPECT_EQ(driver.mode(), 's');
    return bits;
  }
  std::string moves() {
    std::string out;
    for (const std::string& line : m.pending_moves()) out += (out.empty() ? "" : "; ") + line;
    return out;
  }
  void done() { m.run_moves(); }
};

TEST(ConfigDialog, RowsUnderThePointer) {
  struct Case {
    double x, y;
    int row;  // -1: none
    bool third_has_no_height = false;
  } const cases[] = {
      // Rows at 12, 32 and 52 reach 9 units up and down; the last row sits at 86.
      {0, 44, 2},
      {0, 12, 0},
      {0, 21, 0},
      {0, 22, -1},
      {0, 86, 3},
      {0, 95, 3},
      {0, 96, -1},
      // Rows span x -80 to 205; the last row ends at 88.
      {60, 86, 3},
      {88, 86, 3},
      {89, 86, -1},
      {-80, 32, 1},
      {-81, 32, -1},
      {205, 32, 1},
      {206, 32, -1},
      // An item without a numeric height sits at 12; the later row wins.
      {0, 12, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    ConfigScreen s;
    if (c.third_has_no_height) s.m.set(s.items[2], "posY", Value{});
    s.m.set(s.dialog, "curY", make_integer(c.row == 0 ? 1 : 0));
    s.tick(at(c.x, c.y));
    EXPECT_EQ(s.moves(), c.row < 0 ? "" : "row ConfigDialog " + std::to_string(c.row));
  }
}

TEST(ConfigDialog, ClicksRightOfTheLabelSetNotchesOrStepValues) {
  struct Case {
    const char* name;
    double x, y;
    const char* move;
    bool drawn_notch = false;  // the volume's fourth notch drawn at x 170
  };
  const std::vector<Case> cases = {
      {"volume, fourth notch", 150, 32, "volume ConfigDialog 1 4"},
      {"volume, first notch", 100, 32, "volume ConfigDialog 1 1"},
      {"volume, left edge of the value part", 96, 32, "volume ConfigDialog 1 1"},
      {"volume, right of the last notch", 205, 32, "volume ConfigDialog 1 5"},
      {"label part: a row move", 95.5, 32, "row ConfigDialog 1"},
      {"a drawn notch is where it is drawn", 160, 32, "volume ConfigDialog 1 3", true},
      {"speed", 150, 52, "speed ConfigDialog 2 2"},
      {"speed, last notch", 153, 52, "speed ConfigDialog 2 3"},
      {"speed, left of the first notch", 100, 52, "speed ConfigDialog 2 0"},
      {"step left", 100, 12, "step ConfigDialog 0 -1"},
      {"step right", 141, 12, "step ConfigDialog 0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigScreen s;
    if (c.drawn_notch) s.list.items.push_back(box(84, 170, 32, 4, 4));
    s.tick(click_at(c.x, c.y));
    EXPECT_EQ(s.moves(), c.move);
    EXPECT_EQ(s.driver.state.pending_index, static_cast<int>((c.y - 12) / 20));  // the clicked row
  }
}

// A stepped value's press comes once the cursor stands on its row, after the cursor move was
// started; a change whose row the cursor never reaches is given up, and a right click, a wheel
// turn, another click or the hand-over to the keyboard forgets it.
TEST(ConfigDialog, AValuesPressWaitsForItsRowAndIsForgotten) {
  {
    ConfigScreen s;
    s.m.set(s.dialog, "curY", make_integer(1));
    s.tick(click_at(141, 12));
    EXPECT_EQ(s.moves(), "step ConfigDialog 0 1");
    s.m.vm.run_list.back()->finished = true;  // the move never arrives
    std::string seen;
    for (int i = 0; i < 130; ++i) seen += s.tick(at(141, 12)) ? 'x' : '.';
    EXPECT_EQ(seen, std::string(130, '.'));
    s.m.set(s.dialog, "curY", make_integer(0));
    EXPECT_EQ(s.tick(at(141, 12)), 0u);
  }
  {
    ConfigScreen s;  // arriving late, within the time allowed, still presses
    s.m.set(s.dialog, "curY", make_integer(1));
    s.tick(click_at(141, 12));
    s.m.vm.run_list.back()->finished = true;
    for (int i = 0; i < 40; ++i) s.tick(at(141, 12));
    s.m.set(s.dialog, "curY", make_integer(0));
    EXPECT_EQ(s.tick(at(141, 12)), mouse_right_bits);
  }
  MenuPointer right = at(0, 12);
  right.right = true;
  struct Forget {
    const char* name;
    MenuPointer p;
    bool reset = false;
  };
  const std::vector<Forget> forgets = {
      {"right click", right}, {"wheel", wheel_at(0, 12, 1)}, {"a click on a label", click_at(0, 32)},
      {"keyboard", at(141, 12), true}};
  for (const Forget& f : forgets) {
    SCOPED_TRACE(f.name);
    ConfigScreen s;
    s.m.set(s.dialog, "curY", make_integer(1));
    s.tick(click_at(141, 12));
    s.m.vm.run_list.back()->finished = true;
    if (f.reset) s.driver.state.reset();
    s.tick(f.p);
    s.m.set(s.dialog, "curY", make_integer(0));
    std::string seen;
    for (int i = 0; i < 8; ++i) seen += s.tick(at(141, 12)) == mouse_right_bits ? '>' : '.';
    EXPECT_EQ(seen, "........");
  }
}

// A slider whose notches are not drawn shows no level, so nothing is pressed for it.
TEST(ConfigDialog, ASliderWithoutDrawnNotchesIsNotPressed) {
  ConfigScreen s;
  s.tick(click_at(150, 32));
  EXPECT_EQ(s.moves(), "volume ConfigDialog 1 4");
  s.done();
  std::string seen;
  for (int i = 0; i < 12; ++i) seen += s.tick(at(150, 32)) ? 'x' : '.';
  EXPECT_EQ(seen, std::string(12, '.'));
}

TEST(ConfigDialog, DraggingASliderToBothEnds) {
  ConfigScreen s;
  s.tick(click_at(150, 32));
  std::vector<std::string> sent = {s.moves()};
  s.done();
  // The drag follows x alone, anywhere on the screen, and only changes of notch are sent.
  for (const double x : {152.0, 140.0, 125.0, 126.0, 100.0, 90.0, -300.0, 180.0, 400.0}) {
    MenuPointer p = held_at(x, x < 0 ? 150 : 32 + x / 10);
    p.wheel = 1;  // ignored while dragging
    s.tick(p);
    sent.push_back(s.moves());
    s.done();
  }
  const std::vector<std::string> expected = {"volume ConfigDialog 1 4",
                                             "",
                                             "volume ConfigDialog 1 3",
                                             "volume ConfigDialog 1 2",
                                             "",
                                             "volume ConfigDialog 1 1",
                                             "volume ConfigDialog 1 0",
                                             "",
                                             "volume ConfigDialog 1 5",
                                             ""};
  EXPECT_EQ(sent, expected);
  // Released: the drag ends, and the next hover moves the cursor again.
  s.m.set(s.dialog, "curY", make_integer(1));
  s.tick(at(0, 12));
  EXPECT_EQ(s.driver.state.drag_row, -1);
  EXPECT_EQ(s.moves(), "row ConfigDialog 0");
}

TEST(ConfigDialog, LastRowAndBackButton) {
  ConfigScreen s;
  s.driver.state.reset();
  EXPECT_EQ(s.tick(click_at(60, 86)), 0u);
  EXPECT_EQ(s.moves(), "row ConfigDialog 3");
  s.done();
  EXPECT_EQ(s.tick(at(60, 86)), mouse_confirm_bits);  // the press confirms on arrival
  s.tick(at(60, 86));
  EXPECT_EQ(s.tick(click_at(60, 86)), mouse_confirm_bits);
  s.tick(at(0, 0));
  EXPECT_EQ(s.tick(click_at(100, 86)), 0u);
  EXPECT_EQ(s.tick(click_at(140, 86)), mouse_cancel_bits);
  EXPECT_EQ(s.moves(), "");
}

TEST(ConfigDialog, TabsArrowsAndTheWheel) {
  struct Case {
    const char* name;
    MenuPointer p;
    const char* move;
    bool hide_tab_1 = false;
  };
  const std::vector<Case> cases = {
      {"tab 1", click_at(20, -100), "tab ConfigDialog 1"},
      {"the tab shown", click_at(-40, -100), ""},
      {"left arrow", click_at(-80, -100 + 12), "tab ConfigDialog -1"},
      {"left arrow ends at its edge", click_at(-106, -100), ""},
      {"right arrow", click_at(150, -100), "tab ConfigDialog 100"},
      {"right arrow ends at its edge", click_at(214, -100), ""},
      {"below the arrows", click_at(150, -100 + 12.5), ""},
      {"a hidden tab is no tab and no arrow", click_at(20, -100), "", true},
      {"wheel over a tab", wheel_at(80, -100, 1), "tab ConfigDialog -1"},
      {"wheel over an arrow", wheel_at(-70, -100, -2), "tab ConfigDialog 100"},
      {"wheel over the rows wraps to the last row", wheel_at(0, 12, 1), "row ConfigDialog 3"},
      {"wheel towards the user", wheel_at(0, 12, -2), "row ConfigDialog 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigScreen s;
    s.driver.state.reset();
    if (c.hide_tab_1) s.list.items[2].alpha = 0.5;
    s.tick(c.p);
    EXPECT_EQ(s.moves(), c.move);
  }
}

TEST(ConfigDialog, HighlightIsAskedForEveryTickTheDialogIsWhole) {
  ConfigScreen s;
  s.tick(at(0, 0));
  const MenuMouseState& st = s.driver.state;
  EXPECT_EQ(st.owner_uid, 70);
  EXPECT_EQ(st.highlight_x0, -86);
  EXPECT_EQ(st.highlight_x1, 196);
  EXPECT_EQ(st.highlight_height, 17);
  EXPECT_DOUBLE_EQ(st.highlight_g, 80 / 255.0);
  EXPECT_DOUBLE_EQ(st.highlight_alpha, 0.8);

  // Not ready: tracked, highlighted and cancelled, but nothing moves or confirms.
  s.m.set(s.dialog, "state", make_integer(2));
  s.tick(click_at(0, 32));
  EXPECT_EQ(s.tick(click_at(0, 12)), 0u);
  MenuPointer right = at(0, 0);
  right.right = true;
  EXPECT_EQ(s.tick(right), mouse_cancel_bits);
  EXPECT_EQ(st.highlight_height, 17);
  EXPECT_EQ(s.moves(), "");

  struct Case {
    const char* name;
    const char* field;
    Value value;
  };
  const std::vector<Case> cases = {
      {"no pages", "pageList", Value{}},
      {"page past the end", "page", make_integer(3)},
      {"page before the start", "page", make_integer(-1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigScreen b;
    b.m.set(b.dialog, c.field, c.value);
    EXPECT_EQ(b.tick(right), 0u);
    EXPECT_EQ(b.driver.state.highlight_height, 0);
    EXPECT_EQ(b.driver.state.owner_uid, 0);
  }
  ConfigScreen no_items;
  const Value page0 = no_items.m.get(no_items.dialog, "pageList").as<ArrObj>()->items[0];
  no_items.m.set(page0, "items", make_integer(4));
  EXPECT_EQ(no_items.tick(right), 0u);
  EXPECT_EQ(no_items.driver.state.highlight_height, 0);
}

TEST(ConfigDialog, TheOptionsMenuIsTheSameDialog) {
  ConfigScreen s("PortMain");
  s.tick(click_at(150, 52));
  EXPECT_EQ(s.moves(), "speed ConfigDialog 2 2");
}

}  // namespace
}  // namespace ksn
