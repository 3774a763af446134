// The natives that many classes share: argument orders of the eased changes, wobbles, spin and
// layer, the part argument, pausing, finishing, frames left, copies, deletes, and the receiver
// conventions (a uid of Nil reads no arguments; short stacks and short receivers fail).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "support/graphics_natives_machine.hpp"

namespace ksn {
namespace {

using test::integer;
using test::nil;
using test::real;

// GoogleTest constructs the fixture anew for each test, so the tests share no engine, uids or
// sequence numbers, and one that counts the engine's objects can start from none.
class ObjectNatives : public testing::Test {
 protected:
  test::NativesMachine m{test::NativesGame{}};

  // Returns the script object, not the screen object: m.object() finds the latter through the uid
  // that primitive 1 left in field 0. The picture is 5 with sub 0, and the layer comes last.
  Value sprite(std::int64_t layer = 4) { return m.made("Sprite", 1, {integer(5), integer(0), integer(layer)}); }
};

// t is the track number of the case tables and must be 0 to 3: alpha, light, position, zoom. The
// reference points into the object, so it must not be used after the object is deleted.
Track& track_of(ScreenObject& o, int t) {
  Track* tracks[4] = {&o.alpha, &o.light, &o.position, &o.zoom};
  return *tracks[t];
}

// The tween that a reference start of the same values, easing and frames gives, compared field by
// field: argument order mistakes show up as a wrong target, easing or duration.
void expect_started(const Tween& got, std::vector<double> from, const std::vector<double>& values, int easing,
                    double frames) {
  // The reference has to begin at the values the tested tween had before the call. The vectors are
  // then compared exactly, without a tolerance, which works because both sides get identical
  // inputs.
  Tween want(std::move(from));
  want.start(values, easing, frames);
  EXPECT_EQ(got.target, want.target);
  EXPECT_EQ(got.current, want.current);
  EXPECT_EQ(got.velocity, want.velocity);
  EXPECT_EQ(got.acceleration, want.acceleration);
  EXPECT_DOUBLE_EQ(got.remaining, want.remaining);
}

// One call and the tween it should start. values holds one number per component of the track: one
// for alpha, three for light, two for position and zoom.
struct TweenCase {
  const char* cls;
  std::int32_t number;
  int track;
  int part;  // which tween of the track: 0 base, 1 amplitude, 2 rate
  std::vector<double> values;
  std::vector<Value> extra;  // arguments after easing and frames
};

// Each row becomes a call of values, easing, 12 frames and the extra arguments. The third row
// calls p10(3.0, -4.0, easing, 12, 1) and then looks at the amplitude of the position track,
// because its part is 1.
TEST_F(ObjectNatives, TweensReadValuesEasingFramesAndPart) {
  const TweenCase cases[] = {
      {"Sprite", 8, 1, 0, {0.5, 0.25, 2}, {integer(0)}},
      {"Sprite", 9, 0, 0, {0.5}, {integer(0)}},
      {"Sprite", 10, 2, 1, {3, -4}, {integer(1)}},
      {"Sprite", 11, 3, 2, {2, 3}, {integer(2)}},
      {"BG_Picture", 9, 2, 0, {3, -4}, {integer(2)}},  // no part: the fifth argument is not read
      {"FontChar", 10, 1, 0, {0.1, 0.2, 0.3}, {}},
      {"ExtraPicture", 6, 1, 1, {0.1, 0.2, 0.3}, {integer(1)}},
      {"ActorPicture", 9, 3, 0, {1.5, 0.5}, {}},
      {"SnowEffect", 5, 0, 0, {0.25}, {}},
  };
  for (const TweenCase& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.number));
    for (int easing : {1, 2, 0}) {
      // A new sprite for each easing, so that no tween is still running from the round before and
      // the start values are those of an untouched object.
      const Value self = m.made("Sprite", 1, {integer(5), integer(0), integer(4)});
      // Any class's receiver reaches the object through field 0 alone.
      const Value other = m.make(c.cls);
      // Both script objects now name one screen object, so the call on other can be checked
      // through self.
      test::NativesMachine::field(other, 0) = test::NativesMachine::field(self, 0);
      std::vector<Value> args;
      for (double v : c.values) args.push_back(real(v));
      args.push_back(integer(easing));
      args.push_back(integer(12));
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const Value answer = m.call(other, c.number, args);
      EXPECT_TRUE(same_value(answer, other));
      Track& track = track_of(*m.object(self), c.track);
      const Tween& got = c.part == 0 ? track.base : c.part == 1 ? track.amplitude : track.rate;
      // Takes the start values from a default ScreenObject. The Track must be copied: the
      // temporary object dies at the end of this statement, and a reference into it would dangle.
      const Track fresh = track_of(*std::make_unique<ScreenObject>(), c.track);
      const Tween& before = c.part == 0 ? fresh.base : c.part == 1 ? fresh.amplitude : fresh.rate;
      expect_started(got, before.current, c.values, easing, 12);
    }
  }
}

// The Float 1.0 is refused although it equals a valid part, so the kind of the value counts as
// well as its size.
TEST_F(ObjectNatives, APartOutsideZeroToTwoStartsNothing) {
  for (const Value& part : {integer(3), integer(-1), real(1.0), nil}) {
    const Value s = sprite();
    // Zero frames would set the values at once, so a part wrongly taken as 0 or 1 would show as
    // {3, 4} in the base or the amplitude without a tick.
    EXPECT_TRUE(same_value(m.call(s, 10, {real(3), real(4), integer(0), integer(0), part}), s));
    EXPECT_EQ(m.object(s)->position.base.current, (std::vector<double>{0, 0}));
    EXPECT_EQ(m.object(s)->position.amplitude.current, (std::vector<double>{0, 0}));
  }
}

TEST_F(ObjectNatives, FramesOfZeroSetAtOnceAndLeaveNothingToRun) {
  const Value s = sprite();
  m.call(s, 10, {real(3), real(4), integer(1), integer(0), integer(0)});
  m.call(s, 9, {real(0.5), integer(1), integer(7), integer(0)});
  // Primitive 7 writes the frames left into fields 1 to 4 as they stand at this moment, so it has
  // to come after the starts. The position was set with 0 frames and reports 0, while alpha still
  // has its 7.
  m.call(s, 7);
  EXPECT_EQ(m.object(s)->position.base.current, (std::vector<double>{3, 4}));
  EXPECT_EQ(test::NativesMachine::field(s, 1).as_integer(), 7);  // alpha
  EXPECT_EQ(test::NativesMachine::field(s, 2).as_integer(), 0);  // light
  EXPECT_EQ(test::NativesMachine::field(s, 3).as_integer(), 0);  // position
  EXPECT_EQ(test::NativesMachine::field(s, 4).as_integer(), 0);  // zoom
}

// rates are the arguments passed and rate_tween is the target expected in the track. They differ
// for light, where a single rate fills three components.
struct WobbleCase {
  std::int32_t number;
  int track;
  std::vector<double> amplitudes, rates, rate_tween;
};

TEST_F(ObjectNatives, WobblesReadAmplitudesRatesTheirEasingsAndFrames) {
  const WobbleCase cases[] = {
      {13, 0, {0.5}, {2}, {2}},
      {14, 1, {0.1, 0.2, 0.3}, {4}, {4, 4, 4}},  // one rate for all three colours
      {15, 2, {1, 2}, {3, 5}, {3, 5}},
      {16, 3, {0.25, 0.5}, {6, 7}, {6, 7}},
  };
  // The arguments run amplitudes, their easing, rates, their easing, frames; primitive 14 gets
  // 0.1, 0.2, 0.3, 1, 4, 2, 20. The two easings differ so that swapping them would show.
  for (const WobbleCase& c : cases) {
    SCOPED_TRACE(c.number);
    const Value s = sprite();
    std::vector<Value> args;
    for (double v : c.amplitudes) args.push_back(real(v));
    args.push_back(integer(1));
    for (double v : c.rates) args.push_back(real(v));
    args.push_back(integer(2));
    args.push_back(integer(20));
    m.call(s, c.number, args);
    const Track& track = track_of(*m.object(s), c.track);
    expect_started(track.amplitude, std::vector<double>(c.amplitudes.size(), 0.0), c.amplitudes, 1, 20);
    // The start vector is sized by the amplitudes, not the rates, because the rate tween has one
    // component per component of the track even when one rate was passed.
    expect_started(track.rate, std::vector<double>(c.amplitudes.size(), 0.0), c.rate_tween, 2, 20);
  }
}

TEST_F(ObjectNatives, SpinTakesValueEasingFramesAndAnIntegerMode) {
  const Value s = sprite();
  // Mode 0 sets the rotation itself, and with 0 frames it does so at once.
  m.call(s, 12, {real(0.5), integer(0), integer(0), integer(0)});
  EXPECT_DOUBLE_EQ(m.object(s)->spin.rotation(), 0.5);
  // Mode 1 eases the turning speed from 0 to 3 over 10 frames. No tick follows, so the rotation is
  // still 0.5 when the loop below checks it.
  m.call(s, 12, {real(3), integer(1), integer(10), integer(1)});
  expect_started(m.object(s)->spin.speed, {0.0}, {3}, 1, 10);
  // A mode that is not an Integer, or an unknown one, changes nothing.
  for (const Value& mode : {nil, integer(2), real(0.0)}) {
    // The value 9 with 0 frames would replace the 0.5 at once if one of these modes were taken as
    // 0. The Float 0.0 shows that the mode is not converted.
    m.call(s, 12, {real(9), integer(0), integer(0), mode});
    EXPECT_DOUBLE_EQ(m.object(s)->spin.rotation(), 0.5);
  }
  // The same body under its other numbers.
  const Value bg = m.made("BG_Picture", 1, {integer(1), integer(0), integer(0), integer(2)});
  m.call(bg, 14, {real(-1), integer(0), integer(0), integer(0)});
  EXPECT_DOUBLE_EQ(m.object(bg)->spin.rotation(), -1);
}

TEST_F(ObjectNatives, ALayerChangeDrawsTheObjectAfterEveryOtherOfThatLayer) {
  const Value a = sprite(1), b = sprite(1), c = sprite(2);
  // The last call decides: c and then a are given layer 2, so a ends behind c in sequence although
  // it moved there first. b has not been touched yet and stays lowest.
  m.call(a, 6, {integer(2)});
  m.call(c, 6, {integer(2)});
  m.call(a, 6, {integer(2)});
  EXPECT_EQ(m.object(a)->layer, 2);
  EXPECT_GT(m.object(a)->sequence, m.object(c)->sequence);
  EXPECT_GT(m.object(c)->sequence, m.object(b)->sequence);
  m.call(b, 6, {real(5.0)});  // not an Integer: layer 0
  EXPECT_EQ(m.object(b)->layer, 0);
}

TEST_F(ObjectNatives, PausedFlagCountsNumbersByBeingNonZero) {
  // 0.5 must count as true, so a number may not be cut to an integer before the test. NaN is true
  // because it compares unequal to zero, and -0.0 is false because it compares equal.
  const std::pair<Value, bool> cases[] = {
      {nil, false},       {make_bool(false), false}, {integer(0), false}, {integer(2), true},
      {real(0.0), false}, {real(-0.0), false},       {real(0.5), true},   {real(std::nan("")), true},
      {make_bool(true), true}, {m.vm().make_string("x"), true},
  };
  const Value s = sprite();
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    m.call(s, 18, {cases[k].first});
    EXPECT_EQ(m.object(s)->paused, cases[k].second) << "case " << k;
  }
}

// The alpha tween and the position wobble get 30 frames each, and no tick runs before primitive
// 17, so target values found afterwards can come from the finishing alone.
TEST_F(ObjectNatives, FinishingJumpsEveryTweenToItsTargetButLeavesTheSpin) {
  const Value s = sprite();
  m.call(s, 9, {real(0.25), integer(0), integer(30), integer(0)});
  m.call(s, 15, {real(1), real(2), integer(0), real(3), real(4), integer(0), integer(30)});
  m.call(s, 12, {real(2), integer(0), integer(0), integer(1)});  // turning at speed 2
  m.call(s, 17);
  ScreenObject& o = *m.object(s);
  EXPECT_EQ(o.alpha.base.current, (std::vector<double>{0.25}));
  EXPECT_EQ(o.position.amplitude.current, (std::vector<double>{1, 2}));
  EXPECT_EQ(o.position.rate.current, (std::vector<double>{3, 4}));
  EXPECT_DOUBLE_EQ(o.alpha.base.remaining, 0);
  // The speed shows in the rotation after a tick. Had finishing stopped the spin, the rotation
  // would still be 0 here.
  o.tick(1);
  EXPECT_NE(o.spin.rotation(), 0);
}

// Field 0 is Nil here, so there are no tweens to read. The numbers 2.5 and 9 stay as they are,
// while the string in field 2 and the Nil in field 4 become integers.
TEST_F(ObjectNatives, FramesLeftWithoutAnObjectZeroesOnlyWhatIsNoNumber) {
  const Value s = m.make("Sprite");
  test::NativesMachine::field(s, 1) = real(2.5);
  test::NativesMachine::field(s, 2) = m.vm().make_string("x");
  test::NativesMachine::field(s, 3) = integer(9);
  m.call(s, 7);
  EXPECT_DOUBLE_EQ(test::NativesMachine::field(s, 1).as_float(), 2.5);
  EXPECT_EQ(test::NativesMachine::field(s, 2).as_integer(), 0);
  EXPECT_EQ(test::NativesMachine::field(s, 3).as_integer(), 9);
  EXPECT_TRUE(test::NativesMachine::field(s, 4).is(ValueKind::Integer));
  // Frames are cut towards zero.
  const Value t = sprite();
  // Zoom is the fourth track and reports in field 4. 8.75 frames give 8, where rounding to the
  // nearest would give 9.
  m.call(t, 11, {real(2), real(2), integer(0), real(8.75), integer(0)});
  m.call(t, 7);
  EXPECT_EQ(test::NativesMachine::field(t, 4).as_integer(), 8);
}

TEST_F(ObjectNatives, ZoomIsAFloatAndOneWithoutAnObject) {
  const Value actor = m.make("ActorPicture");
  const Value zoom = m.call(actor, 23);
  // ASSERT rather than EXPECT, so that the test stops before as_float reads a value of another
  // kind.
  ASSERT_TRUE(zoom.is(ValueKind::Float));
  EXPECT_DOUBLE_EQ(zoom.as_float(), 1.0);
  const Value a = m.made("ActorPicture", 1, {integer(2), integer(0), integer(0), integer(3), nil});
  // The two zoom components differ on purpose: the answer 1.5 shows that primitive 23 reports the
  // first, not the second.
  m.call(a, 9, {real(1.5), real(2), integer(0), integer(0)});
  EXPECT_DOUBLE_EQ(m.call(a, 23).as_float(), 1.5);
}

TEST_F(ObjectNatives, CopyAndDeleteMoveTheUidOfFieldZero) {
  const Value a = sprite();
  // Moves a to {7, 8} at once, so that the copy can be told from b's own sprite at {0, 0}.
  m.call(a, 10, {real(7), real(8), integer(0), integer(0), integer(0)});
  const Value b = sprite();
  const std::int64_t old_b = test::NativesMachine::field(b, 0).as_integer();
  m.call(b, 2, {test::NativesMachine::field(a, 0)});
  EXPECT_EQ(m.object(b)->position.base.current, (std::vector<double>{7, 8}));
  EXPECT_NE(m.object(b), m.object(a));
  EXPECT_NE(m.engine().find_object(old_b), nullptr);  // the old object stays
  // No object has uid 999. The failed copy still overwrites field 0, with 0, so b no longer names
  // the copy it held.
  m.call(b, 2, {integer(999)});
  EXPECT_EQ(test::NativesMachine::field(b, 0).as_integer(), 0);

  // The uid is saved first because the delete sets field 0 to 0, after which the engine could not
  // be asked about the old object.
  const std::int64_t uid = test::NativesMachine::field(a, 0).as_integer();
  m.call(a, 3);
  EXPECT_EQ(m.engine().find_object(uid), nullptr);
  EXPECT_EQ(test::NativesMachine::field(a, 0).as_integer(), 0);
  const Value none = m.make("Sprite");
  m.call(none, 3);
  EXPECT_TRUE(test::NativesMachine::field(none, 0).is(ValueKind::Integer));
}

// As the creation natives do, a copy checks the receiver's field 0 before it makes anything.
TEST_F(ObjectNatives, ACopyIntoAReceiverWithoutFieldsMakesNothing) {
  const Value a = sprite();
  const Value short_one = m.make("Sprite");
  short_one.as<ObjObj>()->ivars.clear();
  // The source uid is a live one, so the failure comes from the receiver's missing field 0. The
  // count of 1 below is a itself; a copy made before the check would raise it to 2.
  EXPECT_THROW(m.call(short_one, 2, {test::NativesMachine::field(a, 0)}), std::out_of_range);
  EXPECT_EQ(m.engine().objects.size(), 1u);
}

TEST_F(ObjectNatives, ClearingRemovesEveryObjectAndKeepsTheCounters) {
  sprite();
  sprite();
  // Read after both sprites are made and before the clearing, so that the comparison covers the
  // clearing alone. The R7Q_Script receiver is a script object and adds nothing to the engine.
  const std::int64_t next = m.engine().next_uid, sequence = m.engine().sequence;
  m.call(m.make("R7Q_Script"), 0);
  EXPECT_TRUE(m.engine().objects.empty());
  EXPECT_EQ(m.engine().next_uid, next);
  EXPECT_EQ(m.engine().sequence, sequence);
}

TEST_F(ObjectNatives, TrueAnswersChangeNothing) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"Sprite", 0}, {"Balloon", 0}, {"LightBall", 0}, {"NodeMapNaviBase", 0}, {"ClockIcon", 0}};
  for (const auto& [cls, number] : cases) {
    EXPECT_TRUE(m.call(m.make(cls), number).is(ValueKind::True)) << cls;
  }
  EXPECT_TRUE(m.engine().objects.empty());
  const Value icon = m.make("NodeMapIcon");
  // Unlike the calls above, this one answers with its receiver instead of True.
  EXPECT_TRUE(same_value(m.call(icon, 7, {integer(1)}), icon));
}

// Without an object the natives that act on it return at once: called with no arguments at all,
// none of them may read one.
TEST_F(ObjectNatives, AReceiverWithoutAnObjectReadsNoArguments) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"Sprite", 4},        {"Sprite", 5},        {"Sprite", 6},        {"Sprite", 8},         {"Sprite", 10},
      {"Sprite", 12},       {"Sprite", 13},       {"Sprite", 14},       {"Sprite", 18},        {"FontChar", 6},
      {"BG_Picture", 5},    {"ActorPicture", 4},  {"ActorPicture", 10}, {"ActorPicture", 11},  {"ActorPicture", 13},
      {"ActorPicture", 15}, {"ActorPicture", 16}, {"ActorPicture", 17}, {"ActorPicture", 25},  {"ExtraPicture", 4},
      {"CutInWindow", 1},   {"SnowEffect", 3},    {"SnowEffect", 6},    {"SnowEffect", 7},     {"EventPicture", 2},
      {"EventPicture", 3},  {"NodeMapIcon", 2},   {"NodeMapIcon", 3},   {"NodeMapIcon", 5},
  };
  for (const auto& [cls, number] : cases) {
    // Two ways of having no object: a Nil uid, and an Integer that the empty engine cannot find.
    // Reading an argument in either case would throw, since none are passed.
    for (const Value& uid : {nil, integer(12345)}) {
      const Value self = m.make(cls);
      test::NativesMachine::field(self, 0) = uid;
      Value answer;
      EXPECT_NO_THROW(answer = m.call(self, number)) << cls << " " << number;
      EXPECT_TRUE(same_value(answer, self)) << cls << " " << number;
    }
  }
  EXPECT_TRUE(m.engine().objects.empty());
}

// The text of a failed index is the same on both targets.
TEST_F(ObjectNatives, ReadingPastTheArgumentsOrTheFieldsFails) {
  // This sprite has an object, so primitive 10 does read its arguments. It takes two values,
  // easing, frames and part, and finds just the two values.
  const Value s = sprite();
  EXPECT_THAT([&] { m.call(s, 10, {real(1), real(2)}); },
              testing::ThrowsMessage<std::out_of_range>(testing::StrEq("invalid vector subscript")));
  const Value short_one = sprite();
  // Fields 0 to 2 remain, so the uid still leads to the object, but primitive 7 also writes fields
  // 3 and 4, which are gone.
  short_one.as<ObjObj>()->ivars.resize(3);
  EXPECT_THAT([&] { m.call(short_one, 7); },
              testing::ThrowsMessage<std::out_of_range>(testing::StrEq("invalid vector subscript")));
}

// Builds its own machine instead of using the fixture, because the startup class has to be in the
// image before the VM loads it. The script passes p1 an index and a sub but no layer.
TEST(ObjectNativesRun, AFailedNativeEndsTheRunWithTheThreadsName) {
  test::NativesGame game;
  game.scripts = R"(
class SystemStartup : Object
method run
  push_const @Sprite
  send new/0
  push_int 5
  push_int 0
  send p1/2
  ret
)";
  test::NativesMachine m{game};
  // run() hands the error back as text instead of throwing. The empty engine below shows that the
  // missing layer was noticed before a sprite was added.
  EXPECT_THAT(m.vm().run(), testing::StartsWith("interpreter error in thread main: invalid vector subscript"));
  EXPECT_TRUE(m.engine().objects.empty());
}

}  // namespace
}  // namespace ksn
