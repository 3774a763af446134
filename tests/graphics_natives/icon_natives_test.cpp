// Node-map icons: the icon code decoded into part pictures (a table), the parts made, placed, shown
// and hidden, the debug line, and the clock hour that turns clock icons and clock objects.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "graphics/natives/graphics_natives.hpp"
#include "support/graphics_natives_machine.hpp"

namespace ksn {
namespace {

using test::integer;
using test::nil;
using test::real;
using Machine = test::NativesMachine;
using Pictures = std::array<std::int32_t, 8>;

// Drives node-map icons through their numbered natives and checks the records and screen objects
// they leave. Field 0 of an icon holds the id of its record, and the record holds the uids of up
// to eight parts, so the tests go from value to record to engine object. Records and the clock
// value live in one store, which is how a call on a ClockIcon also turns icons. Number 0 creates
// the record and has to come first; 1 to 6 then delete, set the code, show, hide, place and hide
// at once.
class IconNatives : public testing::Test {
 protected:
  Machine m{test::NativesGame{}};

  // Reaches the store through the native bound as number 0; target() would give null if that
  // primitive held another kind of callable.
  NodeIconCells& cells() {
    return *m.vm().find_class("NodeMapIcon")->primitives.at(0).target<GraphicsNative>()->cells;
  }
  // Fills in the layer before calling number 0. The new icon has no parts until a code is set.
  Value icon(std::int64_t layer = 9) {
    const Value i = m.make("NodeMapIcon");
    Machine::field(i, 1) = integer(layer);
    m.call(i, 0);
    return i;
  }
  // Not for a deleted icon: its field 0 is back to 0, and at() throws for an id without a record.
  NodeIcon& record(const Value& i) { return cells().icons.at(Machine::field(i, 0).as_integer()); }
  // Null when the part has no picture.
  ScreenObject* part(const Value& i, int k) { return m.engine().find_object(record(i).uids[static_cast<std::size_t>(k)]); }
};

// pictures is indexed by part, and 0 stands for a part without an object. sub2 is the sub of part
// 2, such as the 5 of code 0x0005.
struct CodeCase {
  const char* what;
  Value code;
  Pictures pictures;
  std::int32_t sub2;
  bool dim, bob;
};

TEST_F(IconNatives, CodesDecodeIntoPartPictures) {
  // Some rows differ in one digit to show what it sets: 0x8000 adds picture 79 to the clock of
  // 0x0000, 0x61204 adds 173 in part 4 to 0x1204, and 0x1515 adds corner 165 to 0x1514 but loses
  // its dimming and bobbing.
  const CodeCase cases[] = {
      {"no parts (0x1000)", integer(0x1000), {}, 0, false, false},
      {"not an Integer", m.vm().make_string("x"), {}, 0, false, false},
      {"kind 0 ends with no parts", integer(0x1081), {}, 0, false, false},
      {"number icon", integer(0x0005), {0, 0, 168, 0, 0, 0, 0, 0}, 5, false, false},
      {"clock", integer(0x0000), {0, 0, 169, 0, 0, 170, 171, 169}, 0, false, false},
      {"clock with top", integer(0x8000), {79, 0, 169, 0, 0, 170, 171, 169}, 0, false, false},
      {"kind 2: row 0", integer(0x1204), {0, 0, 101, 0, 0, 0, 0, 0}, 0, false, false},
      {"kind 1: row F + 1, bobbing", integer(0x114C), {0, 0, 127, 0, 0, 0, 0, 0}, 0, false, true},
      {"kind 13: row 8 plus H", integer(0x1D20), {0, 0, 165, 0, 0, 0, 0, 0}, 0, false, false},
      {"row 7 with bit 3: plus L - 1", integer(0x3708), {0, 0, 160, 0, 0, 0, 0, 0}, 0, false, false},
      {"marked table, top, badge, corner", integer(0xA5AA), {81, 95, 242, 166, 0, 0, 0, 0}, 0, false, false},
      {"mark 6", integer(0x61204), {0, 0, 101, 0, 173, 0, 0, 0}, 0, false, false},
      {"dimmed and bobbing", integer(0x1514), {0, 0, 145, 0, 0, 0, 0, 0}, 0, true, true},
      {"kind 3 keeps part 2 plain", integer(0x1314), {0, 0, 113, 0, 0, 0, 0, 0}, 0, false, false},
      {"corner 1 keeps part 2 plain", integer(0x1515), {0, 0, 145, 165, 0, 0, 0, 0}, 0, false, false},
      {"a layout entry below 1", integer(0x1600), {}, 0, false, false},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Value i = icon();
    m.call(i, 2, {c.code});
    const NodeIcon& r = record(i);
    EXPECT_EQ(r.pictures, c.pictures);
    EXPECT_EQ(r.subs[2], c.sub2);
    EXPECT_EQ(r.dim_part2, c.dim);
    EXPECT_EQ(r.bob_part2, c.bob);
    // A part object for every picture, on the icon's layer, part 0 drawn on top.
    std::int64_t above = std::numeric_limits<std::int64_t>::max();
    // Listed from top to bottom, with the sequence falling at each step: part 7 lies below 4 but
    // above 5 and 6. Parts that do not exist are skipped and leave the bound as it was.
    for (int k : {0, 1, 2, 3, 4, 7, 5, 6}) {
      ScreenObject* o = part(i, k);
      ASSERT_EQ(o != nullptr, r.pictures[static_cast<std::size_t>(k)] > 0) << "part " << k;
      if (o == nullptr) continue;
      EXPECT_EQ(o->layer, 9);
      EXPECT_LT(o->sequence, above);
      above = o->sequence;
    }
    // Removes the record that r refers to, so r must not be used after this.
    m.call(i, 1);
  }
}

TEST_F(IconNatives, CreateKeepsItsIconAndDeleteRemovesPartsAndRecord) {
  const Value i = icon();
  const std::int64_t id = Machine::field(i, 0).as_integer();
  // Creating an icon that already has a record must keep that record's id.
  m.call(i, 0);
  EXPECT_EQ(Machine::field(i, 0).as_integer(), id);
  m.call(i, 2, {integer(0xA5AA)});
  const std::int64_t part0 = record(i).uids[0];
  // Read before the delete, which must not use up a uid: the id given on creating again is exactly
  // this one, not the old id.
  const std::int64_t next = m.engine().next_uid;
  m.call(i, 1);
  EXPECT_EQ(Machine::field(i, 0).as_integer(), 0);
  EXPECT_EQ(m.engine().find_object(part0), nullptr);
  EXPECT_TRUE(cells().icons.empty());
  m.call(i, 0);
  EXPECT_EQ(Machine::field(i, 0).as_integer(), next);  // ids come from the uid counter
}

TEST_F(IconNatives, ShowPopsPlaceSetsAtOnceHideFades) {
  const Value i = icon();
  m.call(i, 2, {integer(0xA5AA)});  // parts 0 to 3
  EXPECT_DOUBLE_EQ(part(i, 0)->alpha.base.current[0], 0);  // not shown yet

  // Coordinates come in ten-thousandths, as Integer or Real: 120000 becomes 12 and -5000.0 becomes
  // -0.5. Part 3 adds 10 to y, which gives 9.5.
  m.call(i, 3, {integer(120000), real(-5000.0)});
  EXPECT_EQ(part(i, 0)->position.base.current, (std::vector<double>{12, -0.5}));
  EXPECT_EQ(part(i, 3)->position.base.current, (std::vector<double>{12, 9.5}));  // corner 166 sits lower
  // Part 2 grows from zoom 0 over 9 frames, while part 0 keeps its full zoom and only fades in
  // over the same 9.
  EXPECT_DOUBLE_EQ(part(i, 2)->zoom.base.current[0], 0);  // popping from nothing
  EXPECT_DOUBLE_EQ(part(i, 2)->zoom.base.remaining, 9);
  EXPECT_DOUBLE_EQ(part(i, 0)->zoom.base.current[0], 1);
  EXPECT_DOUBLE_EQ(part(i, 1)->alpha.base.target[0], 0.5);
  EXPECT_DOUBLE_EQ(part(i, 0)->alpha.base.remaining, 9);

  // The third argument is the alpha in ten-thousandths, held within 0 to 1: 25000 would be 2.5 and
  // gives 1, and -3 gives 0. Even at alpha 0 the icon still counts as shown.
  const std::pair<std::int64_t, double> alphas[] = {{25000, 1.0}, {5000, 0.5}, {-3, 0.0}};
  for (const auto& [given, alpha] : alphas) {
    m.call(i, 5, {integer(0), integer(0), integer(given)});
    EXPECT_DOUBLE_EQ(part(i, 0)->alpha.base.current[0], alpha) << given;
    EXPECT_DOUBLE_EQ(part(i, 0)->alpha.base.remaining, 0);
    EXPECT_TRUE(record(i).shown);
  }

  // The loop ended at alpha 0, so full alpha is put back to give the hide something to fade from.
  m.call(i, 5, {integer(0), integer(0), integer(10000)});
  m.call(i, 4);
  EXPECT_DOUBLE_EQ(part(i, 0)->alpha.base.target[0], 0);
  EXPECT_DOUBLE_EQ(part(i, 0)->alpha.base.remaining, 9);
  EXPECT_EQ(part(i, 3)->zoom.base.target, (std::vector<double>{0, 0}));
  // Ends the fade at once, though 9 frames of it remain.
  m.call(i, 6);
  EXPECT_DOUBLE_EQ(part(i, 0)->alpha.base.current[0], 0);
  EXPECT_DOUBLE_EQ(part(i, 0)->alpha.base.remaining, 0);
}

TEST_F(IconNatives, AnIconShownBeforeItsCodeShowsItsPartsAtOnce) {
  const Value i = icon();
  // There are no parts to show yet, so what lasts is the flag in the record, which setting the
  // code then acts on.
  m.call(i, 3, {integer(0), integer(0)});
  EXPECT_TRUE(record(i).shown);
  m.call(i, 2, {integer(0x1514)});
  EXPECT_DOUBLE_EQ(part(i, 2)->alpha.base.current[0], 0.7);  // dimmed
  EXPECT_GE(part(i, 2)->bob_timer, 0);                        // bobbing
}

TEST_F(IconNatives, TheDebugLineShowsTheCodeAndFirstFivePictures) {
  test::ScopedEnv log("KSN_ICON_LOG", "1");
  const Value i = icon();
  testing::internal::CaptureStderr();
  m.call(i, 2, {integer(0x31A4)});
  m.call(i, 2, {integer(0x1000)});
  // This icon never got a record through number 0, so setting its code prints nothing; the code
  // 0x1000, which has no parts, prints nothing either.
  m.call(m.make("NodeMapIcon"), 2, {integer(0x31A4)});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "icon code 31a4 -> 89 95 217 0 0\n");
}

TEST_F(IconNatives, TheClockHourTurnsClockIconsAndClockObjects) {
  const Value i = icon();
  m.call(i, 2, {integer(0)});
  // Full alpha, so that the alpha of part 7 checked below comes from the light level alone.
  m.call(i, 5, {integer(0), integer(0), integer(10000)});
  const Value clock = m.made("ClockIcon", 1, {nil, integer(2)});

  m.call(clock, 2, {integer(3), integer(0)});
  EXPECT_DOUBLE_EQ(cells().clock_value, test::hour_hand(3));
  // The hour hand turns by -2 an hour in the hours tested: 3 gives -6 here, and 1 gives -2 at the
  // end.
  EXPECT_DOUBLE_EQ(part(i, 5)->spin.rotation(), -6);
  EXPECT_DOUBLE_EQ(part(i, 6)->spin.rotation(), -0.5);
  EXPECT_EQ(part(i, 2)->name, "169:0");  // faces of hour 3: subs 0 and 1
  EXPECT_EQ(part(i, 7)->name, "169:1");
  EXPECT_NEAR(record(i).light_level, 3.0 / 32, 1e-7);
  // Part 7 holds the second face, and its alpha is the light level, 3 / 32 at this hour.
  EXPECT_NEAR(part(i, 7)->alpha.base.current[0], 3.0 / 32, 1e-7);
  DrawList items;
  m.object(clock)->emit(items);
  // One call has to turn both kinds: the clock object draws an item with the same rotation as part
  // 5 of the icon.
  EXPECT_THAT(items, testing::Contains(testing::Field(&DrawItem::rotation, -6.0)));

  // An hour beyond 13 changes nothing at all.
  m.call(clock, 2, {integer(20), integer(0)});
  EXPECT_DOUBLE_EQ(cells().clock_value, test::hour_hand(3));
  EXPECT_DOUBLE_EQ(part(i, 5)->spin.rotation(), -6);
  DrawList again;
  m.object(clock)->emit(again);
  EXPECT_THAT(again, testing::Contains(testing::Field(&DrawItem::rotation, -6.0)));

  // A table entry that is no number reads as 0, so that no value computed from it is NaN.
  m.call(clock, 2, {integer(7), integer(0)});
  EXPECT_DOUBLE_EQ(cells().clock_value, 0);
  EXPECT_DOUBLE_EQ(record(i).light_level, 0);

  // Over frames the hands ease; half an hour between two lights mixes them.
  m.call(clock, 2, {integer(1), integer(10)});
  EXPECT_DOUBLE_EQ(part(i, 5)->spin.angle.target[0], -2);
  // All 10 frames remain because nothing has ticked; with 0 frames, as in the calls above, the
  // rotation is reached within the call.
  EXPECT_DOUBLE_EQ(part(i, 5)->spin.angle.remaining, 10);
}

}  // namespace
}  // namespace ksn
