#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "layout_fixture.hpp"
#include "render/layout_ui.hpp"

namespace ksn {
namespace {

using test::LayoutTest;
using test::picture_box;
using test::scene_of;

// A window (owner 10) with a small badge (owner 20) on it; then the window shrinks and the badge
// grows into the largest member, on the window's right, so the group's anchor moves.
DrawList window_with_badge() {
  return {picture_box(10, 5, -300, -50, -100, 50), picture_box(20, 5, -150, -20, -110, 20)};
}
DrawList badge_grown() {
  return {picture_box(10, 5, -230, -20, -190, 20), picture_box(20, 5, -200, -50, 0, 50)};
}

// The fixed point of each box alone, as the layout computes it with nothing held.
constexpr double window_point = -300 + 184.0 * 200 / 768;
constexpr double badge_point = -200 + 284.0 * 200 / 768;

class Hold : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    ui_scale = 0.75;
    clear_hold();
  }

  static double origin_of(const DrawList& items, std::int64_t frame) {
    const Scene out = layout_ui(scene_of(items, frame));
    EXPECT_EQ(out.items[0].group_origin_x, out.items[1].group_origin_x);  // one group throughout
    return out.items[0].group_origin_x;
  }

  static void hold_off() {
    RenderSwitches switches;
    switches.ui_hold = "0";
    set_render_switches(switches);
  }
};

TEST_F(Hold, GroupGlidesToItsNewAnchorOverSevenFrames) {
  EXPECT_NEAR(origin_of(window_with_badge(), next_frame()), window_point, 1e-9);
  for (int steps = 7; steps >= 0; --steps) {
    const double expected = badge_point + steps * (window_point - badge_point) / 8;
    EXPECT_NEAR(origin_of(badge_grown(), next_frame()), expected, 1e-9) << "steps " << steps;
  }
  EXPECT_NEAR(origin_of(badge_grown(), next_frame()), badge_point, 1e-9);
}

TEST_F(Hold, UnmovedGroupKeepsItsPlaceWhenAMemberIsAdded) {
  DrawList items = {picture_box(10, 5, -300, -20, -200, 20), picture_box(20, 5, -260, -10, -240, 10)};
  const double before = origin_of(items, next_frame());
  // A member as large as the first, with a smaller owner: it would become the anchor.
  items.push_back(picture_box(5, 5, -260, -20, -160, 20));
  const double with_hold = origin_of(items, next_frame());
  EXPECT_EQ(with_hold, before);
  EXPECT_EQ(origin_of(items, next_frame()), before);

  hold_off();
  EXPECT_NE(origin_of(items, next_frame()), before);
}

TEST_F(Hold, SwitchOffAndSplashFramesJumpAtOnce) {
  (void)origin_of(window_with_badge(), next_frame());
  EXPECT_NEAR(origin_of(badge_grown(), 0), badge_point, 1e-9);  // the splash is never held
  hold_off();
  (void)origin_of(window_with_badge(), next_frame());
  EXPECT_NEAR(origin_of(badge_grown(), next_frame()), badge_point, 1e-9);
}

// A menu against the left edge, covered for a while by a centred overlay that merges with it. Before
// the fix, a menu that joined the overlay's group without a placement of its own to keep (it was
// away on the overlay's first frame, or the interface scale was lowered while the overlay was
// open) kept the overlay's point once the overlay had gone: it went on shrinking about the screen's
// centre instead of its own edge, displaced for as long as it stood still.
TEST_F(Hold, AMenuReturnsToItsOwnPointOnceAnOverlayCloses) {
  const struct {
    const char* what;
    std::int64_t overlay_owner;
    bool menu_on_the_overlays_first_frame;
    double scale_before;  // the interface scale until the overlay has been shown once
  } cases[] = {
      {"menu shown throughout, overlay owner after it", 40, true, 0.5},
      {"menu shown throughout, overlay owner before it", 4, true, 0.5},
      {"menu away on the overlay's first frame, overlay owner after it", 40, false, 0.5},
      {"menu away on the overlay's first frame, overlay owner before it", 4, false, 0.5},
      {"interface scale lowered under the overlay", 40, true, 1.0},
      {"interface scale lowered under the overlay, overlay owner before it", 4, true, 1.0},
  };
  // The menu's frame with its label on it; the overlay covers most of the frame.
  const DrawList menu = {picture_box(30, 5, -440, -100, -240, 100), picture_box(31, 5, -420, -10, -300, 10)};
  constexpr double menu_point = -440 + 44.0 * 200 / 768;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_hold();
    const DrawItem overlay = picture_box(c.overlay_owner, 5, -420, -224, 420, 224);
    DrawList covered = menu;
    covered.push_back(overlay);
    const auto menu_origin = [](const DrawList& items) {
      const Scene out = layout_ui(scene_of(items, next_frame()));
      EXPECT_EQ(out.items[0].group_origin_x, out.items[1].group_origin_x);
      return out.items[0].group_origin_x;
    };
    ui_scale = c.scale_before;
    (void)menu_origin(menu);
    (void)layout_ui(scene_of(c.menu_on_the_overlays_first_frame ? covered : DrawList{overlay}, next_frame()));
    ui_scale = 0.5;
    for (int i = 0; i < 3; ++i) (void)menu_origin(covered);
    // Gone, the overlay leaves the menu where it was shown; within eight frames it is back.
    double last = 0;
    for (int i = 0; i < 8; ++i) last = menu_origin(menu);
    EXPECT_NEAR(last, menu_point, 1e-9);
    EXPECT_NEAR(menu_origin(menu), menu_point, 1e-9);
  }
}

// Before the fix a screenshot or the pointer list of an older frame turned the maps over, so the
// glide of the newest frames restarted or jumped.
TEST_F(Hold, OlderAndRepeatedFramesLeaveTheHoldAlone) {
  std::vector<DrawList> frames = {window_with_badge()};
  for (int i = 0; i < 9; ++i) frames.push_back(badge_grown());
  const std::int64_t base = next_frame();
  for (int i = 0; i < 40; ++i) (void)next_frame();

  std::vector<double> in_order;
  for (std::size_t i = 0; i < frames.size(); ++i) in_order.push_back(origin_of(frames[i], base + 10 + 2 * i));

  clear_hold();
  const std::int64_t later = next_frame();
  for (int i = 0; i < 40; ++i) (void)next_frame();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::int64_t frame = later + 10 + 2 * i;
    EXPECT_EQ(origin_of(frames[i], frame), in_order[i]) << "frame " << i;
    EXPECT_EQ(origin_of(frames[i], frame), in_order[i]) << "again " << i;
    if (i == 0) continue;
    // The frame before, laid out late, shows the placement it was shown with.
    EXPECT_EQ(origin_of(frames[i - 1], frame - 2), in_order[i - 1]) << "late " << i;
    (void)pointer_draw_list(scene_of(frames[i - 1], frame - 2));
  }
}

// The present thread and the game host thread lay out at once; a steady group must come out the
// same whatever the order, and the shared maps must survive it.
TEST_F(Hold, TwoThreadsLayOutConcurrently) {
  DrawList items;
  for (int row = 0; row < 8; ++row) {
    for (int c = 0; c < 12; ++c) {
      items.push_back(test::char_box(100 + row, 6, -400 + c * 12, -200 + row * 30, -390 + c * 12, -180 + row * 30));
    }
  }
  items.push_back(picture_box(50, 5, -420, -220, -200, 60));
  const std::int64_t base = next_frame();
  for (int i = 0; i < 1000; ++i) (void)next_frame();

  const Scene reference = gpu_draw_list(scene_of(items, base));
  const Scene pointer_reference = pointer_draw_list(scene_of(items, base));
  std::atomic<int> mismatches{0};
  std::thread present([&] {
    for (int i = 1; i < 400; i += 2) {
      const Scene out = gpu_draw_list(scene_of(items, base + i));
      for (std::size_t k = 0; k < out.items.size(); ++k) {
        if (out.items[k].x != reference.items[k].x || out.items[k].group_origin_y != reference.items[k].group_origin_y) {
          ++mismatches;
        }
      }
    }
  });
  std::thread host([&] {
    for (int i = 2; i < 400; i += 2) {
      const Scene out = pointer_draw_list(scene_of(items, base + i - (i % 6)));  // newer, the same and older
      for (std::size_t k = 0; k < out.items.size(); ++k) {
        if (out.items[k].x != pointer_reference.items[k].x || out.items[k].alpha != pointer_reference.items[k].alpha) {
          ++mismatches;
        }
      }
    }
  });
  present.join();
  host.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace ksn
