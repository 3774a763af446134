// Actors on screen: naming and composition, the blink and mouth schedules, lip sync through the
// engine's hook, the overlay fades, both layouts, the face point and what the scene builder reads.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graphics/object_kinds.hpp"
#include "support/actor_objects_fixture.hpp"

namespace ksn::test {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class ActorObjects : public ::testing::Test {
 protected:
  // A character 2 actor on layer 4, not added to the engine.
  std::unique_ptr<ActorObject> actor(double ax = 0, double ay = 0) {
    auto a = make_actor_object(*engine_, 4);
    a->set_character(2, 0, 0, ax, ay);
    return a;
  }
  // The picture the engine composes for character 2 with these indices and levels.
  Picture composed(int eye, int mouth, int overlay_a = 0, int overlay_b = 0, int slide = 0) {
    return engine_->compose_actor("body/ab", "face/cd", eye, mouth, 0.0, 0.0, overlay_a, overlay_b, slide);
  }

  TempDir dir_;
  std::unique_ptr<Graphics> engine_ = open_actor_engine(dir_);
};

TEST_F(ActorObjects, NamesAndPicturesOfCharactersAndBodySets) {
  auto fresh = make_actor_object(*engine_, 4);
  EXPECT_EQ(fresh->name, "");
  EXPECT_FALSE(fresh->picture);
  EXPECT_EQ(fresh->uid, 0);
  EXPECT_EQ(fresh->layer, 4);
  EXPECT_EQ(fresh->scroll_weight, 1.0);
  EXPECT_EQ(fresh->src_w, 1024);
  EXPECT_EQ(fresh->src_h, 1536);

  auto a = actor(5, -4);
  EXPECT_EQ(a->name, "actor body/ab");
  EXPECT_TRUE(a->has_body && a->has_face);
  EXPECT_EQ(a->character, 2);
  EXPECT_EQ(a->picture, composed(0, 2));  // open eyes, closed mouth

  // No body picture; numbers beyond the tables, or beyond 32 bits, name nothing.
  for (const std::int64_t character : {std::int64_t{3}, std::int64_t{-1}, (std::int64_t{1} << 32) + 2}) {
    auto none = make_actor_object(*engine_, 0);
    none->set_character(character, 0, 0, 0, 0);
    EXPECT_EQ(none->name, "actor None") << character;
    EXPECT_FALSE(none->has_body);
    EXPECT_EQ(none->has_face, character == 3);
  }

  struct BodySet {
    bool small;
    int a, b;
    const char* name;
  };
  for (const BodySet& c : {BodySet{true, 1, 25, "body/xs_Bz"}, BodySet{false, 0, 0, "body/xl_Aa"},
                           BodySet{false, 257, 2, "body/xl_Bc"}}) {
    auto set = actor(5, -4);
    set->set_body_set(c.small, c.a, c.b);
    EXPECT_EQ(set->body_name, c.name);
    EXPECT_EQ(set->name, std::string("extra ") + c.name);
    EXPECT_FALSE(set->has_face);
    EXPECT_EQ(set->face_name, "");
    EXPECT_TRUE(set->body_set_layout);
    EXPECT_EQ(set->anchor_x, 0);
    EXPECT_EQ(set->base_y, 0);
    EXPECT_EQ(set->picture, engine_->compose_actor(c.name, "", 0, 2, 0.0, 0.0, 0, 0, 0));
  }
}

// A blink of four steps from the open eye at several intervals: the ticks on which the eye steps.
struct BlinkCase {
  double interval;
  std::vector<int> step_ticks;
};

class BlinkSchedule : public ActorObjects, public ::testing::WithParamInterface<BlinkCase> {};

TEST_P(BlinkSchedule, StepsWhenTheTimerReachesTheInterval) {
  auto a = actor();
  a->blink_steps = 4;
  a->eye_interval = GetParam().interval;
  std::vector<int> ticks;
  const int values[] = {0, 1, 2, 1};
  for (int tick = 1; tick <= 30 && a->blink_steps > 0; ++tick) {
    const int before = a->eye_phase;
    a->tick(1);
    if (a->eye_phase != before) ticks.push_back(tick);
    EXPECT_EQ(a->picture, composed(values[a->eye_phase], 2)) << tick;
  }
  EXPECT_EQ(ticks, GetParam().step_ticks);
  EXPECT_EQ(a->eye_phase, 0);  // a full blink ends open
}

INSTANTIATE_TEST_SUITE_P(Intervals, BlinkSchedule,
                         ::testing::Values(BlinkCase{2, {3, 6, 9, 12}}, BlinkCase{4, {5, 10, 15, 20}},
                                           BlinkCase{0.5, {2, 3, 5, 6}}, BlinkCase{0, {1, 2, 3, 4}}));

TEST_F(ActorObjects, BlinkWaitsWhileTheActorFadesAndWhilePaused) {
  auto a = actor();
  a->blink_steps = 4;
  a->eye_interval = 0;
  a->alpha.base.start({0.99}, 0, 0);
  for (int i = 0; i < 5; ++i) a->tick(1);
  EXPECT_EQ(a->eye_phase, 0);
  EXPECT_EQ(a->blink_steps, 4);
  a->paused = true;
  a->alpha.base.start({1.0}, 0, 0);
  a->tick(1);
  EXPECT_EQ(a->eye_phase, 0);
  a->paused = false;
  a->tick(1);
  EXPECT_EQ(a->eye_phase, 1);
  EXPECT_EQ(a->blink_steps, 3);
}

TEST_F(ActorObjects, MouthChangesLandAtOnceOrWalk) {
  auto a = actor();
  a->mouth_phase = 3;
  a->set_mouth(2, 0);  // closed from index 3 (taken as 1): one step, at once
  EXPECT_EQ(a->mouth_phase, 2);
  EXPECT_EQ(a->mouth_steps, 0);
  EXPECT_EQ(a->picture, composed(0, 2));

  a->set_mouth(0, 1);  // open from closed: two steps, one every second tick
  EXPECT_EQ(a->mouth_steps, 2);
  EXPECT_EQ(a->mouth_interval, 1);
  const int shown[] = {2, 1, 1, 0, 0};
  for (int tick = 0; tick < 5; ++tick) {
    a->tick(1);
    EXPECT_EQ(a->mouth_shown, shown[tick]) << tick;
    EXPECT_EQ(a->picture, composed(0, shown[tick])) << tick;
  }
  a->mouth_expression = 2;
  a->compose_picture();
  EXPECT_EQ(a->picture, composed(0, 6));
}

// The hook's answer on each tick, and the mouth value in the picture after it.
TEST_F(ActorObjects, LipSyncFollowsTheVoiceAndHandsTheMouthBack) {
  std::vector<int> voice = {3, 1, 0, -1, -1, -1, -1, -1};
  std::vector<int> asked;
  std::size_t at = 0;
  engine_->lip_sync_hook = [&](int device) {
    asked.push_back(device);
    return voice[at];
  };
  auto a = actor();
  a->character = (std::int64_t{1} << 32) + 7;  // the device is the number's low 32 bits
  a->mouth_steps = 3;                          // pending: lands under the voice
  const int mouth[] = {0, 1, 2, 2, 1, 1, 1, 1};
  const int lip[] = {2, 1, 0, -1, -1, -1, -1, -1};
  for (at = 0; at < voice.size(); ++at) {
    a->tick(1);
    EXPECT_EQ(a->lip_level, lip[at]) << at;
    EXPECT_EQ(a->picture, composed(0, mouth[at])) << at;
  }
  EXPECT_EQ(asked, std::vector<int>(voice.size(), 7));
  // The pending change landed on the half-open mouth, where the mouth walks back to.
  EXPECT_EQ(a->mouth_steps, 0);
  EXPECT_EQ(a->mouth_phase, 3);

  // Lip sync off, no device, or no hook: the voice is not asked.
  asked.clear();
  at = 0;
  a->lip_sync = false;
  a->tick(1);
  a->lip_sync = true;
  a->character = -1;
  a->tick(1);
  EXPECT_TRUE(asked.empty());
  engine_->lip_sync_hook = nullptr;
  a->character = 2;
  a->tick(1);
  EXPECT_EQ(a->lip_level, -1);
}

TEST_F(ActorObjects, VoiceStoppingAfterAnOpenMouthWalksBackToClosed) {
  int voice = 2;
  engine_->lip_sync_hook = [&](int) { return voice; };
  auto a = actor();
  a->tick(1);
  EXPECT_EQ(a->picture, composed(0, 0));
  voice = -1;
  // Back from open (shown 0) to the closed phase: set down at index 0, then two steps of interval 1.
  const int mouth[] = {0, 1, 1, 2, 2};
  for (int tick = 0; tick < 5; ++tick) {
    a->tick(1);
    EXPECT_EQ(a->picture, composed(0, mouth[tick])) << tick;
  }
}

TEST_F(ActorObjects, OverlayBSlidesInWhileItFades) {
  auto a = actor();
  // As the overlay native starts it: shown over 10 frames from level 0.
  a->overlay_b_target = 1;
  a->overlay_b_remaining = 10;
  a->overlay_b_rate = 1.0 / 100;
  a->overlay_b_slide = 32;
  a->overlay_b_slide_rate = 32.0 / 100;
  struct Step {
    int tick;
    double level, slide;
    int level_index, slide_index;
  };
  const Step steps[] = {{1, 0.19, 25.92, 3, 26}, {5, 0.75, 8, 12, 8}, {10, 1, 0, 16, 0}};
  int tick = 0;
  for (const Step& s : steps) {
    while (tick < s.tick) {
      a->tick(1);
      ++tick;
    }
    EXPECT_NEAR(a->overlay_b_level, s.level, 1e-12) << tick;
    EXPECT_NEAR(a->overlay_b_slide, s.slide, 1e-12) << tick;
    EXPECT_EQ(a->picture, composed(0, 2, 0, s.level_index, s.slide_index)) << tick;
  }

  // Overlay A eases the same way; a half-unit slide rounds to the even neighbour.
  a->overlay_a_target = 0.5;
  a->overlay_a_remaining = 2;
  a->overlay_a_rate = 0.5 / 4;
  a->tick(1);
  EXPECT_NEAR(a->overlay_a_level, 0.375, 1e-12);
  for (const auto& [slide, index] : {std::pair{2.5, 2}, std::pair{3.5, 4}, std::pair{-0.5, 0}}) {
    a->overlay_b_slide = slide;
    a->compose_picture();
    EXPECT_EQ(a->picture, composed(0, 2, 6, 16, index)) << slide;
  }
}

// Script values that are not finite or far too large: defined indices, no runaway timers.
TEST_F(ActorObjects, OutOfRangeValuesGiveClampedIndices) {
  auto a = actor();
  a->overlay_a_level = nan;
  a->overlay_b_level = 1e300;
  a->overlay_b_slide = -inf;
  a->eye_expression = std::numeric_limits<std::int32_t>::max();
  a->mouth_expression = std::numeric_limits<std::int32_t>::min();
  a->compose_picture();
  EXPECT_EQ(a->picture, engine_->compose_actor("body/ab", "face/cd", std::numeric_limits<int>::max(),
                                               std::numeric_limits<int>::min(), 0.0, 0.0, 0, 16, -(1 << 20)));
  a->overlay_b_slide = nan;
  a->compose_picture();
  EXPECT_EQ(a->picture, engine_->compose_actor("body/ab", "face/cd", std::numeric_limits<int>::max(),
                                               std::numeric_limits<int>::min(), 0.0, 0.0, 0, 16, 0));

  // A voice that stops with a mouth interval that is not a number sets the mouth down at once.
  auto b = actor();
  int voice = 2;
  engine_->lip_sync_hook = [&](int) { return voice; };
  b->tick(1);
  voice = -1;
  b->mouth_interval = nan;
  b->tick(1);
  EXPECT_EQ(b->mouth_steps, 0);
  EXPECT_EQ(b->mouth_phase, 2);

  // Frame counts that are not finite advance nothing.
  b->blink_steps = 4;
  b->eye_interval = 3;
  for (const double frames : {nan, inf, -inf, -5.0}) b->tick(frames);
  EXPECT_EQ(b->eye_timer, 0);
  b->overlay_a_remaining = 4;
  b->tick(nan);
  EXPECT_EQ(b->overlay_a_remaining, 4);
}

struct LayoutCase {
  const char* what;
  bool body_set;
  double px, py, zx, zy;
  double x, y, zoom_x, zoom_y;
};

class ActorLayout : public ActorObjects, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ActorLayout, ItemPlacedByTheActorsOwnFactors) {
  const LayoutCase& c = GetParam();
  auto a = actor(5, -4);
  if (c.body_set) {
    a->set_body_set(false, 1, 25);
    a->anchor_x = 5;
    a->anchor_y = -4;
  }
  a->base_x = 1000;  // the base position does not enter the layout
  a->position.base.start({c.px, c.py}, 0, 0);
  a->zoom.base.start({c.zx, c.zy}, 0, 0);
  a->sequence = 9;
  DrawList items;
  a->emit(items);
  ASSERT_EQ(items.size(), 1u);
  DrawItem want = actor_item(4, 9, a->picture, c.x, c.y, c.zoom_x, c.zoom_y);
  want.scroll_weight = 1;
  expect_item(items[0], want, c.what);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ActorLayout,
    ::testing::Values(LayoutCase{"character", false, 10, 20, 1, 1, 13.365, 78.411825, 0.759375, 0.79734375},
                      LayoutCase{"character zoomed", false, 10, 20, 2, 0.5, 26.73, 27.9559125, 1.51875, 0.398671875},
                      LayoutCase{"body set", true, 10, 20, 1, 1, 15, 10.446428571428573, 0.75, 0.8035714285714286},
                      LayoutCase{"body set zoomed", true, -10, 0, 2, 2, 0, 11.25, 1.5,
                                 1.6071428571428572}));

TEST_F(ActorObjects, FacePointFromTheFirstRegionOfMouthKindOrLater) {
  auto a = actor(4, -6);
  a->position.base.start({10.0, 20.0}, 0, 0);
  a->zoom.base.start({2.0, 0.5}, 0, 0);
  // Region (100, 200) 21 x 11: centre (55, 102.5) in game units, then about (256, 384).
  const std::array<double, 2> face = a->face_point();
  EXPECT_DOUBLE_EQ(face[0], (10 + 55 + 4 - 256) * 2.0);
  EXPECT_DOUBLE_EQ(face[1], (112 + 102.5 - 6 - 384 + 30) * 0.5 - 30);
  EXPECT_EQ(a->position_point(), (std::array<double, 2>{10, 112}));

  // Without a face: the position scaled about (0, -30), the anchor left out.
  a->set_body_set(true, 0, 0);
  a->anchor_x = 4;
  a->position.base.start({10.0, 20.0}, 0, 0);
  EXPECT_EQ(a->face_point(), (std::array<double, 2>{20, (20 + 30) * 0.5 - 30}));
}

TEST_F(ActorObjects, EngineSeesActorsByKind) {
  auto a = actor();
  a->hide_under = 77;
  a->zoom.base.start({1.5, 1.0}, 0, 0);
  a->zoom.amplitude.start({0.5, 0.5}, 0, 0);
  a->zoom.rate.start({1.0, 1.0}, 0, 0);
  for (int i = 0; i < 10; ++i) a->tick(1);
  ASSERT_NE(a->zoom.value()[0], 1.5);  // wobbling
  const std::optional<ActorDrawInfo> info = actor_draw_info(*a);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->hide_under, 77);
  EXPECT_EQ(info->base_zoom_x, 1.5);

  ScreenObject plain;
  EXPECT_FALSE(actor_draw_info(plain));
  EXPECT_EQ(as_actor(&plain), nullptr);

  // A copy keeps every field and is drawn above its original.
  a->blink_steps = 3;
  a->eye_expression = 1;
  a->overlay_b_slide = 7;
  const std::int64_t uid = engine_->add_object(std::move(a));
  const std::int64_t copy_uid = engine_->clone_object(uid);
  ActorObject* original = as_actor(engine_->find_object(uid));
  ActorObject* copy = as_actor(engine_->find_object(copy_uid));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->graphics, engine_.get());
  EXPECT_EQ(copy->name, original->name);
  EXPECT_EQ(copy->picture, original->picture);
  EXPECT_EQ(copy->face_name, "face/cd");
  EXPECT_EQ(copy->hide_under, 77);
  EXPECT_EQ(copy->blink_steps, 3);
  EXPECT_EQ(copy->eye_expression, 1);
  EXPECT_EQ(copy->overlay_b_slide, 7);
  EXPECT_GT(copy->sequence, original->sequence);
}

}  // namespace
}  // namespace ksn::test
