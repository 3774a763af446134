// The pointer mapping on the pad-only screens of the fixture kit, run as a closed loop: each tick
// the screen is drawn, the mapping answers with pad bits, and the screen's cursor reacts to every
// fresh press as the game's would. Runs are written one token per tick: '.' nothing, U D L R the
// directions, C confirm, X cancel, T triangle, l r the shoulders, S start, several in brackets.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "host/menu_mouse_support.hpp"
#include "menu_machine.hpp"
#include "mouse/pointer_to_pad.hpp"
#include "support/pointer_screens.hpp"
#include "vm/script_view.hpp"

namespace ksn {
namespace {

using test::at;
using test::BarGrid;
using test::CellGrid;
using test::click_at;
using test::wheel_at;
using test::picture_item;
using test::SpriteColumn;
using test::TabbedPage;

// Names are appended in table order, not press order, so down together with right reads "[DR]"
// whichever came first and the expected runs can be compared as plain strings.
std::string token(std::uint32_t bits) {
  static constexpr std::pair<std::uint32_t, char> names[] = {
      {GameButton::up, 'U'},      {GameButton::down, 'D'},   {GameButton::left, 'L'},     {GameButton::right, 'R'},
      {GameButton::confirm, 'C'}, {GameButton::cancel, 'X'}, {GameButton::triangle, 'T'}, {GameButton::l, 'l'},
      {GameButton::r, 'r'},       {GameButton::start, 'S'}};
  if (bits == 0) return ".";
  std::string t;
  for (const auto& [bit, name] : names) {
    if (bits & bit) t += name;
  }
  // A single name stands bare and anything else gets brackets, so a nonzero mask holding none of
  // the listed buttons reads "[]" and cannot pass for the "." of an empty tick.
  return t.size() == 1 ? t : "[" + t + "]";
}

// The game's side of each screen: what a fresh press does to its cursor.
void react(SpriteColumn& s, std::uint32_t fresh) {
  // The cursor stops at both ends instead of wrapping, so a surplus press shows in the written run
  // but not in the final cursor.
  if (fresh & GameButton::down) s.cursor = std::min(s.cursor + 1, s.count - 1);
  if (fresh & GameButton::up) s.cursor = std::max(s.cursor - 1, 0);
}
void react(BarGrid& s, std::uint32_t fresh) {
  if (fresh & GameButton::down) s.row = std::min(s.row + 1, s.rows - 1);
  if (fresh & GameButton::up) s.row = std::max(s.row - 1, 0);
  if (fresh & GameButton::right) s.col = std::min(s.col + 1, s.columns - 1);
  if (fresh & GameButton::left) s.col = std::max(s.col - 1, 0);
}
// The two axes are handled independently, so down and right arriving in one tick move the cursor
// diagonally, which the arrow grid's "[DR]" case relies on. Shoulders and triangle leave the
// cursor where it is.
void react(CellGrid& s, std::uint32_t fresh) {
  if (fresh & GameButton::down) s.row = std::min(s.row + 1, s.rows - 1);
  if (fresh & GameButton::up) s.row = std::max(s.row - 1, 0);
  if (fresh & GameButton::right) s.col = std::min(s.col + 1, s.columns - 1);
  if (fresh & GameButton::left) s.col = std::max(s.col - 1, 0);
}
// The cursor is moved before the slider is looked at, so a left or right acts on the row reached
// in the same tick. Rows run from 0 to 4 here whatever the page's row count, and the slider from 0
// to 10.
void react(TabbedPage& s, std::uint32_t fresh) {
  if (fresh & GameButton::r) s.active = std::min(s.active + 1, s.tabs - 1);
  if (fresh & GameButton::l) s.active = std::max(s.active - 1, 0);
  if (fresh & GameButton::down) s.cursor = std::min(s.cursor + 1, 4);
  if (fresh & GameButton::up) s.cursor = std::max(s.cursor - 1, 0);
  if (s.cursor == TabbedPage::slider_row && (fresh & GameButton::right)) s.slider = std::min(s.slider + 1, 10);
  if (s.cursor == TabbedPage::slider_row && (fresh & GameButton::left)) s.slider = std::max(s.slider - 1, 0);
}

// Every other screen keeps its cursor whatever is pressed.
template <class Screen>
void react(Screen&, std::uint32_t) {}

// Draws the wrapped screen but is a type of its own, so the react overload written for that screen
// does not match and the one that does nothing is chosen. The cursor therefore never answers a
// press, which is how the tests reach the mapping's ways of giving up.
template <class Screen>
struct Frozen {
  Screen screen;
  Scene draw(const test::ScreenPictures& pics) const { return screen.draw(pics); }
};

// Ticks of a written run: one per token.
int ticks_of(const std::string& run) {
  int n = 0;
  bool open = false;
  for (const char c : run) {
    if (c == '[') open = true;
    if (c == ']') open = false;
    // The closing bracket is the character that counts a group, because open is cleared before
    // this check. For "[DR]C.." the characters '[', 'D' and 'R' add nothing, then ']', 'C' and the
    // two dots give 4.
    if (!open) ++n;
  }
  return n;
}

// Drops what lasts a single tick and keeps the position and the held button, so a click at the end
// of a script happens once while a drag at its end goes on.
MenuPointer rest(MenuPointer p) {
  p.click = p.right = false;
  p.wheel = 0;
  return p;
}
// The button is down without a new click, as on the later ticks of a drag.
MenuPointer held(double x, double y) {
  MenuPointer p = at(x, y);
  p.down = true;
  return p;
}
MenuPointer right_at(double x, double y) {
  MenuPointer p = at(x, y);
  p.right = true;
  return p;
}

// The closed loop itself. The mapping's state and the last bits outlive a call of run, so a test
// can run several scripts or even several screens in a row and see what one leaves to the next.
struct Pad {
  // Member initialisers run before the constructor's body, so this still reads the scale from
  // before the test sets its own, and the destructor can put it back.
  double saved_scale = script_screen_scale.load();
  test::ScreenPictures pics;
  PointerPadState state;
  // The bits of the tick before. Against them a button held for several ticks is one press, and a
  // second press of the same button needs a tick without it in between.
  std::uint32_t previous = 0;

  Pad() { script_screen_scale = 2.0; }  // picture items show their source size
  ~Pad() { script_screen_scale = saved_scale; }

  template <class Screen>
  std::uint32_t tick(Screen& screen, const MenuPointer& p) {
    // The screen is drawn before the mapping answers and reacts afterwards, so the mapping sees
    // the effect of a press in the next tick's picture at the earliest.
    const std::uint32_t bits = pointer_to_pad(state, screen.draw(pics), pics.system, p);
    react(screen, bits & ~previous);
    previous = bits;
    return bits;
  }
  // Runs the script one tick per entry, then the last entry at rest until n ticks have run.
  template <class Screen>
  std::string run(Screen& screen, const std::vector<MenuPointer>& script, int n) {
    // The script must hold at least one entry, since its last one fills the remaining ticks. A
    // script longer than n is cut off after n entries.
    std::string out;
    for (int i = 0; i < n; ++i) {
      const auto at_tick = static_cast<std::size_t>(i);
      out += token(tick(screen, at_tick < script.size() ? script[at_tick] : rest(script.back())));
    }
    return out;
  }
};

// A resting place inside the picture away from every candidate.
const MenuPointer idle = at(200, 100);

TEST(PointerToPad, EachKindOfScreenIsRecognisedByItsSystemPictures) {
  Pad pad;
  const auto& pics = pad.pics;
  // The scene is taken by value, so the entry is erased from a copy and the caller's drawing stays
  // whole.
  const auto without = [](Scene s, std::size_t index) {
    s.items.erase(s.items.begin() + static_cast<std::ptrdiff_t>(index));
    return s;
  };
  Scene faint_sprite = SpriteColumn{}.draw(pics);
  faint_sprite.items.back().alpha = 0.5;
  Scene greenish_bar = BarGrid{}.draw(pics);
  greenish_bar.items.front().light_g = 0.65;
  Scene five_corners = CellGrid{}.draw(pics);
  five_corners.items.push_back(picture_item(pics.system[3], 0, 0, 8, 8));
  Scene column_over_grid = CellGrid{}.draw(pics);
  for (const DrawItem& item : SpriteColumn{}.draw(pics).items) column_over_grid.items.push_back(item);
  // The two grids differ only in their corners' alpha, 0.06 and 0.05, and so pin the threshold
  // from both sides: the first is still a grid and the second is nothing.
  CellGrid fading;
  fading.corner_alpha = 0.06;
  CellGrid faded = fading;
  faded.corner_alpha = 0.05;
  TabbedPage one_tab;
  one_tab.tabs = 1;
  TabbedPage no_rows;
  no_rows.row_count = 0;

  struct Case {
    const char* name;
    Scene list;
    char mode;
    bool blank_pictures = false;
  };
  const std::vector<Case> cases = {
      {"tabbed page", TabbedPage{}.draw(pics), 's'},
      {"tabbed page without rows", no_rows.draw(pics), 's'},
      {"one tab is a walk", one_tab.draw(pics), 'm'},
      {"sprite column", SpriteColumn{}.draw(pics), 'm'},
      {"sprite at half alpha is no marker", faint_sprite, '-'},
      {"highlight bar grid", BarGrid{}.draw(pics), 'n'},
      {"a bar in other light is no marker", greenish_bar, '-'},
      {"cell grid", CellGrid{}.draw(pics), 'g'},
      {"cell grid with arrows", CellGrid{true}.draw(pics), 'd'},
      {"faint corners still count", fading.draw(pics), 'g'},
      {"corners at 0.05 do not", faded.draw(pics), '-'},
      {"three corners", without(CellGrid{}.draw(pics), 24), '-'},
      {"five corners", five_corners, '-'},
      {"a marker wins over corners", column_over_grid, 'm'},
      {"nothing drawn", Scene{}, '-'},
      {"no system pictures known", TabbedPage{}.draw(pics), '-', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case keeps the mode found for one screen from carrying over to the
    // next; a single resting tick is enough to settle the mode.
    PointerPadState state;
    const PointerPictures none{};
    pointer_to_pad(state, c.list, c.blank_pictures ? none : pics.system, idle);
    EXPECT_EQ(state.mode, c.mode);
  }
}

// In the first case the click on tick 2 lies three rows below the cursor, so down goes out on
// ticks 2, 4 and 6, each followed by an empty tick that makes the next one a fresh press. The
// confirm comes on tick 11, five ticks after the last step.
TEST(PointerWalk, AClickWalksTheSpriteRowByRowAndConfirmsOnArrival) {
  struct Case {
    const char* name;
    std::vector<MenuPointer> script;
    std::string run;
    int cursor;
  };
  const double x = 0;
  const std::vector<Case> cases = {
      {"click three rows down", {idle, idle, click_at(x, SpriteColumn::row_y(3))}, "..D.D.D....C..", 3},
      {"hover two rows down walks without confirm", {idle, idle, at(x, SpriteColumn::row_y(2))}, "..D.D.........", 2},
      // The walk towards row 4 is dropped when the pointer rests on row 2; the click still holds.
      {"retarget while walking",
       {idle, idle, click_at(x, SpriteColumn::row_y(4)), at(x, SpriteColumn::row_y(2))},
       "..D....D....C.",
       2},
      {"click on the cursor's row confirms at once", {idle, idle, click_at(x, SpriteColumn::row_y(0))}, "..C...", 0},
      {"click off every candidate", {idle, idle, click_at(-200, -100)}, "......", 0},
      {"right click cancels and stops the walk",
       {idle, idle, click_at(x, SpriteColumn::row_y(4)), right_at(x, SpriteColumn::row_y(4))},
       "..DX..........",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pad pad;
    SpriteColumn column;
    // The expected run also sets how long the loop lasts, so its trailing dots are checks too:
    // after the confirm or the cancel nothing more may be sent.
    EXPECT_EQ(pad.run(column, c.script, ticks_of(c.run)), c.run);
    EXPECT_EQ(column.cursor, c.cursor);
    EXPECT_EQ(pad.state.mode, 'm');
  }
}

TEST(PointerWalk, AWalkTheGameNeverFollowsIsGivenUp) {
  Pad pad;
  Frozen<SpriteColumn> column;
  // The run outlasts the limit by 60 ticks, which leaves room to see both the giving up and the
  // silence after it.
  const std::string run = pad.run(column, {idle, idle, click_at(0, SpriteColumn::row_y(3))}, walk_tick_limit + 60);
  // The steps queued by the click go out although the cursor stays on its row; the confirm is what
  // waits for the arrival, so it must be missing from the whole run.
  EXPECT_EQ(run.substr(2, 6), "D.D.D.");
  EXPECT_EQ(run.find('C'), std::string::npos);
  // The run has walk_tick_limit + 60 tokens and the first walk_tick_limit + 10 are skipped, so
  // exactly 50 remain and each must be empty.
  EXPECT_EQ(run.substr(static_cast<std::size_t>(walk_tick_limit) + 10), std::string(50, '.'));
  EXPECT_FALSE(pad.state.armed || pad.state.hovering);
  // A new click starts a new walk.
  EXPECT_EQ(pad.run(column, {click_at(0, SpriteColumn::row_y(3))}, 1), "D");
}

TEST(PointerWalk, TheWheelStepsTheCursorAndIsCappedPerTick) {
  struct Case {
    int wheel;
    char bit;
    int presses;
  };
  // A wheel away from the user gives up and towards the user gives down. INT_MIN is the edge case
  // for the cap, since its negation does not fit in an int.
  for (const Case c :
       {Case{2, 'U', 2}, Case{-1, 'D', 1}, Case{1000, 'U', wheel_step_cap}, Case{INT_MIN, 'D', wheel_step_cap}}) {
    SCOPED_TRACE(c.wheel);
    Pad pad;
    Frozen<SpriteColumn> column;
    // Every press needs a tick of its own and an empty one after it, so 2 * wheel_step_cap ticks
    // hold the longest permitted series, with 8 more for the idle start and to show that nothing
    // follows. The frozen column keeps the ends of the list out of the count.
    const std::string run = pad.run(column, {idle, wheel_at(200, 100, c.wheel)}, 2 * wheel_step_cap + 8);
    EXPECT_EQ(std::count(run.begin(), run.end(), c.bit), c.presses);
    // The dots and the expected presses must make up the whole run, so a confirm, another
    // direction or a bracketed group anywhere would make it too long.
    EXPECT_EQ(run.size(), std::count(run.begin(), run.end(), '.') + static_cast<std::size_t>(c.presses));
  }
}

TEST(PointerWalk, TheBarWalksRowsThenColumnsAndItsStartAreaSendsStart) {
  struct Case {
    const char* name;
    MenuPointer click;
    std::string run;
    int col, row;
  };
  const std::vector<Case> cases = {
      {"two right one down", click_at(BarGrid::cell_x(2), BarGrid::cell_y(1)), "..D.R.R....C.", 2, 1},
      {"one right", click_at(BarGrid::cell_x(1), BarGrid::cell_y(0)), "..R....C.", 1, 0},
      {"on the bar's edge", click_at(BarGrid::cell_x(0) + 30, BarGrid::cell_y(2) + 10), "..D.D....C.", 0, 2},
      {"start area", click_at(120, -120), "..SSSSSS....", 0, 0},
      {"just outside the start area", click_at(100, -120), "............", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pad pad;
    BarGrid grid;
    // The start area's "SSSSSS" is one press held for six ticks, not six presses. In the cell
    // cases the row steps come first: two right and one down is D on tick 2, then R on ticks 4 and
    // 6.
    EXPECT_EQ(pad.run(grid, {idle, idle, c.click}, ticks_of(c.run)), c.run);
    EXPECT_EQ(grid.col, c.col);
    EXPECT_EQ(grid.row, c.row);
    EXPECT_EQ(pad.state.mode, 'n');
  }
}

// The area's edges are inclusive. Around (166, 110) it reaches 40 units sideways and 8 up or down:
// x 126 and 206 and y 102 and 118 still cancel, while x 125 and y 118.5 do not.
TEST(PointerToPad, TheCancelButtonCancelsAndDropsWhatWasQueued) {
  struct Case {
    double x, y;
    bool cancels;
  };
  // The button is drawn at (180, 110); its area reaches 40 units either side of x = 166.
  for (const Case c : {Case{166, 110, true}, Case{126, 118, true}, Case{206, 102, true}, Case{125, 110, false},
                       Case{166, 118.5, false}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    Pad pad;
    // This draw hides the one inherited from Frozen. Pad::tick is a template on the screen's own
    // type, so the hiding version is called without any virtual function.
    struct WithButton : Frozen<SpriteColumn> {
      Scene draw(const test::ScreenPictures& pics) const {
        Scene s = screen.draw(pics);
        s.items.push_back(picture_item(pics.system[9], 180, 110, 60, 16));
        return s;
      }
    } screen;
    // Three ticks stop the run right after the click, when only the first of the four steps down
    // can have gone out, so there is still a queue to drop.
    pad.run(screen, {idle, idle, click_at(0, SpriteColumn::row_y(4))}, 3);
    EXPECT_GT(pad.state.step_count, 0);
    const std::string next = pad.run(screen, {click_at(c.x, c.y)}, 1);
    EXPECT_EQ(next, c.cancels ? "X" : ".");
    // A click that cancels must clear both the queued steps and the pending confirm. A click that
    // misses the button must leave at least one of them standing.
    EXPECT_EQ(pad.state.step_count == 0 && !pad.state.armed, c.cancels);
  }
}

TEST(PointerToPad, AScreenWithoutMarkerOrGridClicksConfirmAndCancel) {
  Pad pad;
  struct Plain {
    Scene draw(const test::ScreenPictures& pics) const {
      Scene s;
      s.items.push_back(picture_item(pics.label, 0, 0, 300, 80));
      return s;
    }
  } screen;
  // Both buttons answer on the tick of their click, wherever there is no marker to walk to; the
  // pointer merely resting at (10, 10) on the last tick sends nothing.
  EXPECT_EQ(pad.run(screen, {idle, click_at(0, 0), idle, right_at(0, 0), at(10, 10)}, 5), ".C.X.");
  EXPECT_EQ(pad.state.mode, '-');
}

TEST(CellGrid, TheCursorIsSteppedToTheClickedCellAndConfirmsThere) {
  // Parks the pointer above the cells during the first two ticks, so that no hover walk is under
  // way when the case's own input arrives on tick 2.
  const MenuPointer off_grid = at(0, -100);
  struct Case {
    const char* name;
    bool arrows;
    MenuPointer input;
    std::string run;
    int col, row;
  };
  // Cell positions are asked of an instance, so the arrow cases take theirs from a grid drawn with
  // arrows and the plain cases from one without.
  const CellGrid g, d{true};
  const std::vector<Case> cases = {
      {"two right one down", false, click_at(g.cell_x(2), g.cell_y(1)), "...D.R.R....C.", 2, 1},
      {"within the cursor's cell", false, click_at(g.cell_x(0) + 24, g.cell_y(0) - 24), "..C.", 0, 0},
      {"hover walks without confirm", false, at(g.cell_x(1), g.cell_y(2)), "...D.D.R.......", 1, 2},
      {"left page button", false, click_at(-215, 5), "..l..", 0, 0},
      {"right page button", false, click_at(220, -10), "..r..", 0, 0},
      {"wheel away is the left page", false, wheel_at(0, -100, 3), "..l..", 0, 0},
      {"wheel towards is the right page", false, wheel_at(0, -100, -1), "..r..", 0, 0},
      {"arrow up", true, click_at(200, -90), "..U..", 0, 0},
      {"arrow down", true, click_at(205, -25), "..D..", 0, 1},
      {"arrow left", true, click_at(170, -60), "..L..", 0, 0},
      {"arrow right", true, click_at(230, -60), "..R..", 1, 0},
      {"corner of the back button", true, click_at(150, 80), "..T..", 0, 0},
      {"wheel on an arrow grid", true, wheel_at(0, -100, 1), "..U..", 0, 0},
      // One press every 8 ticks; the arrival is seen on the next tick.
      {"arrow grid two right", true, click_at(d.cell_x(2), d.cell_y(0)), ".........R.......RC..", 2, 0},
      {"arrow grid diagonal", true, click_at(d.cell_x(1), d.cell_y(1)), ".........[DR]C..", 1, 1},
      {"arrow grid straight down", true, click_at(d.cell_x(0) + 15, d.cell_y(1)), ".........DC..", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pad pad;
    CellGrid grid;
    grid.arrows = c.arrows;
    // On a plain grid a click on another cell sends its first step on tick 3, one tick after the
    // input, while a click in the cursor's own cell confirms on tick 2. On an arrow grid the first
    // step waits until tick 9.
    EXPECT_EQ(pad.run(grid, {off_grid, off_grid, c.input}, ticks_of(c.run)), c.run);
    // The run and the cursor are checked apart because a press may be sent without moving
    // anything: the arrows up and left send U and L while the cursor is already in the first row
    // and column.
    EXPECT_EQ(grid.col, c.col);
    EXPECT_EQ(grid.row, c.row);
    EXPECT_EQ(pad.state.mode, c.arrows ? 'd' : 'g');
    // A confirm leaves no release for the next screen to spend.
    if (c.arrows) {
      EXPECT_FALSE(pad.state.release_due);
    }
  }
}

TEST(CellGrid, TargetsTheCursorDoesNotReachAreGivenUp) {
  {
    SCOPED_TRACE("arrow grid: three checks without getting closer");
    Pad pad;
    Frozen<CellGrid> grid;
    grid.screen.arrows = true;
    const std::string run =
        pad.run(grid, {at(0, -100), at(0, -100), click_at(grid.screen.cell_x(3), grid.screen.cell_y(0))}, 50);
    // The target is three cells to the right. Presses go out on ticks 9, 17 and 25, and a fourth
    // would be due on tick 33, but the frozen cursor has come no closer by then and the target is
    // dropped.
    EXPECT_EQ(run, ".........R.......R.......R........................");
    EXPECT_FALSE(pad.state.cell_pending);
  }
  {
    SCOPED_TRACE("plain grid: the walk ends");
    Pad pad;
    Frozen<CellGrid> grid;
    const std::string run = pad.run(
        grid, {at(0, -100), at(0, -100), click_at(grid.screen.cell_x(1), grid.screen.cell_y(0))}, walk_tick_limit + 40);
    EXPECT_EQ(run.substr(2, 4), ".R..");
    EXPECT_EQ(run.find('C'), std::string::npos);
    // Of the walk_tick_limit + 40 ticks the last 30 are looked at, and none may hold a press.
    EXPECT_EQ(run.substr(static_cast<std::size_t>(walk_tick_limit) + 10), std::string(30, '.'));
    EXPECT_FALSE(pad.state.cell_pending);
  }
}

TEST(CellGrid, AnArrowGridConfirmLeavesTheNextScreenItsFirstTick) {
  Pad pad;
  CellGrid grid{true};
  // Down goes out on tick 9 and the confirm on tick 10, so 12 ticks end with one empty tick after
  // the confirm. The same pad then goes on to the next screen with its state as this run left it.
  pad.run(grid, {at(0, -100), at(0, -100), click_at(grid.cell_x(0), grid.cell_y(1))}, 12);
  EXPECT_FALSE(pad.state.release_due);
  // The very next screen, a column under the sprite, answers a wheel notch at once.
  Frozen<SpriteColumn> column;
  EXPECT_EQ(pad.run(column, {wheel_at(200, 100, 1)}, 1), "U");
}

// In the first case r goes out on ticks 1 and 13, the two steps from the first tab to the third.
// The wheel steps from the active tab and ignores which tab lies under the pointer: over the third
// tab, one notch away still goes from the second to the first.
TEST(TabbedList, TabsAreChangedWithTheShouldersAtMostEvery12Ticks) {
  struct Case {
    const char* name;
    int active;
    MenuPointer input;
    std::string run;
    int final_active;
  };
  const double ty = TabbedPage::tab_y;
  const std::vector<Case> cases = {
      {"third tab from the first", 0, click_at(TabbedPage::tab_x(2), ty), ".r...........r......", 2},
      {"first tab from the second", 1, click_at(TabbedPage::tab_x(0) - 20, ty + 14), ".l....", 0},
      {"the active tab", 1, click_at(TabbedPage::tab_x(1), ty), "......", 1},
      {"after the last tab", 1, click_at(100, ty), ".r....", 2},
      {"before the first tab", 1, click_at(-150, ty), ".l....", 0},
      {"before the first with none there", 0, click_at(-150, ty), "......", 0},
      {"between two tabs", 0, click_at(-55, ty), "......", 0},
      {"wheel on a tab", 1, wheel_at(TabbedPage::tab_x(2), ty, 1), ".l....", 0},
      {"wheel towards the user on the strip", 1, wheel_at(120, ty, -1), ".r....", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pad pad;
    TabbedPage page;
    page.active = c.active;
    // The first tick runs on an odd tick count; presses go out on even ones.
    EXPECT_EQ(pad.run(page, {c.input}, ticks_of(c.run)), c.run);
    EXPECT_EQ(page.active, c.final_active);
    EXPECT_EQ(pad.state.mode, 's');
  }
}

// What follows the walk depends on the place clicked: a confirm, a step left or right, or nothing.
// In the first case the steps down fall on ticks 1, 3, 5 and 7 and the confirm on tick 12; a
// value's L or R keeps the same distance of five ticks from the last step.
TEST(TabbedList, RowsAreWalkedThenConfirmedSteppedOrScrolled) {
  struct Case {
    const char* name;
    MenuPointer input;
    std::string run;
    int cursor;
  };
  const std::vector<Case> cases = {
      {"confirm row", click_at(0, TabbedPage::row_y(4)), ".D.D.D.D....C..", 4},
      {"value left of its middle", click_at(120, TabbedPage::row_y(2)), ".D.D....L..", 2},
      {"value right of it", click_at(160, TabbedPage::row_y(2)), ".D.D....R..", 2},
      {"label of a plain row", click_at(-40, TabbedPage::row_y(3)), ".D.D.D....R..", 3},
      {"right part of a plain row", click_at(120, TabbedPage::row_y(3)), ".D.D.D........", 3},
      {"hover", at(-40, TabbedPage::row_y(2)), ".D.D........", 2},
      {"wheel scrolls by its notches", wheel_at(-40, 0, -2), ".D.D........", 2},
      {"right click cancels", right_at(-200, -60), ".X....", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pad pad;
    TabbedPage page;
    // The pointer first rests for one tick away from the rows, so the input under test arrives on
    // tick 1.
    EXPECT_EQ(pad.run(page, {at(-200, -60), c.input}, ticks_of(c.run)), c.run);
    EXPECT_EQ(page.cursor, c.cursor);
  }
}

TEST(TabbedList, ASliderFollowsTheHeldButtonToBothEnds) {
  Pad pad;
  TabbedPage page;
  // The page changes its slider only while the cursor stands on that row, so starting there leaves
  // just the dragging to be tested, with no walk before it.
  page.cursor = TabbedPage::slider_row;
  const double y = TabbedPage::row_y(TabbedPage::slider_row);
  struct Step {
    MenuPointer input;
    int ticks;
    int slider;
  };
  // The steps build on each other: each begins with the slider where the one before left it, and
  // the held ones continue the drag begun by the first click. A notch lights itself and those
  // before it, so the last step would give 9 if the drag were still on, and staying at 2 shows
  // that it ended.
  const std::vector<Step> steps = {
      {click_at(TabbedPage::notch_x(3), y), 10, 4},  // on the fourth notch: four lit
      {held(TabbedPage::notch_x(6) - 8, y), 20, 7},  // within the pitch before the seventh
      {held(239, y), 60, 10},                        // past the last notch: all lit
      {held(60, y), 80, 0},                          // left of the first: none
      {held(TabbedPage::notch_x(1), y), 30, 2},
      {at(TabbedPage::notch_x(8), y), 30, 2},  // released: the pointer no longer drags
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "pointer at " << s.input.x);
    pad.run(page, {s.input}, s.ticks);
    EXPECT_EQ(page.slider, s.slider);
  }
  EXPECT_EQ(pad.state.action, 0);
  EXPECT_FALSE(pad.state.dragging);
}

TEST(TabbedList, APageWithoutRowsAnswersNothingAndTabChangesEnd) {
  {
    Pad pad;
    TabbedPage page;
    // Without rows the page is still recognised as a tabbed one, yet a click on a row's place, a
    // click on a tab and the wheel must all go unanswered.
    page.row_count = 0;
    EXPECT_EQ(pad.run(page, {click_at(0, 0), click_at(TabbedPage::tab_x(2), TabbedPage::tab_y), wheel_at(0, 0, 1)}, 8),
              "........");
  }
  {
    SCOPED_TRACE("a tab that never lights");
    Pad pad;
    Frozen<TabbedPage> page;
    const std::string run = pad.run(page, {click_at(TabbedPage::tab_x(2), TabbedPage::tab_y)}, walk_tick_limit + 40);
    EXPECT_EQ(run.substr(0, 2), ".r");
    // The change of tab is given up like a walk: of walk_tick_limit + 40 ticks the last 35 must be
    // empty, and no action may be left open.
    EXPECT_EQ(run.substr(static_cast<std::size_t>(walk_tick_limit) + 5), std::string(35, '.'));
    EXPECT_EQ(pad.state.action, 0);
  }
}

TEST(MenuMouseSupport, UnknownScreensGetPadBitsFromThePointer) {
  const double saved = script_screen_scale.load();
  // No Pad is used here, so the shared scale is set and put back by hand; other tests would
  // otherwise inherit it.
  script_screen_scale = 2.0;
  test::ScreenPictures pics;
  MenuMouseSupport support;
  const Scene list = SpriteColumn{}.draw(pics);
  PointerInput in;
  in.x = 200;
  in.y = 100;
  in.inside = true;
  EXPECT_EQ(support.pointer_to_pad(list, pics.system, in), 0u);
  EXPECT_EQ(support.pointer_to_pad(list, pics.system, in), 0u);
  EXPECT_EQ(support.pointer_mode(), 'm');
  in.x = 0;
  in.y = SpriteColumn::row_y(3);
  in.down = in.pressed = true;
  EXPECT_EQ(support.pointer_to_pad(list, pics.system, in), GameButton::down);
  // The click was three rows below the cursor and only the first step has been returned, so the
  // rest must still be queued for the reset to have something to clear.
  EXPECT_GT(support.pad_state().step_count, 0);
  // The host hands control back to the keyboard: the queued walk is gone.
  support.reset_pointer_state();
  EXPECT_EQ(support.pad_state().step_count, 0);
  EXPECT_FALSE(support.pad_state().armed);
  // The input still carries its press, so on an empty scene it counts as a plain click and gives a
  // confirm at once, with nothing of the old walk mixed in.
  EXPECT_EQ(support.pointer_to_pad(Scene{}, pics.system, in), GameButton::confirm);
  EXPECT_EQ(support.pointer_mode(), '-');
  script_screen_scale = saved;
}

// At the start of a run both states take their first values again, whatever an earlier run or a
// reset left: the menu state's last pointer is the "moved" -1e9, not the "none" of a reset.
TEST(MenuMouseSupport, StartingTheStatesGivesTheirFirstValues) {
  MenuMouseSupport support;
  // Values other than the first ones, so that the checks after the start can tell a real restart
  // from fields that were never touched.
  support.menu().state.cooldown = 3;
  support.menu().state.press_index = 2;
  support.reset_menu_state();
  // The reset leaves +1e9 where the start must give -1e9; the sign is what tells the two apart
  // further down.
  EXPECT_EQ(support.menu().state.last_pointer_x, 1e9);
  const double saved = script_screen_scale.load();
  script_screen_scale = 2.0;
  test::ScreenPictures pics;
  PointerInput in;
  in.x = 200;
  in.y = 100;
  in.inside = true;
  support.pointer_to_pad(SpriteColumn{}.draw(pics), pics.system, in);
  ASSERT_EQ(support.pointer_mode(), 'm');
  // Shows that the pad state really has moved away from its first values, without which finding
  // '-' and 0 after the start would prove nothing.
  ASSERT_EQ(support.pad_state().last_pointer_x, 200);
  script_screen_scale = saved;
  support.start_states();
  const MenuMouseState& s = support.menu().state;
  EXPECT_EQ(s.last_pointer_x, -1e9);
  EXPECT_EQ(s.last_pointer_y, -1e9);
  EXPECT_EQ(s.cooldown, 0);
  EXPECT_EQ(s.press_index, -1);
  EXPECT_EQ(support.pad_state().mode, '-');
  EXPECT_EQ(support.pad_state().last_pointer_x, 0);
}

}  // namespace
}  // namespace ksn
