// The map screen's clock (hands, face pictures and daylight from the executable's tables) and the
// node map's navigator (cells painted into a private picture and published on the next tick).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "draw_item_check.hpp"
#include "graphics/graphics.hpp"
#include "support/sheet_fixture.hpp"

namespace ksn {
namespace {

// Executable addresses of the clock's tables (first build).
constexpr std::uint32_t hour_angles = 0x810ADEA4;
constexpr std::uint32_t light_levels = 0x810AD964;
constexpr std::uint32_t face_choices = 0x810AD9C4;
constexpr std::uint32_t second_face_choices = 0x810ADA24;

// The long hand's angle of an hour is -2 hours, except hour 5 at -11.5 (so that a 30-frame move from
// hour 2 steps by exactly a quarter); hours 7 and 8 hold a NaN and a huge value.
float hour_angle(int hour) {
  if (hour == 5) return -11.5f;
  if (hour == 7) return std::numeric_limits<float>::quiet_NaN();
  if (hour == 8) return 1e30f;
  return static_cast<float>(-2 * hour);
}
double light_level(int hour) { return hour == 9 ? std::numeric_limits<double>::infinity() : 0.25 + hour / 32.0; }
// Hour 3 names no face (3) and hour 4 a negative one: both leave the face as it was.
constexpr std::int32_t face_choice[24] = {0, 0, 1, 3, -1, 2, 1, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
std::int32_t second_face_choice(int hour) { return hour % 3; }

test::Sheet clock_sheet(bool second_build) {
  test::Sheet sheet;
  sheet.second_build = second_build;
  sheet.pictures = {test::sheet_picture(169, 0, 10, 12), test::sheet_picture(169, 1, 14, 12),
                    test::sheet_picture(169, 2, 18, 12), test::sheet_picture(170, 0, 2, 20),
                    test::sheet_picture(171, 0, 3, 15)};
  sheet.tables = [](test::TableExecutable& exe) {
    for (int h = 0; h < 14; ++h) exe.put_u32(hour_angles + 4 * h, std::bit_cast<std::uint32_t>(hour_angle(h)));
    for (int h = 0; h < 24; ++h) {
      exe.put_u32(light_levels + 4 * h, std::bit_cast<std::uint32_t>(static_cast<float>(light_level(h))));
      exe.put_u32(face_choices + 4 * h, static_cast<std::uint32_t>(face_choice[h]));
      exe.put_u32(second_face_choices + 4 * h, static_cast<std::uint32_t>(second_face_choice(h)));
    }
  };
  return sheet;
}

class ClockTest : public testing::TestWithParam<bool> {
 protected:
  test::TempDir dir;
  std::unique_ptr<Graphics> engine = test::open_sheet_engine(dir, clock_sheet(GetParam()));
  std::int64_t uid = engine->create_clock(6);
  ScreenObject* clock = engine->find_object(uid);

  Picture face(int sub) { return engine->system_picture(169, sub); }

  // What part i draws, with the clock at (5, 6), zoom 2 x 3, light 0.5 / 0.25 / 1 and alpha 0.5.
  DrawItem part_item(int i, const Picture& picture, double rotation, double daylight) {
    const double sizes[4][2] = {{10, 12}, {10, 12}, {2, 20}, {3, 15}};
    DrawItem item;
    item.layer = 6;
    item.order = clock->sequence;
    item.picture = picture;
    item.src_w = sizes[i][0];
    item.src_h = sizes[i][1];
    item.alpha = 0.5 * (i == 1 ? daylight : 1.0);
    item.light_r = 0.5;
    item.light_g = 0.25;
    item.light_b = 1;
    item.x = 5;
    item.y = 6;
    item.zoom_x = 2;
    item.zoom_y = 3;
    item.rotation = rotation;
    item.unscaled = true;  // the parts are system pictures
    return item;
  }

  void place_clock() {
    clock->position.base.start({5.0, 6.0}, 0, 0);
    clock->zoom.base.start({2.0, 3.0}, 0, 0);
    clock->light.base.start({0.5, 0.25, 1.0}, 0, 0);
    clock->alpha.base.start({0.5}, 0, 0);
  }

  DrawList emitted() const {
    DrawList list;
    clock->emit(list);
    return list;
  }
};

TEST_P(ClockTest, IsBuiltFromFourSystemPicturesWithoutObjectsOfTheirOwn) {
  EXPECT_EQ(engine->objects.size(), 1u);
  EXPECT_TRUE(clock->name.empty());
  EXPECT_FALSE(clock->picture);
  EXPECT_EQ(clock->src_w, 10);
  EXPECT_EQ(clock->src_h, 12);
  place_clock();
  const DrawList list = emitted();
  ASSERT_EQ(list.size(), 4u);
  const Picture pictures[4] = {face(0), face(0), engine->system_picture(170, 0), engine->system_picture(171, 0)};
  for (int i = 0; i < 4; ++i) test::expect_same_item(list[i], part_item(i, pictures[i], 0, 1.0));

  clock->alpha.base.start({0.0}, 0, 0);
  EXPECT_TRUE(emitted().empty());
}

TEST_P(ClockTest, HoursOutsideTheTableAndOtherObjectsChangeNothing) {
  place_clock();
  const std::int64_t sprite = engine->create_system_object(0, 0, 6);
  for (const std::int64_t hour : {std::int64_t{14}, std::int64_t{-1}, std::int64_t{1} << 40}) {
    engine->set_clock_time(uid, hour, 0);
  }
  engine->set_clock_time(sprite, 2, 0);
  engine->set_clock_time(uid + 1000, 2, 0);
  engine->tick_all(1);
  const DrawList list = emitted();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].picture, face(0));
  EXPECT_EQ(list[1].alpha, 0.5);  // daylight still 1: the tables were not read
  EXPECT_EQ(list[2].rotation, 0.0);
}

TEST_P(ClockTest, FirstSetAtOncePutsTheHandsAndTheHoursFacesAndDaylight) {
  place_clock();
  engine->set_clock_time(uid, 2, 0);
  const DrawList list = emitted();
  ASSERT_EQ(list.size(), 4u);
  const double daylight = light_level(2);
  test::expect_same_item(list[0], part_item(0, face(1), 0, daylight));
  test::expect_same_item(list[1], part_item(1, face(2), 0, daylight));
  test::expect_same_item(list[2], part_item(2, engine->system_picture(170, 0), -4, daylight));
  test::expect_same_item(list[3], part_item(3, engine->system_picture(171, 0), -4.0 / 12, daylight), 1e-15);
}

// From hour 2 to hour 5 (angle -4 to -11.5) over 30 frames: the hour runs 2 + k / 8 after k ticks;
// the daylight mixes the levels of the whole hours around it, and the faces follow the whole hour
// (hours 3 and 4 name no face, so the face of hour 2 stays until hour 5).
TEST_P(ClockTest, ThirtyFrameChangeMovesHandsDaylightAndFaces) {
  place_clock();
  engine->set_clock_time(uid, 2, 0);
  engine->set_clock_time(uid, 5, 30);
  for (int k = 1; k <= 32; ++k) {
    engine->tick_all(1);
    const int t = std::min(k, 30);
    const double hour = 2 + t / 8.0;
    const int whole = static_cast<int>(hour);
    const double f = hour - whole;
    const double daylight = (1 - f) * light_level(whole) + f * light_level(whole + 1);
    const double angle = -4 - 0.25 * t;
    const DrawList list = emitted();
    ASSERT_EQ(list.size(), 4u);
    SCOPED_TRACE(k);
    test::expect_same_item(list[0], part_item(0, face(whole == 5 ? 2 : 1), 0, daylight), 1e-12);
    test::expect_same_item(list[1], part_item(1, face(second_face_choice(whole)), 0, daylight), 1e-12);
    test::expect_same_item(list[2], part_item(2, engine->system_picture(170, 0), angle, daylight), 1e-12);
    test::expect_same_item(list[3], part_item(3, engine->system_picture(171, 0), angle / 12, daylight), 1e-12);
  }
}

TEST_P(ClockTest, PausedClockStillTurnsItsHands) {
  engine->set_clock_time(uid, 2, 0);
  clock->alpha.base.start({0.25}, 0, 10);
  clock->paused = true;
  engine->set_clock_time(uid, 5, 30);
  for (int k = 0; k < 8; ++k) engine->tick_all(1);
  const DrawList list = emitted();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].alpha, 1.0);  // the clock's own fade waits
  EXPECT_EQ(list[2].rotation, -6.0);
  EXPECT_NEAR(list[1].alpha, light_level(3), 1e-12);
}

// Frame counts and table words that are no usable numbers: the values stay finite and in range.
TEST_P(ClockTest, BadFramesAndTableWordsLeaveFiniteValues) {
  const struct {
    std::int64_t hour;
    double frames;
  } cases[] = {
      {2, std::numeric_limits<double>::quiet_NaN()},
      {3, std::numeric_limits<double>::infinity()},
      {4, -5},
      {6, 1e-320},  // the step per frame overflows
      {7, 10},      // the hour's angle is a NaN
      {8, 3},       // a huge angle
      {9, 0},       // hour 9's daylight level is infinite
      {2, 1e300},
  };
  for (const auto& c : cases) {
    engine->set_clock_time(uid, c.hour, c.frames);
    for (int k = 0; k < 3; ++k) {
      engine->tick_all(1);
      for (const DrawItem& item : emitted()) {
        EXPECT_TRUE(std::isfinite(item.alpha) && std::isfinite(item.rotation)) << c.hour << " " << c.frames;
      }
    }
  }
  engine->set_clock_time(uid, 4, std::numeric_limits<double>::infinity());
  EXPECT_EQ(emitted()[2].rotation, -8.0);  // an endless duration is taken as at once
}

INSTANTIATE_TEST_SUITE_P(Builds, ClockTest, testing::Values(false, true));

// The navigator: picture 194 of 270 x 20 pixels in rows of 272 bytes. Palette entry i is
// (i, 255 - i, i / 2, alpha i) and pixel (x, y) has index (x + 3y) % 240.
test::Rgba navi_palette(int i) {
  return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2),
          static_cast<std::uint8_t>(i)};
}
int navi_index(int x, int y) { return (x + 3 * y) % 240; }
constexpr int navi_width = 270, navi_height = 20;

test::Sheet navi_sheet() {
  test::SheetPicture p = test::sheet_picture(194, 0, navi_width, navi_height);
  p.stride = 272;
  for (int i = 0; i < 256; ++i) p.palette.push_back(navi_palette(i));
  for (int y = 0; y < navi_height; ++y) {
    for (int x = 0; x < 272; ++x) p.indices.push_back(static_cast<char>(x < navi_width ? navi_index(x, y) : 255));
  }
  test::Sheet sheet;
  sheet.pictures = {p};
  return sheet;
}

// The colour of palette entry i as a picture holds it.
std::array<std::uint8_t, 4> shown(int i) {
  const test::Rgba c = navi_palette(i);
  return {c.r, c.g, c.b, picture_alpha(c.a)};
}

std::array<std::uint8_t, 4> pixel(const Image& image, int x, int y) {
  const std::uint8_t* p = &image.pixels[4 * (static_cast<std::size_t>(y) * image.width + x)];
  return {p[0], p[1], p[2], p[3]};
}

class NaviTest : public testing::Test {
 protected:
  test::TempDir dir;
  std::unique_ptr<Graphics> engine = test::open_sheet_engine(dir, navi_sheet());
  std::int64_t uid = engine->create_navi(4);
  ScreenObject* navi = engine->find_object(uid);

  // Every pixel is the palette's, except those of the painted box, which show entry painted.
  void expect_picture(const Image& image, int x0, int x1, int y0, int y1, int painted) {
    ASSERT_EQ(image.width, navi_width);
    ASSERT_EQ(image.height, navi_height);
    for (int y = 0; y < navi_height; ++y) {
      for (int x = 0; x < navi_width; ++x) {
        const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
        ASSERT_EQ(pixel(image, x, y), shown(inside ? painted : navi_index(x, y))) << x << "," << y;
      }
    }
  }
};

TEST_F(NaviTest, ConvertsThePalettedPicture) {
  ASSERT_TRUE(navi->picture);
  EXPECT_EQ(navi->src_w, navi_width);
  EXPECT_EQ(navi->src_h, navi_height);
  EXPECT_TRUE(navi->name.empty());
  expect_picture(*navi->picture, 1, 0, 1, 0, 0);  // nothing painted
  DrawList list;
  navi->emit(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].picture, navi->picture);
}

// Cell 66 is row 1, column 1: x 6 .. 9, and y 8 .. 11 since odd columns sit 2 higher.
TEST_F(NaviTest, PaintedCellShowsFromTheNextTick) {
  struct Case {
    std::int64_t cell, colour;
    int x0, x1, y0, y1, index;
  };
  const Case cases[] = {
      {66, 0, 6, 9, 8, 11, 252},   {66, 9, 6, 9, 8, 11, 253}, {66, -3, 6, 9, 8, 11, 247},
      {65, 2, 2, 5, 10, 13, 251},  {0, 7, 2, 5, 6, 9, 255},   {3, 4, 14, 17, 4, 7, 249},
      {67, 13, 10, 13, 10, 13, 248}, {64, 6, 258, 261, 6, 9, 250},
      {195, 3, 2, 5, 18, 21, 254},  // the last rows fall outside the picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    uid = engine->create_navi(4);
    navi = engine->find_object(uid);
    const Picture before = navi->picture;
    const std::vector<std::uint8_t> before_pixels = before->pixels;
    engine->paint_navi_cell(uid, c.cell, c.colour);
    EXPECT_EQ(navi->picture, before);
    engine->tick_all(1);
    ASSERT_NE(navi->picture, before);
    EXPECT_EQ(before->pixels, before_pixels);  // a published picture never changes
    expect_picture(*navi->picture, c.x0, c.x1, c.y0, c.y1, c.index);
  }
}

TEST_F(NaviTest, TwoPaintsInOneTickPublishOnePicture) {
  engine->paint_navi_cell(uid, 66, 0);
  engine->paint_navi_cell(uid, 66, 1);
  engine->tick_all(1);
  const Picture after = navi->picture;
  expect_picture(*after, 6, 9, 8, 11, 253);
  engine->tick_all(1);
  EXPECT_EQ(navi->picture, after);  // nothing new to publish
}

TEST_F(NaviTest, CloneShareThePictureButPaintApart) {
  const std::int64_t copy = engine->clone_object(uid);
  EXPECT_EQ(engine->find_object(copy)->picture, navi->picture);
  engine->paint_navi_cell(copy, 66, 0);
  engine->tick_all(1);
  expect_picture(*navi->picture, 1, 0, 1, 0, 0);
  expect_picture(*engine->find_object(copy)->picture, 6, 9, 8, 11, 252);
}

TEST_F(NaviTest, IgnoredPaints) {
  const Picture before = navi->picture;
  const std::int64_t sprite = engine->create_system_object(0, 0, 4);
  engine->paint_navi_cell(uid, -1, 0);
  engine->paint_navi_cell(uid, std::numeric_limits<std::int64_t>::min(), 0);
  engine->paint_navi_cell(sprite, 66, 0);
  engine->paint_navi_cell(uid + 1000, 66, 0);
  engine->paint_navi_cell(uid, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min());
  engine->tick_all(1);
  expect_picture(*navi->picture, 1, 0, 1, 0, 0);  // the huge cell lies far outside

  test::TempDir empty_dir;
  const std::unique_ptr<Graphics> bare = test::open_sheet_engine(empty_dir, {});
  const std::int64_t blank = bare->create_navi(4);
  bare->paint_navi_cell(blank, 66, 0);
  bare->tick_all(1);
  EXPECT_FALSE(bare->find_object(blank)->picture);
}

}  // namespace
}  // namespace ksn
