// Natives that create and re-picture objects: sprites, stand pictures, backgrounds, font
// characters (their palette rule), event pictures and preloads; the effect objects (balloon, snow,
// clock creation); character pictures created, copied and re-pictured.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>

#include "graphics/event_picture_kind.hpp"
#include "graphics/object_kinds.hpp"
#include "support/graphics_natives_machine.hpp"

namespace ksn {
namespace {

using test::integer;
using test::nil;
using test::real;
using Machine = test::NativesMachine;

class PictureNatives : public testing::Test {
 protected:
  Machine m{test::NativesGame{}};

  Value sprite(std::int64_t index, std::int64_t layer) {
    return m.made("Sprite", 1, {integer(index), integer(0), integer(layer)});
  }
};

TEST_F(PictureNatives, SetPictureKeepsFadePositionAndLayer) {
  const Value s = sprite(5, 3);
  m.call(s, 9, {real(0.5), integer(0), integer(10), integer(0)});
  m.call(s, 10, {real(4), real(5), integer(0), integer(0), integer(0)});
  const std::int64_t uid = Machine::field(s, 0).as_integer();
  const std::int64_t sequence = m.object(s)->sequence;
  m.call(s, 4, {integer(6), integer(0)});
  const ScreenObject& o = *m.object(s);
  EXPECT_EQ(o.uid, uid);
  EXPECT_EQ(o.layer, 3);
  EXPECT_EQ(o.sequence, sequence);
  EXPECT_EQ(o.name, "6:0");
  EXPECT_EQ(o.picture, m.engine().system_picture(6, 0));
  EXPECT_DOUBLE_EQ(o.src_w, 32);
  EXPECT_DOUBLE_EQ(o.src_h, 16);
  EXPECT_DOUBLE_EQ(o.alpha.base.remaining, 10);
  EXPECT_EQ(o.position.base.current, (std::vector<double>{4, 5}));
  EXPECT_EQ(m.engine().objects.size(), 1u);  // the temporary object is gone
}

TEST_F(PictureNatives, SourceRectIsScaledOnlyForAPicture) {
  const Value with = sprite(5, 0), without = sprite(0, 0);
  for (const Value& s : {with, without}) m.call(s, 5, {integer(1), real(2.5), integer(3), integer(4)});
  EXPECT_DOUBLE_EQ(m.object(with)->src_y, 5);
  EXPECT_DOUBLE_EQ(m.object(with)->src_h, 8);
  EXPECT_DOUBLE_EQ(m.object(without)->src_y, 2.5);
  EXPECT_DOUBLE_EQ(m.object(without)->src_h, 4);
}

// Script numbers reach the system pictures only through their tables' bounds: an index outside
// the table or a chain of blankings far deeper than any table uses gives an object without a
// picture; a sub outside 0 to 255 reads as sub 0.
TEST_F(PictureNatives, ScriptIndicesOutsideTheTablesGiveNoPicture) {
  const Picture sub0 = m.engine().system_picture(5, 0);
  const std::tuple<std::int64_t, std::int64_t, Picture> cases[] = {
      {-1, 0, nullptr}, {337, 0, nullptr}, {std::numeric_limits<std::int64_t>::max(), 0, nullptr},
      {5, 9'000'000'000'000, nullptr}, {5, -1, sub0}, {5, 256, sub0}};
  for (const auto& [index, sub, picture] : cases) {
    const Value s = m.made("Sprite", 1, {integer(index), integer(sub), integer(0)});
    ASSERT_NE(m.object(s), nullptr);
    EXPECT_EQ(m.object(s)->picture, picture) << index << ":" << sub;
    m.call(s, 4, {integer(index), integer(sub)});
    EXPECT_EQ(m.object(s)->picture, picture) << index << ":" << sub;
  }
}

TEST_F(PictureNatives, AStandPictureIsDrawnBelowEveryOtherObjectOfItsLayer) {
  sprite(5, 2);
  const Value stand = m.made("StandExt", 0, {integer(7), integer(0), integer(2)});
  EXPECT_EQ(m.object(stand)->sequence, 0);
  EXPECT_EQ(m.object(stand)->layer, 2);
  EXPECT_EQ(m.object(stand)->name, "7:0");
}

TEST_F(PictureNatives, BackgroundsAndEventPicturesByNumbers) {
  const Value bg = m.made("BG_Picture", 1, {integer(1), integer(0), integer(0), integer(2)});
  EXPECT_EQ(m.object(bg)->name, "bg/001_00");
  EXPECT_EQ(m.object(bg)->layer, 2);
  m.call(bg, 5, {integer(1), integer(2), integer(3)});
  EXPECT_EQ(m.object(bg)->name, "bg/001_23");
  EXPECT_EQ(m.object(bg)->layer, 2);

  EXPECT_TRUE(m.call(m.make("BG_Picture"), 0, {integer(1), integer(0), integer(0)}).is(ValueKind::True));
  EXPECT_TRUE(m.call(m.make("BG_Picture"), 0, {integer(1), integer(0), integer(1)}).is(ValueKind::False));
  // Letter 1 is "b"; the event number is written in hexadecimal.
  const Value ep = m.make("EventPicture");
  EXPECT_TRUE(m.call(ep, 0, {integer(0x1F), integer(2), integer(1)}).is(ValueKind::True));
  EXPECT_TRUE(m.call(ep, 0, {integer(0x1F), integer(2), integer(0)}).is(ValueKind::False));
  m.call(ep, 1, {integer(0x1F), integer(2), integer(0x101), integer(5)});
  EXPECT_EQ(m.object(ep)->name, "epi/e1f_02b0");
  EXPECT_EQ(m.object(ep)->layer, 5);
  // Without a stand picture the event picture does not talk: its mouth natives read nothing.
  EXPECT_NO_THROW(m.call(ep, 2));
  EXPECT_NO_THROW(m.call(ep, 3));
}

// The letter of a preloaded event picture is the low byte of 97 plus argument 3, for any integer
// the script passes (the sanitizer sees the addition).
TEST_F(PictureNatives, AnEventPicturesLetterTakesAnyScriptInteger) {
  const Value ep = m.make("EventPicture");
  EXPECT_TRUE(m.call(ep, 0, {integer(0x1F), integer(2), integer(0x101)}).is(ValueKind::True));  // "b" again
  constexpr std::int64_t ends[] = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  for (const std::int64_t letter : ends) {
    EXPECT_TRUE(m.call(ep, 0, {integer(0x1F), integer(2), integer(letter)}).is(ValueKind::False)) << letter;
  }
  EXPECT_TRUE(m.engine().objects.empty());
}

// The glyph of a character is drawn in its style's palette (style 3 reads as 0), over an outline
// from palette 3 for styles below 3 and from palette 0 otherwise.
TEST_F(PictureNatives, FontCharactersFollowThePaletteRuleOfTheirStyle) {
  const std::int64_t ring = 0x8140, cross = 0x8141;
  struct Case {
    const char* cls;
    int font;
    std::int32_t style;
    int palette, outline;
  };
  const Case cases[] = {{"FontChar", 0, 1, 1, 3}, {"FontChar", 0, 3, 0, 0}, {"FontCharEx", 0, 2, 2, 3},
                        {"FontChar2", 1, 0, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " style " + std::to_string(c.style));
    const Value ch = m.made(c.cls, 0, {integer(ring), integer(c.style), integer(6), real(10), real(-20), real(2), real(3)});
    ScreenObject& o = *m.object(ch);
    EXPECT_EQ(o.layer, 6);
    EXPECT_EQ(o.position.base.current, (std::vector<double>{10, -20}));
    EXPECT_EQ(o.zoom.base.current, (std::vector<double>{2, 3}));
    EXPECT_EQ(o.name, "char 8140");
    // FontChar 6 sets the code of any character, FontChar2's included: it keeps its font.
    const Value setter = m.make("FontChar");
    Machine::field(setter, 0) = Machine::field(ch, 0);
    m.call(setter, 6, {integer(cross)});
    EXPECT_EQ(o.picture, m.engine().glyph_picture(c.font, c.palette, cross));
    EXPECT_EQ(o.name, "char 8141");
    DrawList items;
    o.emit(items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].picture, m.engine().glyph_picture(c.font, c.outline, cross));
  }
  EXPECT_NE(m.engine().glyph_picture(0, 1, cross), m.engine().glyph_picture(1, 1, cross));
}

TEST_F(PictureNatives, AFontCharacterReadsItsArgumentsFromTheLast) {
  EXPECT_THROW(m.made("FontChar", 0, {integer(0x8140), integer(0), integer(0), real(0), real(0), real(1)}),
               std::out_of_range);
  EXPECT_TRUE(m.engine().objects.empty());
}

TEST_F(PictureNatives, BalloonAltFrameFollowsTheFlagRule) {
  const std::pair<Value, int> cases[] = {{integer(0), 1}, {real(0.0), 2}, {nil, 1}, {integer(3), 2}};
  for (const auto& [flag, frame_sub] : cases) {
    const Value b = m.made("Balloon", 1, {flag, integer(7)});
    DrawList items;
    m.object(b)->emit(items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].picture, m.engine().system_picture(215, frame_sub));
    EXPECT_EQ(items[1].layer, 7);
  }
}

TEST_F(PictureNatives, SnowCutsItsCountsAndAlwaysStartsOnLayerThree) {
  const Value snow = m.made("SnowEffect", 0, {m.vm().make_string("not read"), real(4.9), integer(100), integer(100),
                                              integer(50), integer(100), real(1)});
  EXPECT_EQ(m.object(snow)->name, "snow x4");
  EXPECT_EQ(m.object(snow)->layer, 3);
  // Argument 3 of the angles is not read, but argument 4 must be there.
  EXPECT_NO_THROW(m.call(snow, 6, {real(10), real(20), m.vm().make_string("x"), integer(0)}));
  EXPECT_THROW(m.call(snow, 6, {real(10), real(20), integer(0)}), std::out_of_range);
  EXPECT_NO_THROW(m.call(snow, 3, {integer(-5), integer(30)}));
  EXPECT_NO_THROW(m.call(snow, 7, {real(1), real(2), real(3), nil, integer(0)}));
}

// What an object draws after a few ticks, one line per item, so that two objects driven the same
// way compare equal and any value that reached one of them alone shows.
std::string drawn_after_ticks(ScreenObject& object, int ticks) {
  for (int i = 0; i < ticks; ++i) object.tick(1);
  DrawList items;
  object.emit(items);
  std::string text;
  char line[320];
  for (const DrawItem& d : items) {
    std::snprintf(line, sizeof line, "%lld %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n",
                  static_cast<long long>(d.layer), d.x, d.y, d.zoom_x, d.zoom_y, d.rotation, d.alpha, d.light_r,
                  d.light_g, d.light_b, d.src_x, d.src_y, d.src_w, d.src_h);
    text += line;
  }
  return text;
}

// The natives' game with the pictures that snow flakes and cut-in windows draw.
test::NativesGame game_with_effect_pictures() {
  test::NativesGame game;
  game.sheet.pictures.push_back(
      test::patterned(245, 0, 4, 4, {{250, 250, 250, 255}}, [](std::uint32_t, std::uint32_t) { return 0; }));
  game.sheet.pictures.push_back(test::sheet_picture(321, 0, 16, 16));
  game.sheet.pictures.push_back(test::sheet_picture(322, 0, 16, 16));
  return game;
}

// The snow's setters hand their arguments to the engine in order: a twin driven through the
// engine directly draws the same flakes, and one left alone draws others.
TEST(EffectNatives, TheSnowSettersReachTheEngineInOrder) {
  Machine m{game_with_effect_pictures()};
  const auto snow = [&m] {
    return m.made("SnowEffect", 0, {nil, real(300), integer(400), integer(300), integer(100), integer(900), real(0.01)});
  };
  const Value scripted = snow(), twin = snow(), alone = snow();
  m.call(scripted, 3, {real(120), integer(10)});
  m.call(scripted, 6, {real(25), real(-10), nil, integer(20)});
  m.call(scripted, 7, {real(0.5), real(-1.5), real(0.25), nil, integer(30)});
  ASSERT_TRUE(set_snow_density(*m.object(twin), 120, 10));
  ASSERT_TRUE(set_snow_angles(*m.object(twin), 25, -10, 20));
  ASSERT_TRUE(set_snow_view(*m.object(twin), {0.5, -1.5, 0.25}, 30));
  const std::string expected = drawn_after_ticks(*m.object(twin), 60);
  EXPECT_NE(expected, "");
  EXPECT_EQ(drawn_after_ticks(*m.object(scripted), 60), expected);
  EXPECT_NE(drawn_after_ticks(*m.object(alone), 60), expected);
}

// The hour of clock_create and clock_set_time's hour and frames turn the hands as the engine's
// set_clock_time does.
TEST_F(PictureNatives, TheClocksHoursReachItsHands) {
  const Value made_at_five = m.make("ClockIcon");
  m.call(made_at_five, 1, {integer(5), integer(2)});
  const std::int64_t reference = m.engine().create_clock(2);
  m.engine().set_clock_time(reference, 5, 0);
  const std::string at_five = drawn_after_ticks(*m.engine().find_object(reference), 1);
  EXPECT_EQ(drawn_after_ticks(*m.object(made_at_five), 1), at_five);

  m.call(made_at_five, 3, {integer(9), integer(12)});
  m.engine().set_clock_time(reference, 9, 12);
  const std::string turning = drawn_after_ticks(*m.engine().find_object(reference), 6);
  EXPECT_NE(turning, at_five);
  EXPECT_EQ(drawn_after_ticks(*m.object(made_at_five), 6), turning);
}

TEST_F(PictureNatives, ALightBallAndANavigatorAreMadeOnTheirLayer) {
  const Value ball = m.made("LightBall", 1, {integer(6)});
  ASSERT_NE(m.object(ball), nullptr);
  EXPECT_EQ(m.object(ball)->layer, 6);
  const Value navi = m.made("NodeMapNaviBase", 1, {integer(9)});
  ASSERT_NE(m.object(navi), nullptr);
  EXPECT_EQ(m.object(navi)->layer, 9);
}

// The navigator's picture 194: 270 x 20 pixels of palette indices (x + 3y) % 240, in rows of 272.
test::NativesGame game_with_a_navigator() {
  test::NativesGame game;
  test::SheetPicture p = test::sheet_picture(194, 0, 270, 20);
  p.stride = 272;
  for (int i = 0; i < 256; ++i) {
    p.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                         static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(i)});
  }
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 272; ++x) p.indices.push_back(static_cast<char>(x < 270 ? (x + 3 * y) % 240 : 255));
  }
  game.sheet.pictures.push_back(p);
  return game;
}

// navi_paint_cell hands the engine the cell (argument 1) and the colour (argument 2) of the
// navigator that field 0 names: its picture after the next tick is the one the engine paints for
// the same cell and colour, not for the two the other way round; a value that is no Integer counts
// as 0, and a receiver whose field 0 is no uid paints nothing.
TEST(EffectNatives, ANavigatorCellIsPaintedWithItsCellAndColour) {
  Machine m{game_with_a_navigator()};
  const auto navi = [&m] { return m.made("NodeMapNaviBase", 1, {integer(4)}); };
  const auto uid = [](const Value& v) { return Machine::field(v, 0).as_integer(); };
  const Value scripted = navi(), twin = navi(), swapped = navi(), unpainted = navi();
  const Value defaulted = navi(), defaulted_twin = navi();
  ASSERT_NE(m.object(scripted), nullptr);
  ASSERT_TRUE(m.object(scripted)->picture);
  m.call(scripted, 2, {integer(66), integer(3)});
  m.engine().paint_navi_cell(uid(twin), 66, 3);
  m.engine().paint_navi_cell(uid(swapped), 3, 66);
  m.call(defaulted, 2, {real(66), integer(3)});
  m.engine().paint_navi_cell(uid(defaulted_twin), 0, 3);
  EXPECT_NO_THROW(m.call(m.make("NodeMapNaviBase"), 2, {integer(66), integer(3)}));
  m.engine().tick_all(1);
  const auto pixels = [&m](const Value& v) { return m.object(v)->picture->pixels; };
  EXPECT_EQ(pixels(scripted), pixels(twin));
  EXPECT_NE(pixels(scripted), pixels(swapped));
  EXPECT_NE(pixels(scripted), pixels(unpainted));
  EXPECT_EQ(pixels(defaulted), pixels(defaulted_twin));
  EXPECT_NE(pixels(defaulted), pixels(unpainted));
}

// A talking event picture of the engine's, over epi/e1f_02b0, whose stand picture holds the open,
// half-open and closed mouths as red, green and blue strips; the script object names it in field
// 0. The engine makes talking pictures only from stand pictures, which the archive's folders do
// not hold, so the object is put together here.
Value talking_event_picture(Machine& m) {
  auto stand = std::make_shared<Image>();
  stand->width = 30;
  stand->height = 8;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 30; ++x) {
      const std::uint8_t strip[3][4] = {{230, 20, 20, 128}, {20, 230, 20, 128}, {20, 20, 230, 128}};
      stand->pixels.insert(stand->pixels.end(), strip[x / 10], strip[x / 10] + 4);
    }
  }
  const std::vector<ZbRecord> regions = {
      {40, 2, 0, 0, 8, 6, 3}, {40, 2, 10, 0, 8, 6, 3}, {40, 2, 20, 0, 8, 6, 3}};
  std::unique_ptr<ScreenObject> o = make_event_picture_ex(&m.engine(), stand, regions);
  o->picture = m.engine().picture("epi/e1f_02b0", 0);
  o->src_w = 960;
  o->src_h = 4;
  o->layer = 2;
  const Value v = m.make("EventPicture");
  Machine::field(v, 0) = integer(m.engine().add_object(std::move(o)));
  return v;
}

// event_picture_set_mouth gives the talking picture its speaker (argument 1) and starts a mouth
// change of the type (argument 2) stepped every interval frames (argument 3); event_picture_set_lip_sync
// gives the speaker and whether the mouth follows that speaker's voice. Each draws what a twin
// given the same values through the engine draws, and not what the values in another order give.
TEST(EventPictureNatives, TheMouthNativesReachTheTalkingPictureInOrder) {
  Machine m{test::NativesGame{}};
  // Speaker 4's voice holds the mouth wide open; nobody else speaks.
  m.engine().lip_sync_hook = [](int speaker) { return speaker == 4 ? 2 : -1; };
  const auto talking = [&m] {
    const Value v = talking_event_picture(m);
    EXPECT_TRUE(is_talking_event_picture(*m.object(v)));
    return v;
  };
  {
    const Value scripted = talking(), twin = talking(), swapped = talking(), still = talking();
    m.call(scripted, 2, {integer(7), integer(0), real(3)});
    ASSERT_TRUE(set_event_picture_mouth(*m.object(twin), 7, 0, 3));
    ASSERT_TRUE(set_event_picture_mouth(*m.object(swapped), 0, 7, 3));
    // What each of 16 ticks draws: the steps of the change, and where it ends.
    const auto steps = [&m](const Value& v) {
      std::string text;
      for (int tick = 0; tick < 16; ++tick) text += drawn_after_ticks(*m.object(v), 1);
      return text;
    };
    const std::string expected = steps(twin);
    EXPECT_EQ(steps(scripted), expected);
    EXPECT_NE(steps(swapped), expected);
    EXPECT_NE(steps(still), expected);
  }
  {
    const Value listening = talking(), listening_twin = talking(), deaf = talking(), deaf_twin = talking();
    m.call(listening, 3, {integer(4), integer(1)});
    ASSERT_TRUE(set_event_picture_lip_sync(*m.object(listening_twin), 4, true));
    m.call(deaf, 3, {integer(4), integer(0)});
    ASSERT_TRUE(set_event_picture_lip_sync(*m.object(deaf_twin), 4, false));
    const std::string open = drawn_after_ticks(*m.object(listening_twin), 2);
    const std::string own = drawn_after_ticks(*m.object(deaf_twin), 2);
    EXPECT_NE(open, own);
    EXPECT_EQ(drawn_after_ticks(*m.object(listening), 2), open);
    EXPECT_EQ(drawn_after_ticks(*m.object(deaf), 2), own);
  }
}

TEST_F(PictureNatives, ClockCreationCopiesReplacesOrMakesAClock) {
  const Value clock = m.make("ClockIcon");
  m.call(clock, 1, {nil, nil});
  EXPECT_TRUE(Machine::field(clock, 0).is(ValueKind::Nil));  // both Nil: nothing

  m.call(clock, 1, {nil, integer(3)});  // a new clock on layer 3, no hour
  const std::int64_t first = Machine::field(clock, 0).as_integer();
  ASSERT_NE(m.object(clock), nullptr);
  EXPECT_TRUE(is_clock_object(*m.object(clock)));
  EXPECT_EQ(m.object(clock)->layer, 3);

  m.call(clock, 1, {integer(first), nil});  // a live uid: a copy, the old clock stays
  const std::int64_t copy = Machine::field(clock, 0).as_integer();
  EXPECT_NE(copy, first);
  EXPECT_NE(m.engine().find_object(first), nullptr);
  EXPECT_TRUE(is_clock_object(*m.object(clock)));

  m.call(clock, 1, {integer(5000), nil});  // no object 5000: hour 5 on a new clock on layer 0
  EXPECT_EQ(m.engine().find_object(copy), nullptr);
  EXPECT_EQ(m.object(clock)->layer, 0);
  EXPECT_DOUBLE_EQ(m.object(clock)->spin.rotation(), 0);  // the clock turns its own hands

  // clock_set_time reaches it through field 0; other kinds ignore it.
  EXPECT_NO_THROW(m.call(clock, 3, {integer(2), integer(0)}));
  EXPECT_NO_THROW(m.call(m.made("Sprite", 1, {integer(5), integer(0), integer(0)}), 3));
}

// The six frame values reach the engine in order: a twin given them through the engine draws the
// same, one left alone draws otherwise.
TEST(EffectNatives, TheCutInFrameValuesReachTheEngineInOrder) {
  Machine m{game_with_effect_pictures()};
  const Value scripted = m.made("CutInWindow", 0, {integer(4)});
  const Value twin = m.made("CutInWindow", 0, {integer(4)});
  const Value alone = m.made("CutInWindow", 0, {integer(4)});
  m.call(scripted, 1, {real(1), real(0.5), real(0.25), real(0), real(0.1), real(0.2)});
  ASSERT_TRUE(Graphics::set_cut_in_frame(*m.object(twin), {1, 0.5, 0.25, 0, 0.1, 0.2}));
  const std::string expected = drawn_after_ticks(*m.object(twin), 1);
  EXPECT_EQ(drawn_after_ticks(*m.object(scripted), 1), expected);
  EXPECT_NE(drawn_after_ticks(*m.object(alone), 1), expected);
}

TEST_F(PictureNatives, CutInFrameValuesOnlyOnACutInWindow) {
  const Value window = m.made("CutInWindow", 0, {integer(4)});
  EXPECT_NO_THROW(m.call(window, 1, {real(1), real(0.5), real(0.25), real(0), real(0.1), real(0.2)}));
  EXPECT_THROW(m.call(window, 1, {real(1)}), std::out_of_range);
  const Value s = sprite(5, 0);
  const Value as_window = m.make("CutInWindow");
  Machine::field(as_window, 0) = Machine::field(s, 0);
  EXPECT_NO_THROW(m.call(as_window, 1));
}

class ActorNatives : public PictureNatives {
 protected:
  Value actor(std::int64_t character, double anchor_x = 0, double anchor_y = 0) {
    const Value a = m.make("ActorPicture");
    Machine::field(a, 5) = real(anchor_x);
    Machine::field(a, 6) = integer(static_cast<std::int64_t>(anchor_y));
    m.call(a, 1, {integer(character), integer(0), integer(0), integer(4), nil});
    return a;
  }
  ActorObject& of(const Value& a) { return *as_actor(m.object(a)); }
};

TEST_F(ActorNatives, ACharacterIsCreatedCopiedAndRepictured) {
  EXPECT_TRUE(m.call(m.make("ActorPicture"), 0, {integer(2), integer(0), integer(0)}).is(ValueKind::True));
  EXPECT_TRUE(m.call(m.make("ActorPicture"), 0, {integer(9), integer(0), integer(0)}).is(ValueKind::False));

  const Value a = actor(2, 10, -20);
  ASSERT_NE(as_actor(m.object(a)), nullptr);
  EXPECT_EQ(of(a).body_name, "body/ab");
  EXPECT_DOUBLE_EQ(of(a).anchor_x, 10);
  EXPECT_DOUBLE_EQ(of(a).anchor_y, -20);
  EXPECT_EQ(of(a).layer, 4);
  ASSERT_TRUE(of(a).picture);

  const Value copy = m.make("ActorPicture");
  m.call(copy, 1, {nil, nil, nil, nil, Machine::field(a, 0)});
  ASSERT_NE(as_actor(m.object(copy)), nullptr);
  EXPECT_NE(m.object(copy), m.object(a));
  EXPECT_EQ(of(copy).body_name, "body/ab");
  // True copies uid 0, which no object has.
  m.call(copy, 1, {nil, nil, nil, nil, make_bool(true)});
  EXPECT_EQ(Machine::field(copy, 0).as_integer(), 0);

  const Picture before = of(a).picture;
  Machine::field(a, 5) = real(-30);
  m.call(a, 4, {integer(3), integer(0), integer(0)});
  EXPECT_EQ(of(a).body_name, "body/ef");
  EXPECT_DOUBLE_EQ(of(a).anchor_x, -30);
  EXPECT_NE(of(a).picture, before);

  // A receiver without the anchor fields fails before anything is made.
  const Value short_one = m.make("ActorPicture");
  short_one.as<ObjObj>()->ivars.resize(6);
  const std::size_t count = m.engine().objects.size();
  EXPECT_THROW(m.call(short_one, 1, {integer(2), integer(0), integer(0), integer(4), nil}), std::out_of_range);
  EXPECT_EQ(m.engine().objects.size(), count);
}

TEST_F(ActorNatives, BodySetsAreTheSameForExtraStructAndGalleryPictures) {
  for (const char* cls : {"ExtraPicture", "StructPicture", "GalleryPicture"}) {
    const Value e = m.made(cls, cls == std::string("StructPicture") ? 0 : 1,
                           {integer(1), integer(2), integer(0x103), integer(5), integer(0)});
    ASSERT_NE(as_actor(m.object(e)), nullptr) << cls;
    EXPECT_EQ(of(e).body_name, "body/xs_Cd") << cls;
    EXPECT_EQ(of(e).layer, 5) << cls;
  }
  const Value e = m.made("ExtraPicture", 1, {integer(0), integer(0), integer(0), integer(5), integer(0)});
  m.call(e, 4, {integer(1), integer(1), integer(1)});
  EXPECT_EQ(of(e).body_name, "body/xs_Bb");
}

TEST_F(ActorNatives, ExpressionBlinkMouthAndLipSync) {
  const Value a = actor(2);
  m.call(a, 10, {integer(0), integer(3)});  // eyes kept, mouth expression 2
  EXPECT_EQ(of(a).eye_expression, 0);
  EXPECT_EQ(of(a).mouth_expression, 2);
  m.call(a, 10, {integer(2), real(5)});
  EXPECT_EQ(of(a).eye_expression, 1);
  EXPECT_EQ(of(a).mouth_expression, 2);

  const auto [phase, steps] = plan_phase_change(2, of(a).eye_phase, true, of(a).blink_steps);
  m.call(a, 15, {integer(2), integer(0)});  // at once
  EXPECT_EQ(of(a).eye_phase, ((phase + steps) % 4 + 4) % 4);
  EXPECT_EQ(of(a).blink_steps, 0);
  m.call(a, 15, {integer(0), real(-1.0)});  // open at once
  EXPECT_EQ(of(a).eye_phase, 0);
  m.call(a, 15, {integer(9), integer(4)});  // a whole blink, stepped by the tick
  EXPECT_EQ(of(a).eye_phase, 0);
  EXPECT_EQ(of(a).blink_steps, 4);
  EXPECT_DOUBLE_EQ(of(a).eye_interval, 4);

  m.call(a, 16, {integer(0), integer(0)});
  EXPECT_EQ(of(a).mouth_phase, 0);
  of(a).lip_level = 1;
  m.call(a, 17, {make_bool(false)});
  EXPECT_FALSE(of(a).lip_sync);
  EXPECT_EQ(of(a).lip_level, -1);
  m.call(a, 17, {real(0.0)});
  EXPECT_TRUE(of(a).lip_sync);
}

// Expressions are 32-bit indices: an argument is taken modulo 2^32 before 1 is subtracted, so the
// ends of the 64-bit range give indices like any other value.
TEST_F(ActorNatives, ExpressionsTakeAnyScriptInteger) {
  const Value a = actor(2);
  struct Case {
    std::int64_t argument;
    std::int32_t index;
  };
  const Case cases[] = {{std::numeric_limits<std::int64_t>::min(), -1},
                        {std::numeric_limits<std::int64_t>::max(), -2},
                        {0x1'0000'0003, 2},
                        {-1, -2}};
  for (const Case& c : cases) {
    m.call(a, 10, {integer(c.argument), integer(c.argument)});
    EXPECT_EQ(of(a).eye_expression, c.index) << c.argument;
    EXPECT_EQ(of(a).mouth_expression, c.index) << c.argument;
  }
}

// The face point lands in fields 9 (x) and 10 (y), moved with the actor.
TEST_F(ActorNatives, TheFacePointIsStoredInFieldsNineAndTen) {
  const Value a = actor(2, 10, -20);
  m.call(a, 8, {real(30), real(-12), integer(0), integer(0), integer(0)});
  const std::array<double, 2> point = of(a).face_point();
  EXPECT_NE(point[0], point[1]);
  m.call(a, 22);
  EXPECT_DOUBLE_EQ(Machine::field(a, 9).as_float(), point[0]);
  EXPECT_DOUBLE_EQ(Machine::field(a, 10).as_float(), point[1]);
}

TEST_F(ActorNatives, OverlaysEaseAndReportTheirFramesAsFloats) {
  const Value a = actor(2);
  m.call(a, 11, {real(1), integer(0)});
  EXPECT_DOUBLE_EQ(of(a).overlay_a_level, 1);
  m.call(a, 11, {real(0), integer(10)});
  EXPECT_DOUBLE_EQ(of(a).overlay_a_rate, -1.0 / 100);
  m.call(a, 12);
  EXPECT_TRUE(Machine::field(a, 8).is(ValueKind::Float));
  EXPECT_DOUBLE_EQ(Machine::field(a, 8).as_float(), 10);

  m.call(a, 13, {integer(1), integer(0)});
  EXPECT_DOUBLE_EQ(of(a).overlay_b_level, 1);
  m.call(a, 13, {integer(1), integer(10)});  // fully shown, yet it starts again from nothing
  EXPECT_DOUBLE_EQ(of(a).overlay_b_level, 0);
  EXPECT_DOUBLE_EQ(of(a).overlay_b_slide, 32);
  EXPECT_DOUBLE_EQ(of(a).overlay_b_slide_rate, 32.0 / 100);
  EXPECT_DOUBLE_EQ(of(a).overlay_b_rate, 1.0 / 100);
  m.call(a, 14);
  EXPECT_DOUBLE_EQ(Machine::field(a, 7).as_float(), 10);

  // A duration that is no finite number lands at once instead of computing a NaN level.
  m.call(a, 11, {real(0.5), real(std::numeric_limits<double>::infinity())});
  EXPECT_DOUBLE_EQ(of(a).overlay_a_level, 0.5);
  m.call(a, 13, {integer(0), real(std::nan(""))});
  EXPECT_DOUBLE_EQ(of(a).overlay_b_level, 0);
  of(a).tick(1);
  EXPECT_DOUBLE_EQ(of(a).overlay_a_level, 0.5);

  m.call(a, 22);
  EXPECT_TRUE(Machine::field(a, 9).is(ValueKind::Float));
  EXPECT_TRUE(Machine::field(a, 10).is(ValueKind::Float));
  m.call(a, 25, {integer(77)});
  EXPECT_EQ(of(a).hide_under, 77);
}

}  // namespace
}  // namespace ksn
