// Font characters with their second glyph, and cut-in windows with the actors hidden under them
// drawn inside their clip box.

#include <gtest/gtest.h>

#include "graphics/object_kinds.hpp"
#include "support/actor_objects_fixture.hpp"

namespace ksn::test {
namespace {

// Checks the draw items that font characters and cut-in windows put out, field by field. Each test
// creates objects through the engine, sets their tracks directly and reads the list that emit()
// collects, whose order runs from back to front. The two parameterized suites inherit this fixture
// and build the expected items by hand from a table row. Every test gets its own engine, so uids
// and objects do not carry over between cases.
class TextObjects : public ::testing::Test {
 protected:
  DrawList emit(std::int64_t uid) {
    DrawList items;
    engine_->find_object(uid)->emit(items);
    return items;
  }

  // Declared before engine_, whose initializer takes it: members are built in this order and
  // destroyed in reverse, so the directory outlives the engine.
  TempDir dir_;
  std::unique_ptr<Graphics> engine_ = open_actor_engine(dir_);
};

// One glyph style and what it must give. Styles 0, 2 and 3 have a second glyph, while 4, -1 and 7
// draw a single item, and 3, -1 and 7 dim the glyph itself.
struct StyleCase {
  std::int32_t style;
  int palette;        // of the glyph itself
  int outline;        // -1: no second glyph
  // Expected in all three channels whatever the object's own light is; not read when outline is
  // -1.
  double outline_light;
  bool dimmed;
};

class CharStyles : public TextObjects, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(CharStyles, SecondGlyphBehindAndDimming) {
  const StyleCase& c = GetParam();
  const std::int64_t uid = engine_->create_char(0, 0x8140, c.style, 6, 10, -20, 2, 3);
  ScreenObject& object = *engine_->find_object(uid);
  EXPECT_EQ(object.name, "char 8140");
  EXPECT_EQ(object.glyph_style, c.style);
  // 0.5 differs from the second glyph's lights, 0 and 1, and from the dimmed 0.1, so the result
  // shows which light was used.
  object.light.base.start({0.5, 0.5, 0.5}, 0, 0);

  DrawItem main;
  main.layer = 6;
  main.order = object.sequence;
  main.picture = engine_->glyph_picture(0, c.palette, 0x8140);
  ASSERT_TRUE(main.picture);
  main.src_w = 36;
  main.src_h = 42;
  main.x = 10;
  main.y = -20;
  main.zoom_x = 2;
  main.zoom_y = 3;
  main.light_r = main.light_g = main.light_b = c.dimmed ? 0.1 : 0.5;

  const DrawList items = emit(uid);
  ASSERT_EQ(items.size(), c.outline < 0 ? 1u : 2u);
  if (c.outline >= 0) {
    // The second glyph is the main item with another palette, light and place. It sits one unit
    // right and down, 10 to 11 and -20 to -19, and that step does not grow with the zoom of 2 and
    // 3.
    DrawItem behind = main;
    behind.picture = engine_->glyph_picture(0, c.outline, 0x8140);
    behind.x = 11;
    behind.y = -19;
    behind.light_r = behind.light_g = behind.light_b = c.outline_light;
    expect_item(items[0], behind, "second glyph");
  }
  // The glyph itself comes last, over the second one, so back() fits lists of one item and of two.
  expect_item(items.back(), main, "glyph");

  // A new code takes the second glyph from palette 3 below style 3, from 0 for style 3.
  engine_->set_char_code(object, 0x8141);
  EXPECT_EQ(object.name, "char 8141");
  EXPECT_EQ(object.picture, engine_->glyph_picture(0, c.palette, 0x8141));
  const DrawList changed = emit(uid);
  ASSERT_EQ(changed.size(), items.size());
  if (c.outline >= 0) {
    // c.outline cannot serve here: for style 0 it is palette 0 at creation, yet palette 3 once the
    // code has changed.
    EXPECT_EQ(changed[0].picture, engine_->glyph_picture(0, c.style < 3 ? 3 : 0, 0x8141));
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, CharStyles,
                         ::testing::Values(StyleCase{0, 0, 0, 0, false}, StyleCase{2, 2, 0, 0, false},
                                           StyleCase{3, 0, 0, 1, true}, StyleCase{4, 0, -1, 0, false},
                                           StyleCase{-1, 0, -1, 0, true}, StyleCase{7, 0, -1, 0, true}));

TEST_F(TextObjects, CharacterIsPlacedAtOnceAndHidesAtAlphaZero) {
  const std::int64_t uid = engine_->create_char(1, 0x41, 0, 2, -3, 4, 0.5, 0.25);
  ScreenObject& object = *engine_->find_object(uid);
  EXPECT_EQ(object.name, "char 0041");
  EXPECT_EQ(object.glyph_font, 1);
  // No frames remain and the value is already right before the first tick.
  EXPECT_EQ(object.position.base.remaining, 0);
  EXPECT_EQ(object.position.value(), (std::vector<double>{-3, 4}));
  object.tick(1);
  EXPECT_EQ(object.zoom.value(), (std::vector<double>{0.5, 0.25}));
  object.alpha.base.start({0.0}, 0, 0);
  // Alpha 0 gives no items at all, not items that are invisible.
  EXPECT_TRUE(emit(uid).empty());
  // Only a font character carries a second glyph; other objects just take the new glyph.
  const std::int64_t plain = engine_->create_system_object(0, 0, 0);
  engine_->set_char_code(*engine_->find_object(plain), 0x8140);
  EXPECT_EQ(engine_->find_object(plain)->picture, engine_->glyph_picture(0, 0, 0x8140));
  EXPECT_EQ(emit(plain).size(), 1u);
}

// A window placed and zoomed, with one actor hidden under it: the clip box and the actor's item
// moved into the window.
struct WindowCase {
  double x, y, zoom, alpha;
  // A square around (480 + x, 272 + y) that reaches 67 * zoom each way: at zoom 2 and x 0 it runs
  // from 480 - 134 = 346 to 480 + 134 = 614.
  double clip[4];                 // x0, y0, x1, y1
  // Scaled by the window's zoom, then moved by its position: 9.9792 doubles to 19.9584 at zoom 2
  // and becomes 39.9792 at x 30.
  double ax, ay, azx, azy;        // the actor's item inside
};

class CutInWindow : public TextObjects, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(CutInWindow, DrawsBackMainHiddenActorsAndFrameInOrder) {
  const WindowCase& c = GetParam();
  const std::int64_t window_uid = engine_->create_cut_in(2);
  ScreenObject& window = *engine_->find_object(window_uid);
  EXPECT_EQ(window.name, "");
  window.position.base.start({c.x, c.y}, 0, 0);
  window.zoom.base.start({c.zoom, c.zoom}, 0, 0);
  window.alpha.base.start({c.alpha}, 0, 0);
  // The first three values light the main item and the last three the back; the frame picture
  // takes neither.
  ASSERT_TRUE(Graphics::set_cut_in_frame(window, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));

  // Of the three actors added below, only the one whose hide_under is the window's uid may appear.
  // Those with 0 and with another uid must be left out, which the count of 4 items checks.
  const auto add_actor = [&](std::int64_t hide_under) {
    auto actor = make_actor_object(*engine_, 9);
    actor->set_character(2, 0, 0, 5, -4);
    actor->position.base.start({10.0, 20.0}, 0, 0);
    actor->hide_under = hide_under;
    return engine_->add_object(std::move(actor));
  };
  add_actor(0);
  const std::int64_t hidden = add_actor(window_uid);
  add_actor(window_uid + 100);

  const Picture frame = engine_->system_picture(321, 0);
  const Picture back = engine_->system_picture(322, 0);
  ASSERT_TRUE(frame && back);
  DrawItem p;
  p.layer = 2;
  p.order = window.sequence;
  p.alpha = c.alpha;
  p.x = c.x;
  p.y = c.y;
  p.picture = back;
  p.src_w = 2;
  p.src_h = 4;
  // The back picture is 2 by 4, and 2 * 134 = 4 * 67 = 268, so it is stretched to a square. The 4
  // by 2 frame swaps the two factors for the same result.
  p.zoom_x = c.zoom * 134;
  p.zoom_y = c.zoom * 67;
  DrawItem want_back = p;
  want_back.light_r = 0.4;
  want_back.light_g = 0.5;
  want_back.light_b = 0.6;
  DrawItem want_main = p;
  want_main.light_r = 0.1;
  want_main.light_g = 0.2;
  want_main.light_b = 0.3;
  DrawItem want_frame = p;
  want_frame.picture = frame;
  want_frame.src_w = 4;
  want_frame.src_h = 2;
  want_frame.zoom_x = c.zoom * 67;
  want_frame.zoom_y = c.zoom * 134;
  // The item carries the window's layer, sequence and alpha, and it is the only one of the four
  // given a clip box here.
  DrawItem want_actor = actor_item(2, window.sequence, engine_->find_object(hidden)->picture, c.ax, c.ay, c.azx, c.azy);
  want_actor.alpha = c.alpha;
  want_actor.clip = true;
  want_actor.clip_x0 = c.clip[0];
  want_actor.clip_y0 = c.clip[1];
  want_actor.clip_x1 = c.clip[2];
  want_actor.clip_y1 = c.clip[3];

  const DrawList items = emit(window_uid);
  ASSERT_EQ(items.size(), 4u);
  expect_item(items[0], want_back, "back");
  expect_item(items[1], want_main, "main");
  expect_item(items[2], want_actor, "actor inside");
  expect_item(items[3], want_frame, "frame");
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CutInWindow,
    ::testing::Values(WindowCase{0, 0, 1, 1, {413, 205, 547, 339}, 9.9792, 56.772576, 0.567, 0.59535},
                      WindowCase{0, 0, 2, 0.5, {346, 138, 614, 406}, 19.9584, 113.545152, 1.134, 1.1907},
                      WindowCase{30, 10, 1, 1, {443, 215, 577, 349}, 39.9792, 66.772576, 0.567, 0.59535}));

TEST_F(TextObjects, WindowCopiesAndOtherKinds) {
  const std::int64_t window_uid = engine_->create_cut_in(2);
  const std::int64_t copy_uid = engine_->clone_object(window_uid);
  ASSERT_NE(copy_uid, 0);
  // The copy draws the actors hidden under its own uid, not under the original's.
  auto actor = make_actor_object(*engine_, 9);
  actor->set_character(2, 0, 0, 0, 0);
  actor->hide_under = copy_uid;
  engine_->add_object(std::move(actor));
  // No actor names the original, so it gives back, main and frame only; the copy gives one item
  // more.
  EXPECT_EQ(emit(window_uid).size(), 3u);
  EXPECT_EQ(emit(copy_uid).size(), 4u);

  const std::int64_t glyph = engine_->create_char(0, 0x8140, 0, 0, 0, 0, 1, 1);
  // A font character is no cut-in window, so the call answers false.
  EXPECT_FALSE(Graphics::set_cut_in_frame(*engine_->find_object(glyph), {0, 0, 0, 0, 0, 0}));
  engine_->find_object(window_uid)->alpha.base.start({0.0}, 0, 0);
  EXPECT_TRUE(emit(window_uid).empty());
}

}  // namespace
}  // namespace ksn::test
