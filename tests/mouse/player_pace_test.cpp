// The fixture game's config dialog and save list on the fixture engine, with the program's own
// PortMouse from the build, played at a quick player's pace: a click on a slider's notch and the
// pointer straight on to another row, the wheel spun faster than the list moves, and a pointer
// that leaves the window. The driver's bits reach the game on the next tick, as the host gives them.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/graphics.hpp"
#include "graphics/natives/install_graphics.hpp"
#include "mouse/menu_mouse.hpp"
#include "render/layout_ui.hpp"
#include "render/scene.hpp"
#include "support/fixture_game.hpp"
#include "support/scoped_env.hpp"
#include "support/setting_hooks.hpp"
#include "support/temp_dir.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

// A menu variant of the fixture game on its own engine, with the built PortMouse, the driver
// called on every tick with the pointer pointer_at(tick) gives, its bits handed to the next tick.
// The run ends after ticks ticks.
struct PlayedMenu {
  test::MapSettingHooks settings;
  test::TempDir game;
  test::TempDir saves{"pace-saves"};
  test::ScopedEnv scripts{"KSN_SCRIPT_DIR", KSN_PORT_SCRIPT_DIR};
  VM vm;
  std::shared_ptr<Graphics> graphics;
  MenuMouse driver;
  std::uint32_t mouse_bits = 0;
  std::function<MenuPointer(std::int64_t)> pointer_at;
  std::function<void(VM&)> watch;

  PlayedMenu(const char* name, test::FixtureMenu menu, std::int64_t ticks)
      : game(name), vm(test::write_fixture_menu_game(game, menu)), graphics(install_graphics(vm)) {
    vm.budget = std::numeric_limits<std::int64_t>::max();
    vm.save_dir = saves.text();  // the menus save what they apply
    vm.input_hook = [this] {
      const std::uint32_t bits = mouse_bits;
      mouse_bits = 0;
      return static_cast<std::int32_t>(bits);
    };
    const auto engine_tick = vm.tick_hook;
    vm.tick_hook = [this, engine_tick, ticks](VM& v) {
      engine_tick(v);
      if (v.tick > ticks) v.budget = 0;
      if (watch) watch(v);
      const std::shared_ptr<Scene> scene = graphics->build_scene();
      std::uint32_t bits = 0;
      if (pointer_at && driver.drive_menu(v, pointer_draw_list(*scene), pointer_at(v.tick), bits)) mouse_bits = bits;
    };
  }
};

MenuPointer pointer(double x, double y, bool click = false) {
  MenuPointer p;
  p.inside = true;
  p.x = x;
  p.y = y;
  p.down = p.click = click;
  return p;
}

// The config dialog's slider (row 0, notches at x 105 to 177, level 3) and stepped value (row 1 at
// y 32, value 2), read from ConfigMain.scriptMain's locals; the cursor's row.
struct ConfigLevels {
  std::int64_t slider = -1, stepped = -1, row = -1;
};

ConfigLevels config_levels(VM& vm) {
  FrameMatch f;
  ConfigLevels levels;
  if (!find_frame(vm, "ConfigMain", "scriptMain", f) || !f.slot(3)) return levels;
  levels.slider = field_int(*f.slot(2), "shown", -1);
  levels.stepped = field_int(*f.slot(3), "shown", -1);
  levels.row = field_int(*f.slot(1), "curY", -1);
  return levels;
}

// A quick player clicks the slider's last notch and moves straight on to the stepped row's label
// (within a tick, long before the presses that carry the change out have ended): the slider still
// reaches its last notch, and the row the pointer passes over is left as it was. A new click on
// another value (after the slider's first press) replaces the change under way.
TEST(PlayerPace, AQuickClickOnANotchKeepsItsLevelWhenThePointerMovesOn) {
  struct Case {
    const char* what;
    bool second_click;  // a click on the stepped value's right part once the first press is made
    std::int64_t slider, stepped;
  } const cases[] = {
      {"a click, then the pointer on to the next row", false, 5, 2},
      {"a click, then a click on the next row's value", true, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayedMenu menu("pace-config", test::FixtureMenu::config, 80);
    ConfigLevels before, after;
    menu.watch = [&](VM& v) {
      if (v.tick == 9) before = config_levels(v);
      if (v.tick == 80) after = config_levels(v);
    };
    menu.pointer_at = [&](std::int64_t tick) {
      if (tick < 10) return pointer(60, 32);         // resting on the stepped row's label
      if (tick == 10) return pointer(177, 12, true);  // the slider's last notch
      if (tick == 13 && c.second_click) return pointer(200, 32, true);
      return pointer(60, 32 + (tick % 2) * 3);        // straight on to the next row, never still
    };
    EXPECT_EQ(menu.vm.run(), "");
    EXPECT_EQ(before.slider, 3);
    EXPECT_EQ(before.stepped, 2);
    EXPECT_EQ(before.row, 1);  // the resting pointer took the cursor there
    EXPECT_EQ(after.slider, c.slider);
    EXPECT_EQ(after.stepped, c.stepped);
  }
}

// The pointer is not there before it enters the window and after it leaves (the host then gives
// it as not inside, wherever it was last): it moves no cursor, though it lies over another row;
// once it is back over a row the cursor follows it again.
TEST(PlayerPace, APointerThatLeftMovesNoCursor) {
  PlayedMenu menu("pace-leave", test::FixtureMenu::config, 40);
  std::map<std::int64_t, std::int64_t> rows;
  menu.watch = [&](VM& v) { rows[v.tick] = config_levels(v).row; };
  menu.pointer_at = [](std::int64_t tick) {
    const double wobble = (tick % 2) * 3;  // a hand never quite still
    MenuPointer p = pointer(60, (tick < 12 ? 32 : 12) + wobble);
    p.inside = tick < 12 || tick >= 30;  // gone from tick 12 to 29, over the slider's row
    return p;
  };
  EXPECT_EQ(menu.vm.run(), "");
  EXPECT_EQ(rows[11], 1);
  EXPECT_EQ(rows[20], 1);
  EXPECT_EQ(rows[29], 1);
  EXPECT_EQ(rows[34], 0);
}

// The save list (five slots, three rows shown, the cursor on the first) takes a notch a tick and
// a press past its rows every other tick; notches that come faster wait their turn, so N notches
// move it N slots, up to its ends: more notches than slots stop at the last one, and a notch back
// then moves one slot back at once.
TEST(PlayerPace, AFastSpinMovesTheSaveListOneSlotPerNotch) {
  struct Case {
    const char* what;
    std::vector<int> wheel;  // notches on the ticks from tick 10, negative towards the user
    std::int64_t slot;
  } const cases[] = {
      {"one notch a tick", {-1, -1, -1, -1}, 4},
      {"three notches in one tick", {-3}, 3},
      {"four at once, then one more", {-4, 0, -1}, 4},
      {"ten at once, then one back", {-10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3},
      {"two down and one up at once", {-2, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayedMenu menu("pace-slots", test::FixtureMenu::save_slots, 60);
    std::int64_t slot = -1;
    menu.watch = [&](VM& v) {
      FrameMatch f;
      if (v.tick == 60 && find_frame(v, "SaveMenu", "selectShiori", f) && f.slot(0)) {
        const Value list = field_value(*f.slot(0), "list");
        slot = field_int(list, "first", -9) + field_int(list, "cur", -9);
      }
    };
    menu.pointer_at = [&](std::int64_t tick) {
      MenuPointer p = pointer(300, 200);  // beside the rows
      const std::int64_t k = tick - 10;
      if (k >= 0 && k < static_cast<std::int64_t>(c.wheel.size())) p.wheel = c.wheel[static_cast<std::size_t>(k)];
      return p;
    };
    EXPECT_EQ(menu.vm.run(), "");
    EXPECT_EQ(slot, c.slot);
  }
}

}  // namespace
}  // namespace ksn
