/*
 * Runs hand-made scenes through the layout pass and compares the positions, zooms and groups that
 * come out. Each test first sets fixture values such as the script's screen scale or the interface
 * scale, then builds a scene and calls layout_ui, pointer_draw_list or gpu_draw_list on it. Boxes
 * are written in frame pixels about the centre of a 960 x 544 frame, while a built item holds game
 * units, two pixels each at script scale 1. Many expected numbers are spelled out as arithmetic,
 * so a changed margin or threshold in the pass fails a named case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "layout_fixture.hpp"
#include "render/layout_ui.hpp"

namespace ksn {
namespace {

using test::char_box;
using test::LayoutTest;
using test::picture_box;
using test::scene_of;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// --- The view transform ---------------------------------------------------------------------

struct ViewCase {
  // Ends up in the test's name through the generator of the suite, so it must be unique there and
  // use letters, digits and underscores only.
  const char* name;
  DrawItem item;  // in game units
  // Copied into the fixture before the scene is built. In these cases the origin reaches just the
  // items with a scroll weight of 1.
  double screen_scale, origin_y;
  double x, y, zoom_x, zoom_y;  // expected, frame pixels
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; otherwise a failure prints the raw bytes of the case.
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

// Without a picture the item is a plain rectangle, whose zoom also takes the view scale. x and y
// differ, so an axis mix-up shows in the result.
DrawItem view_item(bool picture, double scroll_weight, bool unscaled = false) {
  DrawItem item;
  if (picture) item.picture = test::layout_picture();
  item.src_w = item.src_h = 10;
  item.x = 10;
  item.y = 5;
  item.scroll_weight = scroll_weight;
  item.unscaled = unscaled;
  return item;
}

// Rotation counts in half turns: 0.5 is the quarter turn that makes the two axis factors trade
// places.
DrawItem background_item(double rotation) {
  DrawItem item = view_item(true, 0);
  item.screen_axes_zoom = true;
  item.rotation = rotation;
  return item;
}

// The box lies around the frame centre (480, 272) in pixels, but its half sizes of 10 and 5 are
// still game units that the pass has to scale.
DrawItem clipped_rect() {
  DrawItem item = view_item(false, 1);
  item.clip = true;
  item.clip_x0 = 480 - 10;
  item.clip_x1 = 480 + 10;
  item.clip_y0 = 272 - 5;
  item.clip_y1 = 272 + 5;
  return item;
}

class ViewTransform : public LayoutTest, public testing::WithParamInterface<ViewCase> {};

TEST_P(ViewTransform, GameUnitsBecomeFramePixels) {
  const ViewCase& c = GetParam();
  script_screen_scale = c.screen_scale;
  script_screen_origin_y = c.origin_y;
  Scene in = scene_of({c.item});
  in.ui_scale = 0.3;  // without an interface scale the pass leaves it alone
  const Scene out = layout_ui(in);
  ASSERT_EQ(out.items.size(), 1u);
  const DrawItem& item = out.items[0];
  EXPECT_NEAR(item.x, c.x, 1e-9);
  EXPECT_NEAR(item.y, c.y, 1e-9);
  EXPECT_NEAR(item.zoom_x, c.zoom_x, 1e-12);
  EXPECT_NEAR(item.zoom_y, c.zoom_y, 1e-12);
  // The pass has worked the axis factors into the zoom, so the request for them must be gone; a
  // later stage that saw it would apply them again.
  EXPECT_FALSE(item.screen_axes_zoom);
  EXPECT_FALSE(item.ui_grouped);
  EXPECT_EQ(out.ui_scale, 0.3);
}

// At script scale 1.5 the full factor is 1.5 x 2 = 3, so x 10 lands on 30; a fixed picture or an
// unscaled rectangle uses 2 alone and lands on 20. Scrolling adds the origin before doubling: (10
// + 1.5 x 5) x 2 = 35. Backgrounds use 1.5 across and 0.8036 x 2 = 1.6071 down, giving 15 and
// 8.04; turned, zoom_x is 1.5 / 1.6071 = 0.9333 and zoom_y its inverse.
INSTANTIATE_TEST_SUITE_P(
    Items, ViewTransform,
    testing::Values(
        // A picture that does not scroll keeps one texel per frame pixel whatever the script's scale.
        ViewCase{"picture_fixed", view_item(true, 0), 1.5, 10, 20, 10, 1, 1},
        // A scrolling picture follows the script's scale and origin.
        ViewCase{"picture_scrolling", view_item(true, 1), 1.5, 10, 30, (10 + 1.5 * 5) * 2, 1.5, 1.5},
        // A plain rectangle's size is in game units: its zoom takes the view scale as well.
        ViewCase{"rect", view_item(false, 0), 1.5, 10, 30, 15, 3, 3},
        ViewCase{"rect_unscaled", view_item(false, 1, true), 1.5, 10, 20, (10 + 5) * 2, 2, 2},
        // Backgrounds are squeezed to the narrower grid; a quarter turn swaps the axis factors.
        ViewCase{"background", background_item(0), 1, 0, 15, 5 * 0.8035714285714286 * 2, 1, 1},
        ViewCase{"background_turned", background_item(0.5), 1, 0, 15, 5 * 0.8035714285714286 * 2,
                 0.9333333333333333, 1.0714285714285714}),
    [](const testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

// Only the distance from the centre is multiplied: 10 units become 30 pixels and 5 become 15,
// while the 480 and 272 themselves stay.
TEST_F(LayoutTest, ClipBoxesScaleAboutTheFrameCentre) {
  script_screen_scale = 1.5;  // e = 3
  const Scene out = layout_ui(scene_of({clipped_rect()}));
  const DrawItem& item = out.items[0];
  ASSERT_TRUE(item.clip);
  EXPECT_DOUBLE_EQ(item.clip_x0, 480 - 30);
  EXPECT_DOUBLE_EQ(item.clip_x1, 480 + 30);
  EXPECT_DOUBLE_EQ(item.clip_y0, 272 - 15);
  EXPECT_DOUBLE_EQ(item.clip_y1, 272 + 15);
}

// --- Fixed points ---------------------------------------------------------------------------

struct FixedCase {
  const char* name;
  double x0, y0, x1, y1;  // frame pixels about the centre
  // The expected point that does not move while the group shrinks, in the same pixels as the box.
  double px, py;
};

void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.name; }

class FixedPoint : public LayoutTest, public testing::WithParamInterface<FixedCase> {};

// A group of one item is its own anchor, so the box alone decides the fixed point, and the scene's
// interface origin must equal the group's.
TEST_P(FixedPoint, GroupShrinksTowardsItsEdges) {
  const FixedCase& c = GetParam();
  ui_scale = 0.5;
  const Scene out = layout_ui(scene_of({picture_box(1, 5, c.x0, c.y0, c.x1, c.y1)}));
  const DrawItem& item = out.items[0];
  ASSERT_TRUE(item.ui_grouped);
  EXPECT_NEAR(item.group_origin_x, c.px, 1e-9);
  EXPECT_NEAR(item.group_origin_y, c.py, 1e-9);
  EXPECT_EQ(out.ui_scale, 0.5);
  EXPECT_NEAR(out.ui_origin_x, c.px, 1e-9);
  EXPECT_NEAR(out.ui_origin_y, c.py, 1e-9);
  // Every edge moves halfway towards the fixed point.
  const double half_w = (c.x1 - c.x0) / 4, half_h = (c.y1 - c.y0) / 4;
  EXPECT_EQ(item.zoom_x, 0.5);
  EXPECT_EQ(item.zoom_y, 0.5);
  // half_w is a quarter of the old width because the box is already at half size. Taking it from
  // the centre gives the new left edge, which must lie midway between the old edge and the fixed
  // point. This holds for the whole box, even where part of it is off screen.
  EXPECT_NEAR(item.x - half_w, (c.x0 + c.px) / 2, 1e-9);
  EXPECT_NEAR(item.y + half_h, (c.y1 + c.py) / 2, 1e-9);
}

// The point divides the box as the box divides the free space, with 4 pixels added on each side:
// x0 + w x (left gap + 4) / (960 - w + 8). For off_centre the gap is 580 and w is 100, so the
// share is 584 / 868. past_left_edge first cuts the box to -480 .. -400, so w is 80 and the
// divisor 888. Down the screen 544 takes the place of 960: top_edge has 544 - 40 + 8 = 512.
INSTANTIATE_TEST_SUITE_P(
    Groups, FixedPoint,
    testing::Values(FixedCase{"left_edge", -480, -20, -380, 20, -480 + 400.0 / 868, 0},
                    FixedCase{"right_edge", 380, -20, 480, 20, 380 + 864.0 * 100 / 868, 0},
                    FixedCase{"centred", -50, -20, 50, 20, 0, 0},
                    FixedCase{"off_centre", 100, -20, 200, 20, 100 + 584.0 * 100 / 868, 0},
                    // Only the visible part of the anchor counts.
                    FixedCase{"past_left_edge", -500, -20, -400, 20, -480 + 4.0 * 80 / 888, 0},
                    FixedCase{"top_edge", -50, -272, 50, -232, 0, -272 + 160.0 / 512}),
    [](const testing::TestParamInfo<FixedCase>& info) { return std::string(info.param.name); });

TEST_F(LayoutTest, LeftEdgeGroupStaysAtTheEdge) {
  ui_scale = 0.5;
  const Scene out = layout_ui(scene_of({picture_box(1, 5, -480, -20, -380, 20)}));
  const DrawItem& item = out.items[0];
  // The 4-pixel margin lets the edge drift a little: the fixed point is -480 + 0.46, and half of
  // that shift remains, giving -479.77. The 25 is half of the shrunk width of 50.
  EXPECT_NEAR(item.x - 25, -479.77, 0.005);
}

// --- Merging --------------------------------------------------------------------------------

struct MergeCase {
  const char* name;
  DrawItem a, b;
  // Whether both items must end up with the same fixed point.
  bool merged;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// Takes the item by value, so the caller's box keeps its own alpha.
DrawItem with_alpha(DrawItem item, double alpha) {
  item.alpha = alpha;
  return item;
}

class Merging : public LayoutTest, public testing::WithParamInterface<MergeCase> {};

// Group membership is not read directly. Two items count as one group when their fixed points are
// exactly equal on both axes, which is why separate boxes in the cases need positions that yield
// different points.
TEST_P(Merging, BoxesMergeIntoOneGroup) {
  const MergeCase& c = GetParam();
  ui_scale = 0.75;
  const Scene out = layout_ui(scene_of({c.a, c.b}));
  ASSERT_TRUE(out.items[0].ui_grouped);
  ASSERT_TRUE(out.items[1].ui_grouped);
  const bool same = out.items[0].group_origin_x == out.items[1].group_origin_x &&
                    out.items[0].group_origin_y == out.items[1].group_origin_y;
  EXPECT_EQ(same, c.merged) << out.items[0].group_origin_x << " vs " << out.items[1].group_origin_x;
}

// Pictures merge across a gap of 3 pixels but not 5, while characters may be as far apart as the
// smaller character is high: 19 passes for a height of 20, 21 does not. Touching is enough for
// neighbouring layers; two layers apart, half the box must overlap, so 25 of 50 pixels merge and
// 20 of 50 do not. The 880-pixel bar refuses a neighbour only 3 pixels away, and a box that is
// nearly transparent or starts at the frame's edge joins nobody.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Merging,
    testing::Values(
        MergeCase{"chars_3px_apart", char_box(1, 5, 0, 0, 10, 20), char_box(2, 5, 13, 0, 23, 20), true},
        MergeCase{"chars_within_a_char_height", char_box(1, 5, 0, 0, 10, 20), char_box(2, 5, 29, 0, 39, 20), true},
        MergeCase{"chars_beyond_a_char_height", char_box(1, 5, 0, 0, 10, 20), char_box(2, 5, 31, 0, 41, 20), false},
        // The nearer character height counts: 10 pixels is too far for a 6-pixel character.
        MergeCase{"chars_of_different_heights", char_box(1, 5, 0, 0, 10, 20), char_box(2, 5, 20, 0, 26, 6), false},
        MergeCase{"pictures_3px_apart", picture_box(1, 5, 0, 0, 10, 20), picture_box(2, 5, 13, 0, 23, 20), true},
        MergeCase{"pictures_5px_apart", picture_box(1, 5, 0, 0, 10, 20), picture_box(2, 5, 15, 0, 25, 20), false},
        MergeCase{"layers_4_and_5_touching", picture_box(1, 4, 0, 0, 50, 20), picture_box(2, 5, 50, 0, 100, 20),
                  true},
        MergeCase{"layers_4_and_6_touching", picture_box(1, 4, 0, 0, 50, 20), picture_box(2, 6, 50, 0, 100, 20),
                  false},
        MergeCase{"layers_4_and_6_half_overlap", picture_box(1, 4, 0, 0, 50, 20), picture_box(2, 6, 25, 0, 75, 20),
                  true},
        MergeCase{"layers_4_and_6_less_overlap", picture_box(1, 4, 0, 0, 50, 20), picture_box(2, 6, 30, 0, 80, 20),
                  false},
        MergeCase{"wide_bar_and_neighbour", picture_box(1, 5, -440, 0, 440, 20), picture_box(2, 5, 0, 23, 50, 43),
                  false},
        MergeCase{"faint_box", picture_box(1, 5, 0, 0, 50, 20), with_alpha(picture_box(2, 5, 10, 0, 60, 20), 0.01),
                  false},
        MergeCase{"off_screen_box", picture_box(1, 5, 440, 0, 480, 20), picture_box(2, 5, 480, 0, 520, 20), false}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST_F(LayoutTest, NewBoxJoinsGroupsItBridges) {
  // The bridging box is last both in the list and by owner, so the outer two are already in
  // separate groups when it is added in either order. Joining only the first match would leave one
  // of them behind.
  ui_scale = 0.75;
  // The outer two are 20 pixels apart; the middle one is within 2 pixels of both.
  const Scene out = layout_ui(scene_of(
      {picture_box(1, 5, 0, 0, 10, 20), picture_box(2, 5, 30, 0, 40, 20), picture_box(3, 5, 12, 0, 28, 20)}));
  EXPECT_EQ(out.items[0].group_origin_x, out.items[1].group_origin_x);
  EXPECT_EQ(out.items[1].group_origin_x, out.items[2].group_origin_x);
}

// The anchor is chosen for each axis on its own, so x and y may come from different items of one
// group.
TEST_F(LayoutTest, AnchorIsTheMajorItemWhoseEdgeMostOthersShare) {
  ui_scale = 0.75;
  // Three equal rows 2 pixels apart; the last two start within half a pixel of each other. The
  // small mark has the smallest owner but is no major item.
  const Scene out = layout_ui(scene_of({
      picture_box(1, 5, -300, 0, -260, 20),
      picture_box(2, 5, -320, 22, -280, 42),
      picture_box(3, 5, -319.6, 44, -279.6, 64),
      picture_box(0, 5, -330, 50, -320, 60),
  }));
  for (const DrawItem& item : out.items) {
    // The shared edge starts 160 pixels from the left: (160 + 4) / (960 - 40 + 8) = 164 / 928 of
    // the 40-pixel width. For y the first row has a gap of 272 above it, so 276 / (544 - 20 + 8)
    // of its 20-pixel height.
    EXPECT_NEAR(item.group_origin_x, -320 + 164.0 * 40 / 928, 1e-9);  // x from the shared edge
    EXPECT_NEAR(item.group_origin_y, 276.0 * 20 / 532, 1e-9);         // y from the first by owner
  }
}

// An alpha of 0.01 makes the first box passive: it still shrinks, about the point its own box
// gives, but the scene's origin comes from the centred second box, whose point is 0.
TEST_F(LayoutTest, PassiveBoxIsScaledAboutItsOwnPointAndNeverSetsTheOrigin) {
  ui_scale = 0.5;
  const Scene out = layout_ui(
      scene_of({with_alpha(picture_box(1, 5, -480, -20, -380, 20), 0.01), picture_box(2, 5, -50, -20, 50, 20)}));
  EXPECT_TRUE(out.items[0].ui_grouped);
  EXPECT_NEAR(out.items[0].group_origin_x, -480 + 400.0 / 868, 1e-9);
  EXPECT_EQ(out.items[0].zoom_x, 0.5);
  EXPECT_EQ(out.ui_origin_x, 0);  // from the active box, though the passive one is as large
}

// --- What is never grouped ------------------------------------------------------------------

struct UngroupedCase {
  const char* name;
  DrawItem item;
  // Whether the pass should take the item for interface and shrink it.
  bool grouped;
};

void PrintTo(const UngroupedCase& c, std::ostream* os) { *os << c.name; }

// Either flag alone must keep an item out of the groups, even on an interface layer and at a small
// size.
DrawItem flagged(DrawItem item, bool keep_place, bool scene_picture) {
  item.keep_place = keep_place;
  item.scene_picture = scene_picture;
  return item;
}

class Candidates : public LayoutTest, public testing::WithParamInterface<UngroupedCase> {};

TEST_P(Candidates, OnlyInterfaceItemsShrink) {
  const UngroupedCase& c = GetParam();
  ui_scale = 0.5;
  const Scene out = layout_ui(scene_of({c.item}));
  EXPECT_EQ(out.items[0].ui_grouped, c.grouped);
  // An item that is refused keeps the zoom it was built with, so a picture stays at one texel per
  // pixel.
  EXPECT_EQ(out.items[0].zoom_x, c.grouped ? 0.5 : 1.0);
}

// Height alone excludes a picture from nine tenths of the frame on: 0.9 x 544 = 489.6. A width of
// 870 excludes it only together with enough height, so 330 is refused and 300 still shrinks.
INSTANTIATE_TEST_SUITE_P(
    Items, Candidates,
    testing::Values(UngroupedCase{"below_ui_layer", picture_box(1, 3, 0, 0, 50, 50), false},
                    UngroupedCase{"at_ui_layer", picture_box(1, 4, 0, 0, 50, 50), true},
                    UngroupedCase{"snow_flake", flagged(picture_box(1, 5, 0, 0, 50, 50), true, false), false},
                    UngroupedCase{"background", flagged(picture_box(1, 5, 0, 0, 50, 50), false, true), false},
                    UngroupedCase{"tall_picture", picture_box(1, 5, 0, -245, 50, 245), false},      // 490 >= 489.6
                    UngroupedCase{"nearly_tall_picture", picture_box(1, 5, 0, -244, 50, 244), true},  // 488
                    UngroupedCase{"wide_and_high", picture_box(1, 5, -435, -165, 435, 165), false},   // 870 x 330
                    UngroupedCase{"wide_and_low", picture_box(1, 5, -435, -150, 435, 150), true}),    // 870 x 300
    [](const testing::TestParamInfo<UngroupedCase>& info) { return std::string(info.param.name); });

// Flips the sign and keeps the magnitude, so the box covers the same area and only the drawing
// direction changes.
DrawItem mirrored(DrawItem item, bool across, bool upside_down) {
  if (across) item.zoom_x = -item.zoom_x;
  if (upside_down) item.zoom_y = -item.zoom_y;
  return item;
}

// A picture mirrored by a negative zoom covers as much of the screen as it does unmirrored: the
// full-screen ones stay as they are at an interface scale below 100%, the small ones shrink.
TEST_F(LayoutTest, MirroredPicturesAreTakenForInterfaceByTheirSizeAlone) {
  const DrawItem tall = picture_box(1, 5, 0, -245, 50, 245);
  const DrawItem wide_and_high = picture_box(1, 5, -435, -165, 435, 165);
  const DrawItem small = picture_box(1, 5, 0, 0, 50, 50);
  // These names are printed in failure messages and never become test names, so spaces and commas
  // are fine here.
  const UngroupedCase cases[] = {
      {"tall, upside down", mirrored(tall, false, true), false},
      {"tall, both ways", mirrored(tall, true, true), false},
      {"wide and high, across", mirrored(wide_and_high, true, false), false},
      {"wide and high, upside down", mirrored(wide_and_high, false, true), false},
      {"full screen, both ways", mirrored(picture_box(1, 5, -480, -272, 480, 272), true, true), false},
      {"small, across", mirrored(small, true, false), true},
      {"small, both ways", mirrored(small, true, true), true},
  };
  ui_scale = 0.5;
  for (const UngroupedCase& c : cases) {
    const Scene out = layout_ui(scene_of({c.item}));
    EXPECT_EQ(out.items[0].ui_grouped, c.grouped) << c.name;
    // The sign has to survive: shrinking gives -0.5 for a zoom of -1, not 0.5, or the picture
    // would lose its mirroring.
    EXPECT_EQ(out.items[0].zoom_x, c.item.zoom_x * (c.grouped ? 0.5 : 1.0)) << c.name;
    EXPECT_EQ(out.items[0].zoom_y, c.item.zoom_y * (c.grouped ? 0.5 : 1.0)) << c.name;
  }
}

// The view statistics class a mirrored picture by its width without the sign.
TEST(ViewStatClasses, MirroredPicturesCountByTheirWidth) {
  const auto laid_out = [](double x0, double x1, bool across) {
    // Passing across and its negation mirrors the item on exactly one axis in each round, so both
    // kinds of negative zoom are counted.
    DrawItem item = mirrored(picture_box(1, 5, x0, -20, x1, 20), across, !across);
    // The counter is called directly here, without the pass that turns units into pixels, so the
    // position has to be set in pixels by hand.
    item.x = (x0 + x1) / 2;  // frame pixels, as the pass leaves them
    return item;
  };
  DrawList items;
  for (const bool across : {false, true}) {
    items.push_back(laid_out(-450, 450, across));   // full
    items.push_back(laid_out(-470, -370, across));  // left
    items.push_back(laid_out(370, 470, across));    // right
    items.push_back(laid_out(-50, 50, across));     // centre
  }
  items.emplace_back();  // a plain rectangle
  ViewStat stat;
  // Two rounds give each picture class a count of 2. A signed width would be negative for the
  // items mirrored across, and the 900-pixel one could not count as full.
  count_view_items(items, stat);
  EXPECT_EQ(stat.full, 2);
  EXPECT_EQ(stat.left, 2);
  EXPECT_EQ(stat.right, 2);
  EXPECT_EQ(stat.centre, 2);
  EXPECT_EQ(stat.rect, 1);
  // Counting items does not count a frame, so this stays 0 when the counter is used on its own.
  EXPECT_EQ(stat.frames, 0);
}

// Raising the layer to 6 turns the layer 5 box, which would shrink at the default setting, into
// one that is left alone.
TEST_F(LayoutTest, LayerFollowsTheDisplaySetting) {
  ui_scale = 0.5;
  ui_layer = 6;
  const Scene out = layout_ui(scene_of({picture_box(1, 5, 0, 0, 50, 50), picture_box(2, 6, 100, 0, 150, 50)}));
  EXPECT_FALSE(out.items[0].ui_grouped);
  EXPECT_TRUE(out.items[1].ui_grouped);
}

// --- The pointer and GPU lists --------------------------------------------------------------

DrawItem rect_in_clip(std::int64_t owner, double x) {
  DrawItem item;  // a 10 x 10 unit rectangle on a layer below the interface
  item.owner = owner;
  item.layer = 3;
  item.src_w = item.src_h = 10;
  item.x = x;
  item.not_char = true;
  item.clip = true;
  item.clip_x0 = 480 - 50;  // 100 x 100 units about the centre
  item.clip_x1 = 480 + 50;
  item.clip_y0 = 272 - 50;
  item.clip_y1 = 272 + 50;
  return item;
}

// The pointer works in game units, so this list is the laid-out scene divided back by 2. Items
// that cannot be seen keep their place with alpha 0, so the indices still match the input.
TEST_F(LayoutTest, PointerListGivesGameUnitsBackAndHidesWhatCannotBeSeen) {
  ui_scale = 0.5;
  Scene in = scene_of({
      picture_box(1, 5, -480, -20, -380, 20),  // grouped at the left edge
      picture_box(2, 5, 580, -20, 620, 20),    // grouped (passive) and still off screen
      picture_box(3, 3, 580, -20, 620, 20),    // off screen but not interface: left alone
      rect_in_clip(4, 100),                    // outside its clip box
      rect_in_clip(5, 0),                      // inside it
  });
  in.hidden_owner = 5;
  const Scene laid = layout_ui(in);
  const Scene p = pointer_draw_list(in);
  ASSERT_EQ(p.items.size(), 5u);  // the hidden item stays for hit-testing

  const double px = -480 + 400.0 / 868;
  // The centre -430 moves halfway towards the fixed point -479.54, to -454.77, and is then halved
  // to -227.38 game units.
  EXPECT_NEAR(p.items[0].x, ((-430 - px) * 0.5 + px) / 2, 1e-9);
  EXPECT_NEAR(p.items[0].group_origin_x, px / 2, 1e-9);
  EXPECT_EQ(p.items[0].zoom_x, 0.5);  // the built zoom times the interface scale
  EXPECT_EQ(p.items[0].alpha, 1);
  EXPECT_TRUE(p.items[0].ui_grouped);

  // Shrinking about its own point does not bring the second box into the frame, so it must not
  // catch the pointer.
  EXPECT_EQ(p.items[1].alpha, 0);
  EXPECT_EQ(p.items[2].alpha, 1);
  EXPECT_EQ(p.items[2].zoom_x, 1);
  // 600 pixels right of the centre is 300 units. The item is off screen too, but the hiding
  // applies to grouped items and to those outside their clip box.
  EXPECT_DOUBLE_EQ(p.items[2].x, 300);

  // The rectangle sits at 100 units, 200 pixels from the centre, while its clip box ends at 100
  // pixels.
  EXPECT_EQ(p.items[3].alpha, 0);
  EXPECT_EQ(p.items[4].alpha, 1);
  EXPECT_EQ(p.items[4].zoom_x, 1);  // rectangles keep their built zoom
  EXPECT_EQ(p.items[3].clip_x0, laid.items[3].clip_x0);  // clip boxes stay in frame pixels
  EXPECT_EQ(p.items[3].clip_x0, 480 - 100);

  EXPECT_EQ(p.ui_scale, 0.5);
  EXPECT_NEAR(p.ui_origin_x, px / 2, 1e-9);
  EXPECT_NEAR(p.ui_origin_y, laid.ui_origin_y / 2, 1e-9);

  // The GPU list does the opposite: it removes the hidden owner's item, so four remain, and it
  // keeps frame pixels. The off-screen items are still in it.
  const Scene gpu = gpu_draw_list(in);
  ASSERT_EQ(gpu.items.size(), 4u);
  EXPECT_EQ(gpu.items[3].owner, 4);
  EXPECT_EQ(gpu.items[0].x, laid.items[0].x);
}

// --- Bad input ------------------------------------------------------------------------------

TEST_F(LayoutTest, NonFiniteAndHugeValuesEndAndKeepEveryItem) {
  DrawList items;
  for (int i = 0; i < 50; ++i) {  // many boxes that every comparison treats differently
    const double v = i % 3 == 0 ? nan : i % 3 == 1 ? inf : 1e300;
    DrawItem item = i % 2 ? char_box(i, 5, 0, 0, 10, 10) : picture_box(i, 5, 0, 0, 10, 10);
    // The different divisors spread the bad values over position, zoom and size in changing mixes.
    // NaN makes every ordering comparison false, which is what can upset a sort or a merge loop.
    item.x = i % 5 == 0 ? v : -v;
    item.zoom_x = i % 4 == 0 ? v : 1;
    item.src_h = i % 7 == 0 ? -v : 10;
    item.rotation = v;
    item.screen_axes_zoom = i % 6 == 0;
    items.push_back(item);
  }
  // The distance between the highest and the lowest layer does not fit in 64 bits, so a plain
  // subtraction of layers would overflow. The third box shares the top layer and lies within
  // merging distance of the first.
  items.push_back(picture_box(100, std::numeric_limits<std::int64_t>::max(), 0, 0, 10, 10));
  items.push_back(picture_box(101, std::numeric_limits<std::int64_t>::min(), 0, 0, 10, 10));
  items.push_back(picture_box(102, std::numeric_limits<std::int64_t>::max(), 12, 0, 22, 10));
  for (double screen_scale : {1.0, nan, 1e308}) {
    script_screen_scale = screen_scale;
    ui_scale = 0.75;
    for (int round = 0; round < 2; ++round) {
      const Scene in = scene_of(items, next_frame());
      for (const Scene& out : {layout_ui(in), pointer_draw_list(in), gpu_draw_list(in)}) {
        // Holds for the GPU list too because nothing is hidden; the item with owner 0 must not be
        // taken for a hidden one.
        ASSERT_EQ(out.items.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(out.items[i].owner, items[i].owner);
      }
    }
  }
}

// --- Statistics -----------------------------------------------------------------------------

TEST_F(LayoutTest, ViewStatCountsEveryPassAndPrintsTheShares) {
  RenderSwitches switches;
  switches.view_stat = "";
  set_render_switches(switches);
  DrawItem rect;
  rect.src_w = rect.src_h = 10;
  DrawItem snow = picture_box(6, 5, -50, -20, 50, 20);
  // Falling pictures keep their place and are left out of the counts, so five items remain and
  // each class gets 1 of 5, or 20%.
  snow.keep_place = true;
  const Scene in = scene_of({
      rect,
      picture_box(1, 5, -450, -20, 450, 20),  // full: 900 wide
      picture_box(2, 5, -450, -20, -350, 20),  // left
      picture_box(3, 5, 350, -20, 450, 20),    // right
      picture_box(4, 5, -50, -20, 50, 20),     // centre
      snow,                                    // not counted
  });
  testing::internal::CaptureStderr();
  // A line counts the running pass as a frame but not yet its items: the second pass prints 5 / 2
  // = 2.5 and the third 10 / 3 = 3.3. The capture has to start before the first pass and end after
  // the last.
  for (int i = 0; i < 3; ++i) (void)layout_ui(in);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The first pass has nothing counted yet; each line shows the passes before it.
  EXPECT_EQ(printed,
            "VIEWSTAT frames=2 items/frame=2.5 full=20.0% left=20.0% right=20.0% centre=20.0% rect=20.0%\n"
            "VIEWSTAT frames=3 items/frame=3.3 full=20.0% left=20.0% right=20.0% centre=20.0% rect=20.0%\n");
}

}  // namespace
}  // namespace ksn
