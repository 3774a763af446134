// Event pictures: their names, the plain picture without a stand picture, and the talking one whose
// mouth is cut from the stand picture, stepped by mouth changes or driven by the voice level.

#include <gtest/gtest.h>

#include "draw_item_check.hpp"
#include "graphics/event_picture_kind.hpp"
#include "graphics/graphics.hpp"
#include "support/engine_fixture.hpp"

namespace ksn {
namespace {

class EventPictureTest : public testing::Test {
 protected:
  test::TempDir dir;
  std::unique_ptr<Graphics> engine = test::open_engine(
      dir, {test::picture_file("epi/e1a_03b0", {{1, 2, 3, 255}}, 4, [](int, int) { return 0; })});
};

TEST_F(EventPictureTest, NamesAndThePlainPicture) {
  const struct {
    std::int64_t event, number, letter;
    const char* name;
  } cases[] = {
      {0x1A, 3, 1, "epi/e1a_03b0"},
      {0x1A, 3, 257, "epi/e1a_03b0"},  // only the letter's low 8 bits count
      {0, 123, 0, "epi/e0_123a0"},
      {-1, -2, 2, "epi/effffffffffffffff_-2c0"},
  };
  for (const auto& c : cases) {
    ScreenObject* o = engine->find_object(engine->create_event_picture(c.event, c.number, c.letter, 3));
    EXPECT_EQ(o->name, c.name);
    EXPECT_EQ(o->layer, 3);
    EXPECT_TRUE(o->screen_axes_zoom);
    EXPECT_EQ(o->scroll_weight, 1.0);
    // No stand picture: a plain object, which the mouth controls leave alone.
    EXPECT_FALSE(set_event_picture_mouth(*o, 0, 0, 0));
    EXPECT_FALSE(set_event_picture_lip_sync(*o, 0, true));
  }
  const ScreenObject* held = engine->find_object(1);
  ASSERT_TRUE(held->picture);
  EXPECT_EQ(held->src_w, 960);
  EXPECT_EQ(held->src_h, 4);
  // A missing picture must not become a screen-sized white rectangle over the scene.
  const ScreenObject* missing = engine->find_object(3);
  EXPECT_FALSE(missing->picture);
  EXPECT_EQ(missing->src_w * missing->src_h, 0.0);
}

Picture stand_picture() {
  auto image = std::make_shared<Image>();
  image->width = image->height = 64;
  image->pixels.assign(64 * 64 * 4, 128);
  return image;
}

// Regions of kind 3 in file order are open, half-open and closed; other kinds are dropped.
std::vector<ZbRecord> stand_regions() {
  return {
      {100, 200, 0, 0, 10, 6, 3},    // open
      {0, 0, 50, 50, 4, 4, 1},       // an eye: not a mouth
      {110, 210, 10, 0, 12, 8, 3},   // half-open
      {120, 220, 20, 0, 14, 10, 3},  // closed
  };
}

class TalkingPictureTest : public testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<ScreenObject> o = make_event_picture_ex(engine.get(), stand, stand_regions());
    o->picture = engine->picture("epi/e1a_03b0", 0);
    o->src_w = 960;
    o->src_h = 4;
    o->layer = 2;
    o->position.base.start({10.0, 20.0}, 0, 0);
    o->zoom.base.start({2.0, 3.0}, 0, 0);
    uid = engine->add_object(std::move(o));
    object = engine->find_object(uid);
  }

  // The region drawn now: 0 open, 1 half-open, 2 closed; -1 when no mouth is drawn.
  int mouth() const {
    DrawList list;
    object->emit(list);
    EXPECT_GE(list.size(), 1u);
    if (list.size() < 2) return -1;
    EXPECT_EQ(list[1].picture, stand);
    for (int r = 0; r < 3; ++r) {
      if (list[1].src_x == 10.0 * r) return r;
    }
    return -2;
  }

  test::TempDir dir;
  std::unique_ptr<Graphics> engine = test::open_engine(
      dir, {test::picture_file("epi/e1a_03b0", {{1, 2, 3, 255}}, 4, [](int, int) { return 0; })});
  Picture stand = stand_picture();
  std::int64_t uid = 0;
  ScreenObject* object = nullptr;
};

TEST_F(TalkingPictureTest, MouthRegionIsPlacedOnThePictureAndScaledWithIt) {
  DrawList list;
  object->emit(list);
  ASSERT_EQ(list.size(), 2u);
  DrawItem want = list[0];
  EXPECT_EQ(want.picture, object->picture);
  want.picture = stand;
  want.src_x = 20;
  want.src_y = 0;
  want.src_w = 14;
  want.src_h = 10;
  want.x = 10 + (7 + 120 - 480) * 2.0;
  want.y = 20 + (5 + 220 - 2) * 3.0;
  test::expect_same_item(list[1], want);  // the resting mouth is closed

  object->alpha.base.start({0.0}, 0, 0);
  list.clear();
  object->emit(list);
  EXPECT_TRUE(list.empty());
}

TEST_F(TalkingPictureTest, MouthChangeStepsEveryInterval) {
  ASSERT_TRUE(set_event_picture_mouth(*object, 4, 0, 5));  // open, a step every 5 frames
  // Closed (phase 2), half (phase 3) after the sixth tick, open (phase 0) after the twelfth.
  const int want[] = {2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0};
  for (int tick = 1; tick <= 14; ++tick) {
    engine->tick_all(1);
    EXPECT_EQ(mouth(), want[tick - 1]) << tick;
  }
  ASSERT_TRUE(set_event_picture_mouth(*object, 4, 2, 0));  // closed at once
  EXPECT_EQ(mouth(), 2);
  object->paused = true;
  set_event_picture_mouth(*object, 4, 0, 1);
  for (int tick = 0; tick < 5; ++tick) engine->tick_all(1);
  EXPECT_EQ(mouth(), 2);  // a paused picture keeps its mouth
}

TEST_F(TalkingPictureTest, VoiceLevelDrivesTheMouthAndItRestsWhenTheVoiceStops) {
  int level = 1;
  std::vector<int> asked;
  engine->lip_sync_hook = [&](int speaker) {
    asked.push_back(speaker);
    return level;
  };
  engine->tick_all(1);
  EXPECT_TRUE(asked.empty());  // no speaker yet
  ASSERT_TRUE(set_event_picture_lip_sync(*object, 7, true));
  const struct {
    int level, mouth;
  } steps[] = {{1, 1}, {5, 0}, {0, 2}, {2, 0}, {-1, 2}, {-1, 2}};
  for (const auto& s : steps) {
    level = s.level;
    engine->tick_all(1);
    EXPECT_EQ(mouth(), s.mouth) << s.level;
  }
  EXPECT_EQ(asked.back(), 7);
  const std::size_t calls = asked.size();
  set_event_picture_lip_sync(*object, 7, false);
  level = 0;
  engine->tick_all(1);
  EXPECT_EQ(asked.size(), calls);
  EXPECT_EQ(mouth(), 2);
}

TEST_F(TalkingPictureTest, CloneTalksApartAndTwoRegionsDrawNoMouth) {
  const std::int64_t copy = engine->clone_object(uid);
  set_event_picture_mouth(*engine->find_object(copy), 0, 0, 0);
  DrawList list;
  engine->find_object(copy)->emit(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].src_x, 0.0);  // the copy opened its mouth
  EXPECT_EQ(mouth(), 2);           // the original did not

  std::vector<ZbRecord> two = stand_regions();
  two.pop_back();
  std::unique_ptr<ScreenObject> mute = make_event_picture_ex(engine.get(), stand, two);
  mute->src_w = 960;
  DrawList one;
  mute->emit(one);
  EXPECT_EQ(one.size(), 1u);
}

}  // namespace
}  // namespace ksn
