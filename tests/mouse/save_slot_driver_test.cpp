// The save-slot list and the gallery: rows and cells found from the menus' layout numbers, moves
// through PortMouse or the gallery's own fields, the wheel scrolling the slots and turning pages,
// and the page tabs. Also which of the later menus the driver recognises from the frames.

#include <gtest/gtest.h>

#include "menu_machine.hpp"

namespace ksn {
namespace {

using test::at;
using test::box;
using test::click_at;
using test::wheel_at;
using test::MenuFrame;
using test::MenuMachine;


TEST(MenuRecognition, LaterMenusByTheirFrames) {
  struct Thread {
    std::vector<MenuFrame> frames;
    const char* receiver;
    std::vector<const char*> locals;  // class names, "" for Nil
  };
  struct Case {
    const char* name;
    std::vector<Thread> threads;
    char letter;
  };
  const std::vector<Case> cases = {
      {"config dialog in local 2", {{{{"ConfigMain", "scriptMain"}}, "ConfigMain", {"", "", "ConfigDialog"}}}, 's'},
      {"a subclass of the dialog counts",
       {{{{"ConfigMain", "scriptMain"}}, "ConfigMain", {"", "", "", "ConfigDialog"}}},
       's'},
      {"the options menu", {{{{"PortMain", "scriptMain"}}, "PortMain", {"ConfigDialog"}}}, 's'},
      {"config frame without a dialog is no dialog, the options menu is not tried",
       {{{{"ConfigMain", "scriptMain"}}, "ConfigMain", {"Sprite"}},
        {{{"PortMain", "scriptMain"}}, "PortMain", {"ConfigDialog"}}},
       0},
      {"dialog before the pad wait",
       {{{{"ControlPad", "wait"}}, "ControlPad", {}}, {{{"ConfigMain", "scriptMain"}}, "ConfigMain", {"ConfigDialog"}}},
       's'},
      {"load screen", {{{{"LoadMenu", "selectShiori"}}, "LoadMenu", {"", "", "", ""}}}, 'l'},
      {"save screen", {{{{"SaveMenu", "selectShiori"}}, "SaveMenu", {"", "", "", ""}}}, 'l'},
      {"slot frame without its locals is not driven",
       {{{{"SaveMenu", "selectShiori"}}, "SaveMenu", {"", "", ""}}},
       'l'},
      {"gallery", {{{{"Gallery", "scriptMain"}, {"Sprite", "x"}}, "Gallery", {}}}, 'y'},
      {"name entry grid", {{{{"NameEntry", "scriptMain"}, {"NameEntry", "selectChar"}}, "NameEntry", {}}}, 'g'},
      {"name entry commands", {{{{"NameEntry", "scriptMain"}}, "NameEntry", {}}}, 'n'},
      {"name entry grid below the top is the command menu",
       {{{{"NameEntry", "selectChar"}, {"NameEntry", "scriptMain"}}, "NameEntry", {}}},
       'n'},
      {"grid of a later thread before commands of an earlier one",
       {{{{"NameEntry", "scriptMain"}}, "NameEntry", {}}, {{{"NameEntry", "selectChar"}}, "NameEntry", {}}},
       'g'},
      {"slots before the gallery",
       {{{{"Gallery", "scriptMain"}}, "Gallery", {}}, {{{"LoadMenu", "selectShiori"}}, "LoadMenu", {"", "", "", ""}}},
       'l'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuMachine m;
    for (const Thread& t : c.threads) {
      std::vector<Value> locals;
      for (const char* cls : t.locals) locals.push_back(*cls ? m.object(cls) : Value{});
      m.menu_thread(t.frames, m.object(t.receiver), locals);
    }
    MenuMouse driver;
    std::uint32_t bits = 0;
    driver.drive_menu(m.vm, Scene{}, at(0, 0), bits);
    EXPECT_EQ(driver.mode(), c.letter);
    EXPECT_EQ(bits, 0u);
  }
}

// A frame whose value stack ends before the locals its menu reads is recognised, but not driven:
// the tick goes to the pointer mapping instead. The topic choice reads locals 0 and 1, the slot
// list locals 2 and 3, the gallery local 7.
TEST(MenuRecognition, AFrameWithTooShortAStackIsNotDriven) {
  struct Case {
    MenuFrame frame;
    std::size_t locals;
    char letter;
    bool driven;
  } const cases[] = {
      {{"KaiwaMain", "wadaiSelect"}, 0, 'k', false}, {{"KaiwaMain", "wadaiSelect"}, 1, 'k', false},
      {{"KaiwaMain", "wadaiSelect"}, 2, 'k', true},  {{"LoadMenu", "selectShiori"}, 3, 'l', false},
      {{"SaveMenu", "selectShiori"}, 2, 'l', false}, {{"Gallery", "scriptMain"}, 7, 'y', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame.cls << " with " << c.locals << " locals");
    MenuMachine m;
    Value receiver = m.object(c.frame.cls);
    if (c.letter == 'l') m.set(receiver, "list", m.object("ShioriList"));
    m.menu_thread({c.frame}, receiver, std::vector<Value>(c.locals));
    MenuMouse driver;
    std::uint32_t bits = 0;
    EXPECT_EQ(driver.drive_menu(m.vm, Scene{}, click_at(0, 0), bits), c.driven);
    EXPECT_EQ(driver.mode(), c.letter);
    EXPECT_EQ(bits, 0u);
  }
}

// A load screen whose slot list hangs from design (10, 20) with rows 30 apart; locals 2 and 3 of
// the frame are the Integers 7 and 8, handed on to every PortMouse move.
struct SlotScreen {
  MenuMachine m;
  Value slots;
  Scene list;
  MenuMouse driver;

  SlotScreen() {
    Value menu = m.object("LoadMenu");
    slots = m.object("ShioriList");
    m.set(menu, "list", slots);
    m.set(slots, "listBtm", make_integer(5));
    m.set(slots, "cur", make_integer(9));  // off the shown rows, so every row is a move
    m.set(slots, "baseX", make_integer(10));
    m.set(slots, "baseY", make_float(20));
    m.set(slots, "pitch", make_integer(30));
    m.set(slots, "top", make_integer(0));
    m.menu_thread({{"LoadMenu", "selectShiori"}}, menu, {Value{}, Value{}, make_integer(7), make_integer(8)});
  }
  std::uint32_t tick(const MenuPointer& p) {
    std::uint32_t bits = 0;
    EXPECT_TRUE(driver.drive_menu(m.vm, list, p, bits));
    return bits;
  }
  std::string moves() {
    std::string out;
    for (const std::string& line : m.pending_moves()) out += (out.empty() ? "" : "; ") + line;
    return out;
  }
};

TEST(SaveSlots, RowsUnderThePointer) {
  struct Case {
    std::int64_t bottom;
    double scale;  // the interface group's scale about (100, 0); 0 for no group
    double x, y;
    int row;  // -1: no row
  } const cases[] = {
      {0, 0, 10, 80, 0},  // one row, two pitches down
      {0, 0, 10, 50, -1},
      {1, 0, 10, 50, 0},  // two rows, one and two pitches down
      {1, 0, 10, 80, 1},
      {5, 0, 10, 110, 2},  // three rows
      {5, 0, 10, 95, 2},   // half a pitch from two rows: the later one
      {5, 0, 160, 80, 1},  // 150 to the right
      {5, 0, 161, 80, -1},
      {5, 0, -140, 80, 1},
      {5, 0, -141, 80, -1},
      {-3, 0, 10, 50, -1},             // a negative bottom shows no rows
      {5, 2, -80 + 299, 160 + 29, 1},  // design (10, 80) maps to (-80, 160), 300 wide, 60 high
      {5, 2, -80 + 301, 160, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bottom << " " << c.scale << " (" << c.x << ", " << c.y << ")");
    SlotScreen s;
    s.m.set(s.slots, "listBtm", make_integer(c.bottom));
    if (c.scale > 0) {
      DrawItem frame = box(0, 0, 0, 1, 1);  // the first grouped item decides, whatever drew it
      frame.ui_grouped = true;
      frame.group_origin_x = 100;
      s.list.items = {box(3, 0, 0, 1, 1), frame};
      s.list.ui_scale = c.scale;
    }
    s.tick(at(c.x, c.y));
    EXPECT_EQ(s.moves(), c.row < 0 ? "" : "shiori ShioriList 7 8 " + std::to_string(c.row));
  }
}

TEST(SaveSlots, ClickMovesThenConfirmsAndTheWheelScrollsInstead) {
  SlotScreen s;
  s.driver.state.reset();
  EXPECT_EQ(s.tick(click_at(10, 50)), 0u);
  EXPECT_EQ(s.moves(), "shiori ShioriList 7 8 0");
  s.m.run_moves();
  EXPECT_EQ(s.m.get_int(s.slots, "cur"), 0);
  EXPECT_EQ(s.tick(at(10, 50)), mouse_confirm_bits);  // the press confirms on arrival

  // The tick after a confirm is silent, the wheel too. On the first row of a list longer than its
  // rows a notch away from the user presses up, so the list scrolls itself; the next tick is the
  // press's release. Towards the user it is one step, whatever the count.
  EXPECT_EQ(s.tick(wheel_at(10, 50, 1)), 0u);
  EXPECT_EQ(s.moves(), "");
  EXPECT_EQ(s.tick(wheel_at(10, 50, 1)), mouse_up_bits);
  EXPECT_EQ(s.moves(), "");
  EXPECT_EQ(s.tick(wheel_at(10, 50, 1)), 0u);
  s.tick(wheel_at(10, 80, -3));
  EXPECT_EQ(s.moves(), "shioriStep ShioriList 7 8 1");
  s.m.run_moves();
  // The turn remembered the pointer: resting over row 1 on the next tick is no hover move.
  s.tick(at(10, 80.5));
  EXPECT_EQ(s.moves(), "");

  MenuPointer right = at(0, 0);
  right.right = true;
  EXPECT_EQ(s.tick(right), mouse_cancel_bits);
}

// Inside the shown rows the wheel steps the cursor through PortMouse; on the edge row, towards
// the slots not shown, it presses up or down instead, but only while the list holds more slots
// than its three rows.
TEST(SaveSlots, TheWheelStepsThroughTheShownRowsAndPressesPastThem) {
  struct Case {
    std::int64_t bottom, cur;
    int wheel;
    std::uint32_t bits;
    const char* move;
  } const cases[] = {
      {5, 0, 1, mouse_up_bits, ""},
      {5, 2, -1, mouse_down_bits, ""},
      {3, 2, -2, mouse_down_bits, ""},
      {5, 9, -1, mouse_down_bits, ""},  // a cursor past the rows is on their far side
      {5, 1, 1, 0, "shioriStep ShioriList 7 8 -1"},
      {5, 1, -2, 0, "shioriStep ShioriList 7 8 1"},
      {5, 0, -1, 0, "shioriStep ShioriList 7 8 1"},
      {5, 2, 3, 0, "shioriStep ShioriList 7 8 -1"},
      {2, 0, 1, 0, "shioriStep ShioriList 7 8 -1"},  // every slot shown: nothing to scroll
      {2, 2, -1, 0, "shioriStep ShioriList 7 8 1"},
      {0, 0, -1, 0, "shioriStep ShioriList 7 8 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bottom " << c.bottom << ", row " << c.cur << ", wheel " << c.wheel);
    SlotScreen s;
    s.m.set(s.slots, "listBtm", make_integer(c.bottom));
    s.m.set(s.slots, "cur", make_integer(c.cur));
    EXPECT_EQ(s.tick(wheel_at(10, 50, c.wheel)), c.bits);
    EXPECT_EQ(s.moves(), c.move);
    EXPECT_EQ(s.driver.state.cooldown, c.bits ? 1 : 0);
  }
}

TEST(SaveSlots, BusyListTakesNothingAndAListlessScreenIsNotRecognised) {
  for (const auto& [field, value] : {std::pair{"state", 1}, {"state", 3}, {"stateNext", 1}, {"stateNext", 3}}) {
    SCOPED_TRACE(testing::Message() << field << " " << value);
    SlotScreen s;
    s.m.set(s.slots, field, make_integer(value));
    EXPECT_EQ(s.tick(click_at(10, 50)), 0u);
    s.tick(wheel_at(10, 50, 1));
    MenuPointer right = at(0, 0);
    right.right = true;
    EXPECT_EQ(s.tick(right), 0u);
    EXPECT_EQ(s.moves(), "");
  }
  SlotScreen s;
  s.m.set(s.slots, "state", make_integer(2));
  s.tick(click_at(10, 50));
  EXPECT_EQ(s.moves(), "shiori ShioriList 7 8 0");

  MenuMachine m;
  m.menu_thread({{"SaveMenu", "selectShiori"}}, m.object("SaveMenu"), {Value{}, Value{}, Value{}, Value{}});
  MenuMouse driver;
  std::uint32_t bits = 0;
  EXPECT_FALSE(driver.drive_menu(m.vm, Scene{}, click_at(0, 0), bits));
  EXPECT_EQ(driver.mode(), 'l');
}

// A gallery of eight pages on page 2, its cursor picture (uid 50) drawn, its tabs (uids 60 to 62)
// 20 x 20 boxes at x 200, y 0, 30 and 60.
struct GalleryScreen {
  MenuMachine m;
  Value gallery, view;
  Scene list;
  MenuMouse driver;

  GalleryScreen() {
    gallery = m.object("Gallery");
    view = m.object("GalleryView");
    m.set(view, "cur0", m.sprite(50));
    list.items.push_back(box(50, -175, -69, 50, 50));
    for (int k = 0; k < 3; ++k) {
      m.set(gallery, "tag" + std::to_string(k), m.sprite(60 + k));
      list.items.push_back(box(60 + k, 200, 30.0 * k, 20, 20, 0));  // tabs are hit even when faded
    }
    pages(8);
    for (const char* f : {"curX", "curY", "curPage", "nextPage", "nextX", "nextY"}) m.set(gallery, f, make_integer(0));
    m.set(gallery, "curPage", make_integer(2));
    m.set(gallery, "nextPage", make_integer(2));
    std::vector<Value> locals(7);
    locals.push_back(view);
    m.menu_thread({{"Gallery", "scriptMain"}}, gallery, locals);
  }
  void pages(int count) { m.set(gallery, "page", m.array(std::vector<Value>(static_cast<std::size_t>(count)))); }
  std::uint32_t tick(const MenuPointer& p) {
    std::uint32_t bits = 0;
    EXPECT_TRUE(driver.drive_menu(m.vm, list, p, bits));
    return bits;
  }
};

TEST(Gallery, PageTabsAndTheWheelAskForAPageOnce) {
  struct Case {
    const char* name;
    int pages, shown, asked;
    int wheel;
    int tab;  // clicked tab, -1 for none
    int expected;
  } const cases[] = {
      {"wheel away", 8, 2, 2, 1, -1, 1},
      {"wheel towards", 8, 2, 2, -1, -1, 3},
      {"wheel wraps", 8, 0, 0, 1, -1, 7},
      {"three notches", 8, 2, 2, -3, -1, 5},
      {"tab 1", 8, 2, 2, 0, 1, 3},
      {"tab 2", 8, 2, 2, 0, 2, 7},
      {"tab 2 capped", 5, 2, 2, 0, 2, 4},
      {"tab of the page shown", 8, 0, 0, 0, 0, 0},
      {"tab wins over the wheel", 8, 2, 2, 1, 0, 0},
      {"turn under way: wheel", 8, 2, 3, 1, -1, 3},
      {"turn under way: tab", 8, 2, 3, 0, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GalleryScreen g;
    g.pages(c.pages);
    g.m.set(g.gallery, "curPage", make_integer(c.shown));
    g.m.set(g.gallery, "nextPage", make_integer(c.asked));
    g.driver.state.press_index = 5;
    MenuPointer p = c.tab >= 0 ? click_at(200, 30.0 * c.tab) : at(200, 200);
    p.wheel = c.wheel;
    EXPECT_EQ(g.tick(p), 0u);
    EXPECT_EQ(g.m.get_int(g.gallery, "nextPage"), c.expected);
    EXPECT_EQ(g.driver.state.press_index, -1);
    EXPECT_EQ(g.m.get_int(g.gallery, "nextX"), 0);  // no cell move
  }
}

TEST(Gallery, CellsMoveByTheirOwnFieldsAndConfirmOnArrival) {
  GalleryScreen g;
  g.driver.state.reset();
  // Cell 13 is column 3, row 1, centred at (-25, -19).
  EXPECT_EQ(g.tick(click_at(-25 + 24, -19 - 24)), 0u);
  EXPECT_EQ(g.m.get_int(g.gallery, "nextX"), 3);
  EXPECT_EQ(g.m.get_int(g.gallery, "nextY"), 1);
  EXPECT_EQ(g.tick(at(-25, -19)), 0u);  // not there yet
  g.m.set(g.gallery, "curX", make_integer(3));
  g.m.set(g.gallery, "curY", make_integer(1));
  EXPECT_EQ(g.tick(at(-25, -19)), mouse_confirm_bits);

  // Exactly between cells 13 and 17: the later cell.
  g.tick(at(0, -19));
  g.tick(at(0, -17));
  EXPECT_EQ(g.m.get_int(g.gallery, "nextX"), 4);
  EXPECT_EQ(g.m.get_int(g.gallery, "nextY"), 1);

  // In an interface group scaled by 2 about (-175, -69), cell 5 (1, 1) sits at (-75, 31).
  g.list.items[0].ui_grouped = true;
  g.list.items[0].group_origin_x = -175;
  g.list.items[0].group_origin_y = -69;
  g.list.ui_scale = 2;
  g.tick(at(-75 + 49, 31 - 49));
  EXPECT_EQ(g.m.get_int(g.gallery, "nextX"), 1);
  EXPECT_EQ(g.m.get_int(g.gallery, "nextY"), 1);
}

TEST(Gallery, HiddenCursorOrMissingViewIsNoGallery) {
  struct Case {
    const char* name;
    double alpha;
    bool drop_view;
    bool short_stack;
  } const cases[] = {
      {"faded cursor", 0.5, false, false},
      {"no view", 1, true, false},
      {"frame without local 7", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GalleryScreen g;
    g.list.items[0].alpha = c.alpha;
    Thread* t = g.m.vm.run_list.back();
    const auto local7 = static_cast<std::size_t>(t->frames.back().base + 8);
    if (c.drop_view) t->stack[local7] = make_integer(3);
    if (c.short_stack) t->stack.resize(local7);
    std::uint32_t bits = 0;
    EXPECT_FALSE(g.driver.drive_menu(g.m.vm, g.list, click_at(-25, -19), bits));
    EXPECT_EQ(g.driver.mode(), 'y');
  }
}

}  // namespace
}  // namespace ksn
