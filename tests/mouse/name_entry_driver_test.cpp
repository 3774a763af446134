// The name entry: cells of the character grid in every layout, the category row and the edited
// text's boxes, the command menu, and clicks across the two parts carried over the switch between
// them.

#include <gtest/gtest.h>

#include "menu_machine.hpp"

namespace ksn {
namespace {

using test::at;
using test::box;
using test::click_at;
using test::MenuMachine;

// A line of the grid: Shift-JIS text, or an Array of that many elements.
struct Line {
  std::string text;
  int elements = 0;
};
Line text(std::string t) { return {std::move(t), 0}; }
Line elements(int n) { return {"", n}; }

// The name entry with its three commands (icons uids 21 to 23, 20 x 10 boxes at x 200, y 0, 20
// and 40), its grid (cursor picture uid 30, the group's reference) and the edited name's five
// boxes (uids 40 to 44, 10 x 10 at x -150, y 0 to 80).
struct NameScreen {
  MenuMachine m;
  Value entry, menu, chars, edit;
  Thread* thread = nullptr;
  Scene list;
  MenuMouse driver;

  explicit NameScreen(bool grid) {
    entry = m.object("NameEntry");
    menu = m.object("CommandMenu");
    chars = m.object("CharList");
    edit = m.object("NameEdit");
    m.set(entry, "menu", menu);
    m.set(entry, "list", chars);
    m.set(entry, "edit", edit);
    // The entry's curX is the category shown, so hovering over that one (x -11 in the category
    // test) asks for nothing; the grid's own curX, set below, is a cursor column.
    m.set(entry, "curX", make_integer(1));
    m.set(menu, "cursor", m.sprite(29));
    m.set(menu, "nofCom", make_integer(3));
    m.set(menu, "curY", make_integer(0));
    m.set(menu, "nextCurY", make_integer(0));
    m.set(menu, "available", make_bool(true));
    std::vector<Value> icons;
    for (int i = 0; i < 3; ++i) {
      icons.push_back(m.sprite(21 + i));
      list.items.push_back(box(21 + i, 200, 20.0 * i, 20, 10));
    }
    m.set(menu, "icon", m.array(icons));
    m.set(chars, "cursor", m.sprite(30));
    // This must stay the fourth item, after the three icons: the interface group test changes it
    // as list.items[3].
    list.items.push_back(box(30, 0, 0, 1, 1));
    for (const char* f : {"mode", "linePos", "curX", "curY", "state", "stateNext"}) m.set(chars, f, make_integer(0));
    lines({elements(5), elements(5), elements(5)});
    for (int i = 0; i < 5; ++i) {
      m.set(edit, "text" + std::to_string(i), m.sprite(40 + i));
      list.items.push_back(box(40 + i, -150, 20.0 * i, 10, 10));
    }
    // The bottom frame with scriptMain stays for the whole test. With it alone on the stack the
    // commands are running; a selectChar frame above it means the grid is.
    thread = m.menu_thread({{"NameEntry", "scriptMain"}}, entry);
    if (grid) show_grid();
  }
  void lines(const std::vector<Line>& all) {
    std::vector<Value> values;
    for (const Line& l : all) {
      values.push_back(l.elements > 0 ? m.array(std::vector<Value>(static_cast<std::size_t>(l.elements)))
                                      : m.vm.make_string(Bytes(l.text.begin(), l.text.end())));
    }
    m.set(chars, "curList", m.array(values));
  }
  // The script enters the grid from the commands, and returns.
  void show_grid() {
    // Reuses the base of the frame below, so both frames find the entry as receiver in the same
    // stack slot.
    thread->frames.push_back(CallFrame{m.method_of("NameEntry", "selectChar"), 0, thread->frames.back().base});
  }
  void show_commands() { thread->frames.pop_back(); }

  // Makes one driver tick and gives back its button bits. drive_menu has to return true even for
  // the broken screens of the last test, where being inert shows as 0 bits.
  std::uint32_t tick(const MenuPointer& p) {
    std::uint32_t bits = 0;
    EXPECT_TRUE(driver.drive_menu(m.vm, list, p, bits));
    return bits;
  }
  // Joins the moves not yet run. Reading does not clear them, so they pile up across ticks until
  // run_moves finishes their threads. In this text "cell" carries a column and a row, "name" a
  // category and "category" the index of a command.
  std::string moves() {
    std::string out;
    for (const std::string& line : m.pending_moves()) out += (out.empty() ? "" : "; ") + line;
    return out;
  }
  void cursor_at(int c, int r) {
    m.set(chars, "curX", make_integer(c));
    m.set(chars, "curY", make_integer(r));
  }
};

TEST(NameEntry, CellsOfEveryLayout) {
  struct Case {
    const char* name;
    std::int64_t mode;
    bool sub_page;
    std::int64_t line_pos;
    std::vector<Line> lines;
    double x, y;
    const char* move;  // "" for none
  };
  const std::vector<Case> cases = {
      {"wide cells", 4, false, 0, {elements(4), elements(4)}, 75, -56, "cell CharList 2 1"},
      {"wide cells past the fourth share its place, the last wins",
       4,
       false,
       0,
       {elements(6)},
       138 + 24,
       -77,
       "cell CharList 5 0"},
      {"lower rows of a ten-row set",
       1,
       false,
       0,
       {elements(1), elements(1), elements(1), elements(1), elements(1), elements(1), text("abcd")},
       4,
       61,
       "cell CharList 0 6"},
      {"the same row of a seven-row set sits higher",
       3,
       false,
       0,
       {elements(1), elements(1), elements(1), elements(1), elements(1), elements(1), text("abcd")},
       4,
       61,
       ""},
      {"seven-row set, its own height",
       3,
       false,
       0,
       {elements(1), elements(1), elements(1), elements(1), elements(1), elements(1), text("abcd")},
       4,
       50,
       "cell CharList 0 6"},
      {"a text line is centred by its Shift-JIS characters",
       0,
       false,
       0,
       {text("\x88\x9f\x88\x9f"
             "A")},
       49,
       -76,
       "cell CharList 2 0"},
      {"an Array line is not centred", 0, false, 0, {elements(3)}, 76 + 8, -76 + 10, "cell CharList 2 0"},
      {"9 units either side", 0, false, 0, {elements(3)}, 76 + 9.5, -76, ""},
      {"sub-page", 2, true, 0, {elements(3)}, 40, -52, "cell CharList 0 0"},
      {"line position", 0, false, 1, {elements(1), elements(3)}, 58, -76, "cell CharList 1 0"},
      {"a line position before the list shows nothing there", 0, false, -2, {elements(3)}, 40, -76, ""},
      {"and the list's first line further down", 0, false, -2, {elements(3)}, 40, 21 * 2 - 76, "cell CharList 0 2"},
      {"a five-row set shows no sixth row",
       0,
       false,
       0,
       {elements(1), elements(1), elements(1), elements(1), elements(1), elements(1)},
       40,
       21 * 5 - 76,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NameScreen s(true);
    s.m.set(s.chars, "mode", make_integer(c.mode));
    s.m.set(s.chars, "subPage", make_bool(c.sub_page));
    s.m.set(s.chars, "linePos", make_integer(c.line_pos));
    s.lines(c.lines);
    // Cell (9, 9) is none of the expected ones, so a hit must show as a move; left at (0, 0), the
    // cursor would already be on the sub-page case's cell and nothing would be asked.
    s.cursor_at(9, 9);
    s.tick(at(c.x, c.y));
    EXPECT_EQ(s.moves(), c.move);
  }
}

TEST(NameEntry, CellsFollowTheGridsInterfaceGroup) {
  NameScreen s(true);
  s.cursor_at(9, 9);
  DrawItem& reference = s.list.items[3];  // the grid's cursor picture
  reference.ui_grouped = true;
  reference.group_origin_x = 40;
  reference.group_origin_y = -76;
  // The group's origin stays put and distances from it double: 40 + 2 * (58 - 40) = 76. Without
  // the group the pointer at (93, -56) would lie next to (94, -55), the place of cell (3, 1), so
  // the expected (1, 0) shows that the scale is applied.
  s.list.ui_scale = 2;
  // Cell (1, 0) at design (58, -76) maps to (76, -76), 18 wide either side.
  s.tick(at(76 + 17, -76 + 20));
  EXPECT_EQ(s.moves(), "cell CharList 1 0");
}

TEST(NameEntry, ACellClickedWhileTheCommandsRunIsConfirmedOnceTheGridHasIt) {
  NameScreen s(false);
  s.driver.state.reset();
  // The confirmation goes to the command menu, to get the script into the grid; the cell is
  // remembered and no move is posted, since the grid does not run yet.
  EXPECT_EQ(s.tick(click_at(76, -55)), mouse_confirm_bits);  // cell (2, 1)
  EXPECT_EQ(s.moves(), "");
  s.show_grid();
  EXPECT_EQ(s.tick(at(0, 200)), 0u);  // cooldown
  EXPECT_EQ(s.tick(at(0, 200)), 0u);
  EXPECT_EQ(s.moves(), "cell CharList 2 1");
  // The second confirmation waits for the cursor: until the posted move has run, it would fall on
  // the old cell.
  s.m.run_moves();
  EXPECT_EQ(s.tick(at(0, 200)), mouse_confirm_bits);
  EXPECT_EQ(s.driver.state.press_cell_col, -1);
}

TEST(NameEntry, ACommandClickedWhileTheGridRunsIsTakenWithinThirtyTicks) {
  for (const int wait : {2, 30, 31}) {  // the tick after the click is silent
    SCOPED_TRACE(wait);
    NameScreen s(true);
    s.driver.state.reset();
    EXPECT_EQ(s.tick(click_at(200, 40)), mouse_cancel_bits);  // command 2
    // Spends wait - 1 ticks, so the tick after show_commands is number wait after the click: with
    // 30 the command is still taken, with 31 it has been forgotten.
    for (int i = 1; i < wait; ++i) s.tick(at(0, 200));
    s.show_commands();
    s.tick(at(0, 200));
    if (wait > 30) {
      EXPECT_EQ(s.moves(), "");
      continue;
    }
    EXPECT_EQ(s.moves(), "category NameEntry 2");
    s.m.run_moves();
    EXPECT_EQ(s.m.get_int(s.menu, "curY"), 2);
    EXPECT_EQ(s.tick(at(0, 200)), mouse_confirm_bits);
  }
}

TEST(NameEntry, CategoriesSwitchByHoverOnlyInTheMiddle) {
  struct Case {
    const char* name;
    bool grid;
    MenuPointer p;
    const char* move;
  };
  // The category shown is 1. A 10 x 10 text box takes clicks a little past its edge: 6.5 from its
  // centre counts, 7.5 does not. In the row, 12 below y -119 still counts and 12.5 above it does
  // not.
  const std::vector<Case> cases = {
      {"category 3 while moving", true, at(25, -119 + 12), "name NameEntry 3"},
      {"category 3 with the commands running", false, at(25 - 9, -119), "name NameEntry 3"},
      {"the category shown", true, at(-11, -119), ""},
      {"category 7 on hover", true, at(138, -119), ""},
      {"category 7 on a click", true, click_at(138 + 17, -119), "name NameEntry 7"},
      {"category 0 on a click", false, click_at(-64, -119), "name NameEntry 0"},
      {"the third text box", true, click_at(-150 + 6.5, 40), "name NameEntry 0"},
      {"the fourth text box", false, click_at(-150, 60 - 6.5), "name NameEntry 7"},
      {"beside a text box", true, click_at(-150 + 7.5, 40), ""},
      {"above the row", true, click_at(25, -119 - 12.5), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NameScreen s(c.grid);
    s.tick(c.p);
    EXPECT_EQ(s.moves(), c.move);
  }
  // Switched once: the script shows the category, and the pointer moving over it asks no more.
  NameScreen s(true);
  s.tick(at(25, -119));
  s.m.run_moves();
  s.tick(at(27, -119));
  EXPECT_EQ(s.moves(), "");
}

TEST(NameEntry, WheelScrollsTheGridEveryTickAndStepsTheCommands) {
  NameScreen grid(true);
  MenuPointer w = at(0, 200);
  w.wheel = 2;
  grid.tick(w);
  grid.tick(w);
  // Two notches in a tick still scroll by one line, and a second scroll is posted although the
  // first has not run.
  EXPECT_EQ(grid.moves(), "scroll CharList -1; scroll CharList -1");
  grid.m.run_moves();
  w.wheel = -1;
  grid.tick(w);
  grid.m.run_moves();
  // Two steps of -1 and one of +1 from 0 give -1: linePos may go below 0, which leaves empty rows
  // ahead of the first line.
  EXPECT_EQ(grid.m.get_int(grid.chars, "linePos"), -1);

  NameScreen commands(false);
  commands.tick(w);
  EXPECT_EQ(commands.moves(), "category NameEntry 1");
  commands.tick(w);  // from the pending command
  EXPECT_EQ(commands.moves(), "category NameEntry 1; category NameEntry 2");
}

TEST(NameEntry, ClicksOnTheCursorConfirmAndClicksElsewhereConfirmOnArrival) {
  NameScreen s(true);
  s.driver.state.reset();
  EXPECT_EQ(s.tick(click_at(40, -76)), mouse_confirm_bits);  // cell (0, 0) under the cursor
  // Lets the silent tick after the confirmation pass before the next click; resting on the
  // cursor's own cell posts no move.
  s.tick(at(40, -76));
  EXPECT_EQ(s.tick(click_at(58, -55)), 0u);
  EXPECT_EQ(s.moves(), "cell CharList 1 1");
  EXPECT_EQ(s.tick(at(0, 200)), 0u);
  s.m.run_moves();
  EXPECT_EQ(s.tick(at(0, 200)), mouse_confirm_bits);

  NameScreen c(false);
  c.driver.state.reset();
  EXPECT_EQ(c.tick(click_at(200, 20)), 0u);
  EXPECT_EQ(c.moves(), "category NameEntry 1");
  c.m.run_moves();
  EXPECT_EQ(c.tick(at(0, 200)), mouse_confirm_bits);
  c.tick(at(0, 200));
  EXPECT_EQ(c.tick(click_at(200, 20)), mouse_confirm_bits);
}

TEST(NameEntry, RightClickForgetsWhatWasDeferredAndBrokenScreensStayInert) {
  NameScreen s(false);
  s.tick(click_at(76, -55));  // a cell deferred
  s.tick(at(0, 200));
  MenuPointer right = at(0, 200);
  right.right = true;
  EXPECT_EQ(s.tick(right), mouse_cancel_bits);
  s.show_grid();
  s.tick(at(0, 200));
  // The second tick matters: the first after a cancellation may be the cooldown, in which a cell
  // still remembered would post nothing either.
  s.tick(at(0, 200));
  EXPECT_EQ(s.moves(), "");

  struct Case {
    const char* name;
    const char* field;
    Value value;
    bool right_cancels;
  };
  const std::vector<Case> cases = {
      {"no command menu", "menu", Value{}, false},
      {"no edited name", "edit", make_integer(3), false},
      {"grid busy", "state", make_integer(1), true},
      {"grid state not a number", "stateNext", make_bool(false), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NameScreen b(true);
    // Compared as string_view because == on two const char* compares addresses, not characters.
    const bool on_entry = std::string_view(c.field) == "menu" || std::string_view(c.field) == "edit";
    b.m.set(on_entry ? b.entry : b.chars, c.field, c.value);
    EXPECT_EQ(b.tick(click_at(40, -76)), 0u);
    b.tick(click_at(58, -76));
    EXPECT_EQ(b.moves(), "");
    // A right click still cancels while only the grid's state is unusable, but not when the
    // entry's menu or edit is.
    EXPECT_EQ(b.tick(right), c.right_cancels ? mouse_cancel_bits : 0u);
  }
}

}  // namespace
}  // namespace ksn
