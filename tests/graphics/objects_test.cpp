/*
 * Drives the engine's motion values and screen objects frame by frame and compares them with
 * numbers worked out by hand. Tweens come first because tracks, spins and objects hold their
 * values in them, so a change in how a tween starts or steps shows up in the later tests too.
 * Objects are advanced with tick or tick_all, then turned into draw items by emit or describe, and
 * the items are compared. The engine tests run on a small made-up picture sheet, and one snow test
 * predicts a flake from the random generator alone. A start with duration 0 is the usual way here
 * to set a value at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "draw_item_check.hpp"
#include "graphics/animation.hpp"
#include "graphics/graphics.hpp"
#include "graphics/screen_object.hpp"
#include "support/engine_fixture.hpp"
#include "support/sheet_fixture.hpp"

namespace ksn {
namespace {

struct EaseCase {
  int easing;
  double after_one;
};

// Runs once per easing code, each time over the same path from 0 to 10 in ten frames.
class TweenEasing : public testing::TestWithParam<EaseCase> {};

TEST_P(TweenEasing, ReachesTargetExactlyAfterTenSteps) {
  Tween tween(std::vector<double>{0.0});
  tween.start({10.0}, GetParam().easing, 10);
  EXPECT_EQ(tween.current[0], 0.0);  // the start does not move it
  tween.step(1);
  EXPECT_NEAR(tween.current[0], GetParam().after_one, 1e-12);
  // One step is already taken, so the loop adds the other nine. The end is compared exactly: the
  // last step has to land on the target itself, not on a sum of rounded increments.
  for (int i = 1; i < 10; ++i) tween.step(1);
  EXPECT_EQ(tween.current[0], 10.0);
  EXPECT_EQ(tween.remaining, 0.0);
}

// Easing 0 is linear and gives 1.0 after one frame of ten. Easing 1 starts fast, 10 * (1 - 0.9 *
// 0.9) = 1.9, and easing 2 starts slowly, 10 * 0.1 * 0.1 = 0.1. Code 7 gives the same value as
// code 0.
INSTANTIATE_TEST_SUITE_P(Easings, TweenEasing,
                         testing::Values(EaseCase{0, 1.0}, EaseCase{1, 1.9}, EaseCase{2, 0.1}, EaseCase{7, 1.0}));

TEST(Tween, LinearStepsAndOvershootAndImmediateStarts) {
  Tween tween(std::vector<double>{0.0, 5.0});
  tween.start({10.0, -5.0}, 0, 10);
  for (int i = 1; i <= 3; ++i) {
    tween.step(1);
    EXPECT_NEAR(tween.current[0], i, 1e-12);
    EXPECT_NEAR(tween.current[1], 5.0 - i, 1e-12);
  }
  // Three of the ten frames are used up, so 100 more is far past the end. The tween stops at the
  // target and does not carry on along the line.
  tween.step(100);
  EXPECT_EQ(tween.current, (std::vector<double>{10.0, -5.0}));

  // Durations that are zero, negative, NaN or infinite leave nothing to divide the way by, so the
  // start itself jumps to the target and the following step must not move it again.
  for (double frames : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Tween t(std::vector<double>{1.0});
    t.start({4.0}, 1, frames);
    EXPECT_EQ(t.current[0], 4.0) << frames;
    EXPECT_EQ(t.remaining, 0.0);
    t.step(1);
    EXPECT_EQ(t.current[0], 4.0);
  }
  // The target must have as many elements as the tween, here one; two are refused with an
  // exception.
  Tween wrong(std::vector<double>{1.0});
  EXPECT_THROW(wrong.start({1.0, 2.0}, 0, 1), std::runtime_error);
}

TEST(Tween, NonFiniteStepsAdvanceNothing) {
  Tween tween(std::vector<double>{0.0});
  tween.start({10.0}, 0, 10);
  tween.step(std::numeric_limits<double>::quiet_NaN());
  tween.step(-5);
  EXPECT_EQ(tween.remaining, 10.0);
  // An infinite step is ignored like NaN and negative ones. It does not count as an overshoot,
  // which would end the tween at 10.
  tween.step(std::numeric_limits<double>::infinity());
  EXPECT_EQ(tween.remaining, 10.0);
  tween.step(1);
  EXPECT_NEAR(tween.current[0], 1.0, 1e-12);
}

// Before the fix, a duration above 1e154 squared to infinity and times a zero acceleration made the
// value NaN on the first step.
TEST(Tween, EndlessDurationsStayFinite) {
  // 1e300 is finite, so unlike an infinite duration it does not jump to the target: the tween
  // really runs, and its arithmetic has to cope with the size.
  for (const int easing : {0, 1, 2}) {
    Tween tween(std::vector<double>{0.0});
    tween.start({10.0}, easing, 1e300);
    tween.step(1);
    EXPECT_TRUE(std::isfinite(tween.current[0])) << easing;
    Tween moving(std::vector<double>{0.0});
    moving.start_scalar(10.0, easing, 1e300, 0.5);
    moving.step(1);
    EXPECT_TRUE(std::isfinite(moving.current[0])) << easing;
  }
}

// The first track wobbles by a factor: amplitude 0.5 swings its base 1.0 between 1 / 1.5 and 1.5.
// The second wobbles by addition: amplitude 3 swings its base 0 between -3 and 3.
TEST(Track, WobbleBounds) {
  struct Case {
    Track track;
    double low, high;
  };
  Case cases[] = {{Track({1.0}, true, false), 1 / 1.5, 1.5}, {Track({0.0}, false, false), -3, 3}};
  cases[0].track.amplitude.start({0.5}, 0, 0);
  cases[1].track.amplitude.start({3.0}, 0, 0);
  for (Case& c : cases) {
    c.track.rate.start({1.5}, 0, 0);  // a 40-frame cycle, so the peaks fall on whole frames
    double low = 1e9, high = -1e9;
    // 120 frames are three whole cycles of 60 / 1.5 = 40 frames. The phase has to wrap on reaching
    // 40, hence the strict bound.
    for (int i = 0; i < 120; ++i) {
      c.track.step(1);
      EXPECT_LT(c.track.phase[0], 40.0);
      low = std::min(low, c.track.value()[0]);
      high = std::max(high, c.track.value()[0]);
    }
    EXPECT_NEAR(low, c.low, 1e-9);
    EXPECT_NEAR(high, c.high, 1e-9);
  }
}

// In this mode the first elements of amplitude and rate drive the second element of the value.
// Amplitude 2 at rate 1 has a cycle of 60 frames, so after 15 frames the sine is 1 and the second
// element is 2.
TEST(Track, BobMovesOnlyTheSecondElementAndRateZeroResetsPhase) {
  Track track({4.0, 0.0}, false, true);
  track.amplitude.start({2.0, 0.0}, 0, 0);
  track.rate.start({1.0, 0.0}, 0, 0);
  for (int i = 0; i < 15; ++i) track.step(1);
  EXPECT_EQ(track.value()[0], 4.0);
  EXPECT_NEAR(track.value()[1], 2.0, 1e-12);  // a quarter cycle
  // A zero rate has no cycle length to wrap by, so the phase goes back to 0 and the value returns
  // to its base on the next step.
  track.rate.start({0.0, 0.0}, 0, 0);
  track.step(1);
  EXPECT_EQ(track.phase[0], 0.0);
  EXPECT_EQ(track.value()[1], 0.0);
}

TEST(Track, HugeStepsKeepThePhaseInOneCycle) {
  Track track({0.0}, false, false);
  track.amplitude.start({1.0}, 0, 0);
  track.rate.start({2.0}, 0, 0);
  // Rate 2 means a cycle of 60 / 2 = 30 frames. A single step of 1e12 frames must be reduced in
  // one go, not only by one cycle length.
  track.step(1e12);
  EXPECT_GE(track.phase[0], 0.0);
  EXPECT_LT(track.phase[0], 30.0);
}

// Rotation counts 2 as a full turn, and speed 1.0 adds 1/30 per frame, so 60 frames make exactly
// one turn. Backwards, 59 frames give -59/30, about -1.97, which is still above the wrap at -2.
TEST(Spin, SpeedTurnsAndWraps) {
  Spin spin;
  spin.start(1, 1.0, 0, 0);
  spin.step(1);
  EXPECT_NEAR(spin.turned, 1.0 / 30, 1e-12);
  for (int i = 1; i < 60; ++i) spin.step(1);
  EXPECT_NEAR(spin.turned, 0.0, 1e-9);  // one full turn, wrapped
  spin.start(1, -1.0, 0, 0);
  for (int i = 0; i < 59; ++i) spin.step(1);
  EXPECT_GT(spin.turned, -2.0);
  // A huge speed still has to wrap into the open range from -2 to 2 in a single step.
  spin.start(1, 1e300, 0, 0);
  spin.step(1);
  EXPECT_GT(spin.turned, -2.0);
  EXPECT_LT(spin.turned, 2.0);
}

TEST(Spin, AngleModeDropsTheTurnAndCarriesTheSpeed) {
  Spin spin;
  spin.start(1, 3.0, 0, 0);
  for (int i = 0; i < 5; ++i) spin.step(1);
  // Speed 3.0 had been adding 3 / 30 = 0.1 per frame. Changing to angle mode clears the turned
  // amount and the speed, but hands that 0.1 to the angle tween as its starting speed, so the
  // motion does not jerk.
  spin.start(0, 1.0, 1, 10);
  EXPECT_EQ(spin.turned, 0.0);
  EXPECT_EQ(spin.speed.current[0], 0.0);
  EXPECT_EQ(spin.angle.current[0], 0.0);
  // easing 1, s = 0.1, d = 1, t = 10: acceleration 1/100 - 0.1/10 = 0
  EXPECT_NEAR(spin.angle.acceleration[0], 0.0, 1e-15);
  // With no acceleration, ten frames at 0.1 give the target 1.0.
  spin.step(10);
  EXPECT_EQ(spin.rotation(), 1.0);
}

// Each row gives type, phase, cycle flag and requested steps, then the expected starting phase and
// step count. Phases 1 and 3 can be exchanged to shorten the way: type 0 from phase 1 restarts at
// 3, and type 2 from phase 3 restarts at 1, one step each. With 0 requested steps the planner
// chooses the count; the last row asks for 3 and gets 3 where the same row with 0 gets 4.
TEST(PhasePlanner, Table) {
  struct Case {
    int type, phase;
    bool cycle;
    int steps, want_phase, want_steps;
  };
  const Case cases[] = {
      {0, 0, false, 0, 0, 0}, {0, 1, false, 0, 3, 1}, {0, 2, false, 0, 2, 2}, {0, 3, false, 0, 3, 1},
      {1, 0, false, 0, 0, 1}, {1, 1, false, 0, 1, 0}, {1, 2, false, 0, 2, 1}, {2, 3, false, 0, 1, 1},
      {2, 0, false, 0, 0, 2}, {5, 2, false, 0, 2, 4}, {3, 0, true, 0, 0, 4},  {3, 3, true, 0, 1, 2},
      {3, 2, true, 0, 2, 0},  {3, 0, true, 3, 0, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_phase_change(c.type, c.phase, c.cycle, c.steps), std::make_pair(c.want_phase, c.want_steps))
        << c.type << " " << c.phase;
  }
}

// The timer wraps at 60 and the object sits 3 higher during the second half, so ticks 30 to 59
// give y = -3 and tick 60, back at timer 0, gives y = 0.
TEST(ScreenObject, HopTimerAndAlphaGate) {
  ScreenObject object;
  object.bob_timer = 0;
  for (int tick = 1; tick <= 120; ++tick) {
    object.tick(1);
    DrawList list;
    object.emit(list);
    ASSERT_EQ(list.size(), 1u);
    const double timer = std::fmod(tick, 60.0);
    EXPECT_EQ(list[0].y, timer >= 30 ? -3.0 : 0.0) << tick;
  }
  object.alpha.base.start({0.0}, 0, 0);
  DrawList none;
  object.emit(none);
  EXPECT_TRUE(none.empty());
  // The gate is exactly zero, not a small threshold: an alpha of 1e-9 still yields an item.
  object.alpha.base.start({1e-9}, 0, 0);
  object.emit(none);
  EXPECT_EQ(none.size(), 1u);
}

// Pausing freezes the tween as well as the hop timer. The five paused frames are not made up
// later: after five more frames the position is 5, not 10.
TEST(ScreenObject, PausedKeepsValuesAndTimer) {
  ScreenObject object;
  object.bob_timer = 10;
  object.position.base.start({10.0, 0.0}, 0, 10);
  object.paused = true;
  object.tick(5);
  EXPECT_EQ(object.position.value()[0], 0.0);
  EXPECT_EQ(object.bob_timer, 10.0);
  object.paused = false;
  object.tick(5);
  EXPECT_EQ(object.position.value()[0], 5.0);
}

TEST(ScreenObject, DescribeFillsEveryField) {
  ScreenObject object;
  object.layer = 4;
  object.sequence = 9;
  object.src_x = 1;
  object.src_y = 2;
  object.src_w = 3;
  object.src_h = 4;
  object.alpha.base.start({0.5}, 0, 0);
  // The parts of each group differ from one another, so two exchanged components would be noticed.
  object.light.base.start({0.1, 0.2, 0.3}, 0, 0);
  object.position.base.start({7.0, -8.0}, 0, 0);
  object.zoom.base.start({2.0, 3.0}, 0, 0);
  object.spin.angle.start_scalar(0.25, 0, 0, 0);
  object.screen_axes_zoom = true;
  object.scroll_weight = 0.5;
  object.unscaled = true;
  DrawItem item;
  object.describe(item);
  EXPECT_EQ(item.layer, 4);
  EXPECT_EQ(item.order, 9);
  EXPECT_EQ(item.picture, nullptr);
  EXPECT_EQ((std::vector<double>{item.src_x, item.src_y, item.src_w, item.src_h}), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(item.alpha, 0.5);
  EXPECT_EQ((std::vector<double>{item.light_r, item.light_g, item.light_b}), (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ((std::vector<double>{item.x, item.y, item.zoom_x, item.zoom_y}), (std::vector<double>{7, -8, 2, 3}));
  EXPECT_EQ(item.rotation, 0.25);
  EXPECT_TRUE(item.screen_axes_zoom);
  EXPECT_EQ(item.scroll_weight, 0.5);
  EXPECT_TRUE(item.unscaled);
  // These flags are not driven by the settings above and must keep their false defaults.
  EXPECT_FALSE(item.keep_place || item.additive || item.clip || item.not_char || item.scene_picture);
}

// The interface pictures of balloons (215), light balls (202) and snow (245).
test::Sheet object_sheet() {
  // The three balloon pictures have different sizes, so a source rectangle shows which one was
  // used.
  test::Sheet sheet;
  for (const auto& [index, sub, width, height] : {std::array<int, 4>{215, 0, 10, 11}, {215, 1, 20, 21}, {215, 2, 30, 31},
                                                  {202, 0, 4, 5}, {202, 1, 4, 5}, {202, 2, 4, 5}, {245, 0, 8, 6}}) {
    sheet.pictures.push_back(test::sheet_picture(index, sub, width, height));
  }
  return sheet;
}

class EngineObjects : public testing::Test {
 protected:
  // The folder is declared before the engine because members are built in this order and destroyed
  // in reverse: it exists when the engine opens and outlasts it.
  test::TempDir dir;
  std::unique_ptr<Graphics> engine = test::open_sheet_engine(dir, object_sheet());
};

TEST_F(EngineObjects, CloneIsDrawnAboveItsOriginal) {
  const std::int64_t a = engine->create_system_object(0, 0, 3);
  // An unknown id yields 0, which is therefore not usable as an object id.
  EXPECT_EQ(engine->clone_object(a + 100), 0);
  const std::int64_t b = engine->clone_object(a);
  ASSERT_NE(b, 0);
  EXPECT_NE(b, a);
  // The sequence becomes the order of the draw item, so the later number puts the copy above the
  // original within the same layer.
  EXPECT_GT(engine->find_object(b)->sequence, engine->find_object(a)->sequence);
  EXPECT_EQ(engine->objects.size(), 2u);
}

// Index 0 with sub 0 names no picture: the object gets an empty name and a source rectangle of the
// full 480 x 272 screen. Other indices are named "index:sub", even with a negative sub.
TEST_F(EngineObjects, PlainSystemObjectCoversTheScreen) {
  const ScreenObject* o = engine->find_object(engine->create_system_object(0, 0, 1));
  EXPECT_EQ(o->src_w, 480);
  EXPECT_EQ(o->src_h, 272);
  EXPECT_TRUE(o->name.empty());
  EXPECT_TRUE(o->unscaled);
  const ScreenObject* named = engine->find_object(engine->create_system_object(215, -1, 1));
  EXPECT_EQ(named->name, "215:-1");
}

TEST_F(EngineObjects, MissingBackgroundDrawsNothingOverTheScene) {
  for (std::int64_t place : {5, 400, -1}) {
    const ScreenObject* o = engine->find_object(engine->create_bg(place, 1, 2, 0));
    EXPECT_EQ(o->picture, nullptr);
    // An empty rectangle, unlike the full-screen one of a plain system object, keeps a missing
    // background from covering the scene.
    EXPECT_EQ(o->src_w * o->src_h, 0.0);
    EXPECT_TRUE(o->screen_axes_zoom);
    EXPECT_EQ(o->scroll_weight, 1.0);
  }
  // Ids start at 1, so this is the object of place 5. The place is padded to three digits and
  // followed by the next two arguments, 1 and 2.
  EXPECT_EQ(engine->find_object(1)->name, "bg/005_12");
}

TEST_F(EngineObjects, TickAllCountsFramesAndDumpListsInDrawingOrder) {
  EXPECT_EQ(engine->dump_objects(), "");
  // The higher layer is created first, so creation order and drawing order differ and the dump has
  // to sort. Picture 7:1 is not in the sheet, which is why its rectangle is all zero.
  const std::int64_t high = engine->create_system_object(0, 0, 5);
  const std::int64_t low = engine->create_system_object(7, 1, 2);
  engine->find_object(high)->position.base.start({10.0, 0.0}, 0, 10);
  const std::int64_t before = engine->frame_counter;
  engine->tick_all(1);
  EXPECT_EQ(engine->frame_counter, before + 1);
  EXPECT_EQ(engine->dump_objects(),
            "layer   2 uid    2 7:1                          alpha 1.00 light 1.00/1.00/1.00 pos (0.0, 0.0) zoom "
            "(1.00, 1.00) rect (0, 0, 0, 0)\n"
            "layer   5 uid    1 (plain)                      alpha 1.00 light 1.00/1.00/1.00 pos (1.0, 0.0) zoom "
            "(1.00, 1.00) rect (0, 0, 480, 272)");
  (void)low;
}

TEST_F(EngineObjects, SnowIsDeterministicAndBounded) {
  const std::array<std::int64_t, 4> box{2000, 1000, 500, 1000};
  // Two snows with the same settings must not share a generator, or the second would continue
  // where the first stopped and differ from it.
  const std::int64_t a = engine->create_snow(40, 3, box, 1.0);
  const std::int64_t b = engine->create_snow(40, 3, box, 1.0);
  EXPECT_EQ(engine->find_object(a)->name, "snow x40");
  for (int i = 0; i < 50; ++i) engine->tick_all(1);
  // The copy is made midway and has to take over the flakes and the generator state, otherwise its
  // next 20 ticks would drift away from the original.
  const std::int64_t c = engine->clone_object(a);
  for (int i = 0; i < 20; ++i) engine->tick_all(1);
  // Same settings, same ticks: the same flakes; without a flake picture nothing is drawn.
  const auto* sa = engine->find_object(a);
  const auto* sb = engine->find_object(b);
  const auto* sc = engine->find_object(c);
  DrawList la, lb, lc;
  sa->emit(la);
  sb->emit(lb);
  sc->emit(lc);
  ASSERT_FALSE(la.empty());
  ASSERT_EQ(la.size(), lb.size());
  ASSERT_EQ(la.size(), lc.size());
  for (std::size_t i = 0; i < la.size(); ++i) {
    for (const DrawList* other : {&lb, &lc}) {
      const DrawItem& o = (*other)[i];
      EXPECT_EQ(la[i].x, o.x);
      EXPECT_EQ(la[i].y, o.y);
      EXPECT_EQ(la[i].zoom_x, o.zoom_x);
      EXPECT_EQ(la[i].alpha, o.alpha);
      EXPECT_EQ(la[i].rotation, o.rotation);
    }
    EXPECT_TRUE(la[i].keep_place);
    EXPECT_EQ(la[i].scroll_weight, 1.0);
    EXPECT_EQ(la[i].src_w, 8);
    EXPECT_EQ(la[i].layer, 3);
    EXPECT_LE(std::fabs(la[i].x), 300.0);
    EXPECT_LE(std::fabs(la[i].y), 225.0);
    EXPECT_GT(la[i].alpha, 0.0);
    EXPECT_LE(la[i].alpha, 1.0);
  }
  // Ids are handed out one after another, and a snow without flakes is still an object with an id.
  EXPECT_EQ(engine->create_snow(0, 3, box, 1.0), c + 1);
  EXPECT_EQ(engine->find_object(c + 1)->name, "snow x0");
  // Counts that are not numbers or far too large make no endless loop nor huge allocation.
  for (double count : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e18, -5.0}) {
    engine->create_snow(count, 3, box, 1.0);
  }
  (void)sb;
}

TEST_F(EngineObjects, BalloonTintsItsBodyButNotItsFrame) {
  const Picture body = engine->system_picture(215, 0);
  const Picture frame = engine->system_picture(215, 1);
  const Picture alt_frame = engine->system_picture(215, 2);
  ASSERT_TRUE(body && frame && alt_frame);
  // The balloon's light of 0.5 multiplies the body tint, roughly (0.204, 0.062, 1.0), giving
  // (0.102, 0.031, 0.5). The frame is emitted second, over the body, and its red stays at 1.0. The
  // flag only changes which frame picture is used.
  for (const bool use_alt : {false, true}) {
    ScreenObject* o = engine->find_object(engine->create_balloon(2, use_alt, 4));
    o->light.base.start({0.5, 0.5, 0.5}, 0, 0);
    DrawList list;
    o->emit(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].picture, body);
    EXPECT_EQ(list[0].src_w, 10);
    EXPECT_EQ(list[0].src_h, 11);
    EXPECT_NEAR(list[0].light_r, 0.102, 5e-4);
    EXPECT_NEAR(list[0].light_g, 0.031, 5e-4);
    EXPECT_NEAR(list[0].light_b, 0.5, 5e-4);
    EXPECT_EQ(list[1].picture, use_alt ? alt_frame : frame);
    EXPECT_EQ(list[1].light_r, 1.0);
    EXPECT_EQ(list[1].src_w, use_alt ? 30 : 20);
  }
}

// Each trail ball moves 5/6 of the way to the ball ahead of it, using that ball's new place: 0 +
// 60 * 5/6 = 50, then 50 * 5/6 = 250/6. The light runs from white at the head to the object's own
// light at the tail: 1, 0.5, 0.
TEST_F(EngineObjects, LightBallTrailFollows) {
  ScreenObject* o = engine->find_object(engine->create_light_ball(1));
  o->light.base.start({0.0, 0.0, 0.0}, 0, 0);
  engine->tick_all(1);  // starts the trail at x = 0
  o->position.base.start({60.0, 0.0}, 0, 0);
  engine->tick_all(1);
  DrawList list;
  o->emit(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].x, 60.0);
  EXPECT_EQ(list[0].light_r, 1.0);
  EXPECT_NEAR(list[1].x, 50.0, 1e-12);
  EXPECT_EQ(list[1].light_g, 0.5);
  EXPECT_NEAR(list[2].x, 250.0 / 6, 1e-12);
  EXPECT_EQ(list[2].light_b, 0.0);
  for (const DrawItem& item : list) EXPECT_TRUE(item.additive);
}

}  // namespace
}  // namespace ksn

namespace ksn {
namespace {

// A nonzero byte in the place table keeps a background still when the script scrolls the screen;
// places from 400 on lie beyond the table and are never looked up.
class PlaceTable : public testing::TestWithParam<bool> {};

TEST_P(PlaceTable, NonzeroEntryStopsTheScroll) {
  const bool second = GetParam();
  const std::uint32_t shift = second ? 560 : 0;
  test::Sheet sheet;
  sheet.second_build = second;
  sheet.tables = [shift](test::TableExecutable& exe) {
    exe.put_raw_u32(0x810A8660 + 7 + shift, 1);
    // 0x80 shows that every nonzero entry counts, not only 1, and 399 is the last place that is
    // looked up.
    exe.put_raw_u32(0x810A8660 + 399 + shift, 0x80);
    exe.put_raw_u32(0x810A8660 + 400 + shift, 1);  // just past the table
  };
  test::TempDir dir;
  const std::unique_ptr<Graphics> engine = test::open_sheet_engine(dir, sheet);
  const struct {
    std::int64_t place;
    double scroll_weight;
  } cases[] = {{7, 0.0}, {8, 1.0}, {6, 1.0}, {399, 0.0}, {400, 1.0}, {-1, 1.0}};
  // Places 6 and 8 prove that an entry affects just its own place, while 400 and -1 keep scrolling
  // because they are outside the table.
  for (const auto& c : cases) {
    EXPECT_EQ(engine->find_object(engine->create_bg(c.place, 0, 1, 2))->scroll_weight, c.scroll_weight) << c.place;
  }
}

// The second layout has the same table 560 bytes further on.
INSTANTIATE_TEST_SUITE_P(Builds, PlaceTable, testing::Values(false, true));

// The generator and one flake written out from the formulas, independently of the object.
struct SnowOracle {
  std::uint32_t seed = 7;
  std::uint32_t draw() {
    // The multiplication is meant to wrap at 32 bits. From seed 7 the new seed is 3429651764, and
    // the caller gets it shifted right by one, 1714825882.
    seed = seed * 1103515245u + 12345u;
    return seed >> 1;
  }
  // For n of 0 or less nothing is drawn, so the generator does not advance and later values are
  // not shifted.
  std::int64_t rnd(std::int64_t n) { return n > 0 ? draw() % n : 0; }
};

TEST_F(EngineObjects, SnowFlakesFollowFromTheSeed) {
  SnowOracle first;
  EXPECT_EQ(first.draw(), 1714825882u);
  EXPECT_EQ(first.seed, 3429651764u);

  // One flake in front of a camera at the origin looking along +z, falling slowly.
  const std::array<std::int64_t, 4> box{200, 100, 1000, 1000};
  const double speed = 0.01;
  SnowOracle g;
  // The draws must come in just this order, since each one takes the next number of the sequence.
  // The first, 1714825882 % 200 = 82, gives x = (82 - 100) / 100 = -0.18.
  const double x = (g.rnd(200) - 100) / 100.0;
  const double y = (g.rnd(100) - 100) / 100.0;
  const double z = (1000 + g.rnd(1000)) / 100.0;
  const double turn = (g.draw() % 2000) / 1000.0;
  // The two draws get their own names because the order in which the operands of one expression
  // are evaluated is not fixed. The size then lies between 12 and 23.76.
  const double s1 = g.draw() % 50, s2 = g.draw() % 50;
  const double size = (100 + s1 + s2) * 0.12;
  const double y1 = g.draw() % 30, y2 = g.draw() % 30;
  // The height is negative in the air and grows towards 0, so a positive vy is a fall. Sideways
  // and depth speeds stay below a tenth of it.
  const double vy = (100 + y1 - y2) * size * speed / 1200;
  const double x1 = g.draw() % 100, x2 = g.draw() % 100;
  const double vx = (x1 - x2) * vy / 1000;
  const double z1 = g.draw() % 100, z2 = g.draw() % 100;
  const double vz = (z1 - z2) * vy / 1000;

  ScreenObject* snow = engine->find_object(engine->create_snow(1, 3, box, speed));
  engine->tick_all(1);
  const double fx = x + vx, fy = y + vy, fz = z + vz;
  ASSERT_LT(fy, -0.05);  // the flake is still in the air and fades by its height
  DrawItem want;
  want.layer = 3;
  want.order = snow->sequence;
  want.picture = engine->system_picture(245, 0);
  want.src_w = 8;
  want.src_h = 6;
  // Perspective divides by depth: a flake at x = 1 and depth 10 lands at 512 / 10 * 0.75 = 38.4.
  want.x = fx * 512 / fz * 0.75;
  want.y = fy * 512 / fz * 0.75;
  want.zoom_x = want.zoom_y = std::max(0.1875, size / fz);
  // Depths run from about 10 to 20, so q lies between roughly 3277 and 6553, well inside the
  // checked range.
  const double q = 65533.0000152 / fz + 1.5259021896696422e-05;
  ASSERT_TRUE(q > 3000 && q < 20000);  // neither near nor far: only the height fades it
  // The flake fades out towards height 0: at -0.4 the alpha is 0.2.
  want.alpha = -0.5 * fy;
  want.rotation = turn;
  want.scroll_weight = 1.0;
  want.keep_place = true;
  DrawList list;
  snow->emit(list);
  ASSERT_EQ(list.size(), 1u);
  test::expect_same_item(list[0], want, 1e-12);
}

TEST(RenderBench, ReportsItemsAndMillisecondsOnlyWhenOn) {
  RenderBench bench;
  bench.items = 12;
  // Setting the start two seconds back gives a known lower bound without waiting.
  bench.start = std::chrono::steady_clock::now() - std::chrono::seconds(2);
  testing::internal::CaptureStderr();
  report_render_bench(bench);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  bench.on = true;
  testing::internal::CaptureStderr();
  report_render_bench(bench);
  const std::string line = testing::internal::GetCapturedStderr();
  unsigned long items = 0;
  double ms = 0;
  char end = 0;
  // The final %c takes the character right after the number, so trailing text in place of the line
  // end is caught.
  ASSERT_EQ(std::sscanf(line.c_str(), "RENDERBENCH items=%lu ms=%lf%c", &items, &ms, &end), 3) << line;
  EXPECT_EQ(items, 12u);
  EXPECT_GE(ms, 2000.0);
  EXPECT_EQ(end, '\n');
  const std::size_t dot = line.find('.');
  EXPECT_EQ(line.size() - dot, 4u) << line;  // two decimals, then the line end
}

}  // namespace
}  // namespace ksn
