// Graphics::build_scene and Scene::drop_hidden_items on engines of hand-made objects.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graphics/graphics.hpp"
#include "render/render_switches.hpp"
#include "render/scene.hpp"
#include "render/scene_builder.hpp"
#include "support/render_fixture.hpp"

namespace ksn {
namespace {

using test::add_items;

// Layer and order are the sort keys. x takes no part in the sorting, so the tests can use it as a
// label to recognise an item.
DrawItem keyed(std::int64_t layer, std::int64_t order, double x = 0) {
  DrawItem item;
  item.layer = layer;
  item.order = order;
  item.x = x;
  return item;
}

class SceneBuilder : public testing::Test {
 protected:
  test::TempDir dir_;
  // Opened on the folder held by dir_, so it must be declared after it: members are built in this
  // order and destroyed in reverse, and the engine goes before its folder.
  std::unique_ptr<Graphics> engine_ = test::open_engine(dir_);
};

// Even without objects the builder must copy the hidden owner, the hidden picture and the frame
// counter. The interface scale starts neutral at 1 with its origin at 0, since laying out is a
// later pass.
TEST_F(SceneBuilder, NoObjectsGiveAnEmptySceneWithTheHostsValues) {
  const Picture pointer = test::make_picture(1, 1, [](int, int) { return test::Texel{}; });
  engine_->hidden_owner = 7;
  engine_->hidden_picture = pointer;
  engine_->frame_counter = 42;
  const std::shared_ptr<Scene> scene = engine_->build_scene();
  EXPECT_TRUE(scene->items.empty());
  EXPECT_EQ(scene->hidden_owner, 7);
  EXPECT_EQ(scene->hidden_picture, pointer);
  EXPECT_EQ(scene->frame, 42);
  EXPECT_EQ(scene->ui_scale, 1.0);
  EXPECT_EQ(scene->ui_origin_x, 0.0);
  EXPECT_EQ(scene->ui_origin_y, 0.0);
}

// Items are told apart by x: the uid's tens plus the item's place in its object.
TEST_F(SceneBuilder, SortsByLayerAndOrderKeepingEmissionOrderOnTies) {
  // Layer -3 comes first although its order is 100, because the order counts only within a layer.
  // At layer 2, order 4 puts 30 in front, and the three items with order 5 keep their emission
  // sequence: 10 and 12 from the first object, then 20.
  const std::int64_t a = add_items(*engine_, "a", {keyed(2, 5, 10), keyed(1, 9, 11), keyed(2, 5, 12)});
  const std::int64_t b = add_items(*engine_, "b", {keyed(2, 5, 20), keyed(-3, 100, 21)});
  const std::int64_t c = add_items(*engine_, "c", {keyed(2, 4, 30), keyed(1, 9, 31)});
  const std::shared_ptr<Scene> scene = engine_->build_scene();
  std::vector<double> xs;
  std::vector<std::int64_t> owners;
  for (const DrawItem& item : scene->items) {
    xs.push_back(item.x);
    owners.push_back(item.owner);
  }
  EXPECT_EQ(xs, (std::vector<double>{21, 11, 31, 30, 10, 12, 20}));
  EXPECT_EQ(owners, (std::vector<std::int64_t>{b, a, c, c, a, a, b}));
}

TEST_F(SceneBuilder, NamesGiveTheTextAndScenePictureFlags) {
  struct Case {
    const char* name;
    bool is_char;
    bool scene_picture;
  };
  // The match is on the start of the name and includes the separator: "char " with its space,
  // "bg/" with its slash. So "chars", a bare "bg" and "xbg/1" get no flag.
  const Case cases[] = {
      {"char 0041", true, false}, {"char", false, false},  {"chars", false, false},  {"bg/001_23", false, true},
      {"epi/12", false, true},    {"extra 3", false, true}, {"actor 9", false, true}, {"actor", false, false},
      {"bg", false, false},       {"", false, false},       {"xbg/1", false, false},
  };
  for (const Case& c : cases) add_items(*engine_, c.name, {keyed(0, 0), keyed(0, 0)});
  const std::shared_ptr<Scene> scene = engine_->build_scene();
  ASSERT_EQ(scene->items.size(), 2 * std::size(cases));
  for (const DrawItem& item : scene->items) {
    // A fresh engine hands out uids from 1 in the order of adding, so the owner leads back to its
    // case. Nothing else may be added to the engine before this loop.
    const Case& c = cases[item.owner - 1];
    EXPECT_EQ(item.not_char, !c.is_char) << c.name;
    EXPECT_EQ(item.scene_picture, c.scene_picture) << c.name;
  }
}

// Each case changes one condition for the bar: a height above 0, an item to take the place from,
// and a hidden owner. NaN fails as a height just as 0 does.
struct BarCase {
  const char* what;
  double height;
  bool cursor_emits;
  bool hidden;
  bool bar;
};

class HighlightBar : public SceneBuilder, public testing::WithParamInterface<BarCase> {};

TEST_P(HighlightBar, ReplacesTheHiddenCursor) {
  const BarCase& c = GetParam();
  // The fields set here fall into two kinds: place, scaling and scrolling must pass to the bar,
  // while clipping and additive drawing must not.
  DrawItem first = keyed(6, 3, 40);
  first.y = -25;
  first.alpha = 1.5;
  first.unscaled = true;
  first.scroll_weight = 0.25;
  first.clip = true;
  first.additive = true;
  DrawItem second = keyed(6, 3, 41);
  // The objects around the cursor pin down the bar's place. This one has a lower order; the one
  // added after the cursor shares its order and follows only by emission.
  add_items(*engine_, "below", {keyed(6, 2, 1)});
  const std::int64_t cursor = add_items(*engine_, "cursor", c.cursor_emits ? DrawList{first, second} : DrawList{});
  add_items(*engine_, "above", {keyed(6, 3, 2)});
  // An owner of 0 means that nothing is hidden, so the cursor is drawn as usual and no bar
  // appears.
  engine_->hidden_owner = c.hidden ? cursor : 0;
  engine_->highlight = {-100, 60, c.height, 0.25, 0.5, 0.75, 0.5};

  const std::shared_ptr<Scene> scene = engine_->build_scene();
  std::vector<double> xs;
  for (const DrawItem& item : scene->items) xs.push_back(item.x);
  if (!c.bar) {
    EXPECT_EQ(scene->items.size(), c.cursor_emits ? 4u : 2u) << c.what;
    return;
  }
  // The bar sits right after the cursor's first item and sorts with it.
  ASSERT_EQ(xs, (std::vector<double>{1, 40, -20, 41, 2})) << c.what;
  const DrawItem& bar = scene->items[2];
  EXPECT_FALSE(bar.picture);
  EXPECT_EQ(bar.src_x, 0);
  EXPECT_EQ(bar.src_y, 0);
  EXPECT_EQ(bar.src_w, 160);
  EXPECT_EQ(bar.src_h, c.height);
  EXPECT_EQ(bar.alpha, 0.5);  // min(1.5, 1) x 0.5
  EXPECT_EQ(bar.light_r, 0.25);
  EXPECT_EQ(bar.light_g, 0.5);
  EXPECT_EQ(bar.light_b, 0.75);
  EXPECT_EQ(bar.y, -25);
  EXPECT_EQ(bar.layer, 6);
  EXPECT_EQ(bar.order, 3);
  EXPECT_TRUE(bar.unscaled);
  EXPECT_EQ(bar.scroll_weight, 0.25);
  EXPECT_FALSE(bar.clip);
  EXPECT_FALSE(bar.additive);
  EXPECT_TRUE(bar.not_char);
  EXPECT_FALSE(bar.scene_picture);
  // Owner 0 keeps the bar apart from the cursor; with the cursor's uid it would be dropped
  // together with the hidden items.
  EXPECT_EQ(bar.owner, 0);

  // Dropping the hidden items leaves the bar where the cursor was.
  Scene copy = *scene;
  copy.drop_hidden_items();
  xs.clear();
  for (const DrawItem& item : copy.items) xs.push_back(item.x);
  EXPECT_EQ(xs, (std::vector<double>{1, -20, 2}));
}

INSTANTIATE_TEST_SUITE_P(Cases, HighlightBar,
                         testing::Values(BarCase{"shown", 12, true, true, true},
                                         BarCase{"height 0", 0, true, true, false},
                                         BarCase{"height NaN", std::numeric_limits<double>::quiet_NaN(), true, true, false},
                                         BarCase{"cursor emits nothing", 12, false, true, false},
                                         BarCase{"nothing hidden", 12, true, false, false}));

TEST_F(SceneBuilder, ButtonPlaceholdersTakeThePadsPictures) {
  const Picture select = test::make_picture(3, 2, [](int, int) { return test::Texel{1, 2, 3, 128}; });
  const Picture start = test::make_picture(5, 4, [](int, int) { return test::Texel{4, 5, 6, 128}; });
  const auto placeholder = [](int kind) { return test::make_picture(1, 1, [](int, int) { return test::Texel{}; }, 4, kind); };
  std::vector<std::pair<int, double>> asked;
  // Records every request, so the test sees both which items were asked about and with which x.
  // The position matters because one kind can stand for different buttons on the two sides.
  engine_->button_picture_hook = [&](int kind, double x) -> Picture {
    asked.push_back({kind, x});
    if (kind == 8) return x < 0 ? select : start;
    return nullptr;
  };
  const Picture ordinary = placeholder(0);
  const Picture unknown = placeholder(3);
  DrawItem left = test::picture_item(placeholder(8), -50, 0);
  // A leftover source offset that the replacement has to reset, or the new picture would be cut in
  // the wrong place.
  left.src_x = 0.5;
  DrawItem right = test::picture_item(placeholder(8), 50, 0);
  DrawItem other = test::picture_item(unknown, 7, 0);
  other.src_w = 9;
  add_items(*engine_, "b", {left, right, other, test::picture_item(ordinary, 1, 0)});

  const std::shared_ptr<Scene> scene = engine_->build_scene();
  // One request for each placeholder item in emission order, even for a repeated kind. The picture
  // of kind 0 is an ordinary one and is never asked about.
  EXPECT_EQ(asked, (std::vector<std::pair<int, double>>{{8, -50}, {8, 50}, {3, 7}}));
  ASSERT_EQ(scene->items.size(), 4u);
  const DrawItem* items = scene->items.data();
  EXPECT_EQ(items[0].picture, select);
  // The source rectangle becomes the whole new picture, 3 x 2 here, instead of keeping the
  // placeholder's size.
  EXPECT_EQ(std::vector<double>({items[0].src_x, items[0].src_y, items[0].src_w, items[0].src_h}),
            std::vector<double>({0, 0, 3, 2}));
  EXPECT_EQ(items[1].picture, start);
  EXPECT_EQ(items[1].src_w, 5);
  EXPECT_EQ(items[1].src_h, 4);
  // No picture for the placeholder: it stays as it was.
  EXPECT_EQ(items[2].picture, unknown);
  EXPECT_EQ(items[2].src_w, 9);
  EXPECT_EQ(items[3].picture, ordinary);
}

// No new keys are made up: each layer's own keys are sorted and dealt out from the biggest actor
// down. In layer 3 the keys 5, 9, 12 go to sizes 1.2, 1.0 and 0.8, so actor 2 gets 5, actor 3 gets
// 9 and actor 1 gets 12. In layer 7 the NaN size goes last and takes 32, while the two equal sizes
// keep their sequence with 30 and 31.
TEST(VitaActorKeys, BiggestActorOfALayerIsDrawnFirst) {
  const std::vector<ActorOrderEntry> actors = {
      {1, 3, 5, 0.8}, {2, 3, 9, 1.2}, {3, 3, 12, 1.0},  // the example of one layer
      {4, 5, 20, 0.5}, {5, 5, 21, 2.0},                  // another layer keeps its own keys
      {6, 7, 30, std::numeric_limits<double>::quiet_NaN()}, {7, 7, 31, 1.0}, {8, 7, 32, 1.0},
  };
  const std::map<std::int64_t, std::int64_t> keys = vita_actor_keys(actors);
  const std::map<std::int64_t, std::int64_t> expected = {{1, 12}, {2, 5}, {3, 9},  {4, 21},
                                                         {5, 20}, {6, 32}, {7, 30}, {8, 31}};
  EXPECT_EQ(keys, expected);
}

// Owner and picture are separate reasons to drop an item. Pictures compare by identity, so one
// with equal texels stays even though its owner also has a dropped item.
TEST(DropHiddenItems, RemovesTheOwnersAndThePicturesItemsOnly) {
  const Picture pointer = test::make_picture(1, 1, [](int, int) { return test::Texel{}; });
  const Picture same_texels = test::make_picture(1, 1, [](int, int) { return test::Texel{}; });
  Scene scene;
  const auto add = [&](std::int64_t owner, const Picture& picture, double x) {
    DrawItem item;
    item.owner = owner;
    item.picture = picture;
    item.x = x;
    scene.items.push_back(item);
  };
  add(0, nullptr, 1);
  add(5, nullptr, 2);
  add(6, pointer, 3);
  add(6, same_texels, 4);
  add(0, nullptr, 5);

  Scene untouched = scene;
  // Both hidden fields are still at their defaults, so the empty hidden picture must not match the
  // items without a picture either.
  untouched.drop_hidden_items();  // nothing hidden: owner 0 never matches the items of owner 0
  EXPECT_EQ(untouched.items.size(), 5u);

  scene.hidden_owner = 5;
  scene.hidden_picture = pointer;
  scene.drop_hidden_items();
  std::vector<double> xs;
  for (const DrawItem& item : scene.items) xs.push_back(item.x);
  // x 2 went by its owner and x 3 by its picture; the remaining items keep their sequence.
  EXPECT_EQ(xs, (std::vector<double>{1, 4, 5}));
}

}  // namespace
}  // namespace ksn
