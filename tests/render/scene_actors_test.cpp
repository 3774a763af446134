// Scenes built from real actors: hiding under another object, cut-in windows drawing their hidden
// actors through the rasterizer, and the size order of KSN_VITA_DRAW_ORDER.

#include <gtest/gtest.h>

#include <map>

#include "graphics/object_kinds.hpp"
#include "render/render_switches.hpp"
#include "render/scene.hpp"
#include "render/software_renderer.hpp"
#include "support/actor_objects_fixture.hpp"
#include "support/render_fixture.hpp"

namespace ksn::test {
namespace {

// A character 2 actor added to the engine; returns its uid.
std::int64_t add_actor(Graphics& engine, std::int64_t layer, std::int64_t hide_under = 0, double zoom_x = 1) {
  auto actor = make_actor_object(engine, layer);
  actor->set_character(2, 0, 0, 0, 0);
  actor->hide_under = hide_under;
  actor->zoom.base.start({zoom_x, 1.0}, 0, 0);
  return engine.add_object(std::move(actor));
}

std::map<std::int64_t, std::size_t> items_per_owner(const Scene& scene) {
  std::map<std::int64_t, std::size_t> counts;
  for (const DrawItem& item : scene.items) ++counts[item.owner];
  return counts;
}

class SceneActors : public ::testing::Test {
 protected:
  TempDir dir_;
  std::unique_ptr<Graphics> engine_ = open_actor_engine(dir_);
};

TEST_F(SceneActors, ActorHiddenUnderAnObjectIsDrawnAgainOnceItIsDeleted) {
  const std::int64_t cover = engine_->create_system_object(0, 0, 1);
  const std::int64_t hidden = add_actor(*engine_, 3, cover);
  const std::int64_t shown = add_actor(*engine_, 3);
  const std::int64_t under_nothing = add_actor(*engine_, 3, 999);  // names no object: not hidden

  EXPECT_EQ(items_per_owner(*engine_->build_scene()),
            (std::map<std::int64_t, std::size_t>{{cover, 1}, {shown, 1}, {under_nothing, 1}}));

  engine_->objects.erase(cover);
  const std::shared_ptr<Scene> scene = engine_->build_scene();
  EXPECT_EQ(items_per_owner(*scene),
            (std::map<std::int64_t, std::size_t>{{hidden, 1}, {shown, 1}, {under_nothing, 1}}));
  for (const DrawItem& item : scene->items) {
    EXPECT_EQ(item.picture, engine_->find_object(item.owner)->picture);
    EXPECT_TRUE(item.scene_picture);  // "actor body/ab"
    EXPECT_TRUE(item.not_char);
    EXPECT_FALSE(item.clip);
  }

}

// Character 2 with an opaque red body over the whole canvas and a transparent face; the window's
// back and main pictures are transparent, and its 4 x 2 frame is blue in its outer columns only.
std::unique_ptr<Graphics> open_window_engine(const TempDir& dir) {
  const std::vector<Rgba> actor_palette = {{}, {255, 0, 0, 255}};
  const std::vector<Rgba> window_palette = {{}, {0, 0, 255, 255}};
  std::vector<ArchiveFile> files = {
      picture_file("body/abx", actor_palette, 1536, [](int, int) { return 1; }),
      picture_file("face/cdx", actor_palette, 16, [](int, int) { return 0; }),
      {"system/sysgraph.tm2", sysgraph_file({{11, window_palette, 4, 2, std::string("\1\0\0\1\1\0\0\1", 8)},
                                             {12, window_palette, 2, 4, std::string(8, '\0')}})},
  };
  const std::string root = write_game_folder(dir, graph_archive(with_fonts(files)), actor_objects_executable());
  return std::make_unique<Graphics>(root);
}

TEST(SceneCutIn, WindowDrawsItsHiddenActorClippedThroughTheRasterizer) {
  TempDir dir;
  const std::unique_ptr<Graphics> engine = open_window_engine(dir);
  const std::int64_t window = engine->create_cut_in(2);
  const std::int64_t actor = add_actor(*engine, 9, window);

  const std::shared_ptr<Scene> scene = engine->build_scene();
  // Only the window owns items: the actor is drawn inside it, between the back and main pictures
  // and the frame, and clipped to the window's square.
  ASSERT_EQ(scene->items.size(), 4u);
  const DrawItem& inside = scene->items[2];
  EXPECT_EQ(inside.owner, window);
  EXPECT_EQ(inside.picture, engine->find_object(actor)->picture);
  EXPECT_TRUE(inside.clip);
  EXPECT_EQ(std::vector<double>({inside.clip_x0, inside.clip_y0, inside.clip_x1, inside.clip_y1}),
            std::vector<double>({413, 205, 547, 339}));

  // In frame pixels the window is the square 346 .. 613 x 138 .. 405.
  const Frame frame = render_software(*scene, false);
  const Rgb red{255, 0, 0}, blue{0, 0, 255}, black{0, 0, 0};
  struct Probe {
    int x, y;
    Rgb want;
    const char* what;
  };
  const Probe probes[] = {
      {350, 270, blue, "frame, left column"},  {609, 270, blue, "frame, right column"},
      {480, 140, red, "actor, top edge"},      {480, 403, red, "actor, bottom edge"},
      {420, 200, red, "actor, inner column"},  {480, 135, black, "above the window"},
      {480, 408, black, "below the window"},   {340, 270, black, "left of the window"},
      {618, 270, black, "right of the window"}, {100, 50, black, "far outside"},
  };
  for (const Probe& p : probes) EXPECT_EQ(pixel_at(frame, p.x, p.y), p.want) << p.what;

  // With the window gone the actor draws on its own, unclipped, far beyond the window's square.
  engine->objects.erase(window);
  const Frame alone = render_software(*engine->build_scene(), false);
  EXPECT_EQ(pixel_at(alone, 480, 135), red);
  EXPECT_EQ(pixel_at(alone, 480, 408), red);
  EXPECT_EQ(pixel_at(alone, 340, 270), red);
}

// The size order: within a layer the biggest actor takes the smallest key and is drawn first.
TEST_F(SceneActors, VitaDrawOrderHandsTheLayersKeysOutBySize) {
  const auto object_with_key = [&](std::int64_t uid, std::int64_t key) {
    engine_->find_object(uid)->sequence = key;
    return uid;
  };
  const std::int64_t small = object_with_key(add_actor(*engine_, 4, 0, 0.8), 5);
  const std::int64_t big = object_with_key(add_actor(*engine_, 4, 0, 1.2), 9);
  const std::int64_t middle = object_with_key(add_actor(*engine_, 4, 0, 1.0), 12);
  const std::int64_t plain = object_with_key(engine_->create_system_object(0, 0, 4), 7);
  const std::int64_t other_layer = object_with_key(add_actor(*engine_, 5, 0, 3.0), 1);
  // Wobble does not count: only the zoom track's base value does.
  ScreenObject& wobbling = *engine_->find_object(small);
  wobbling.zoom.amplitude.start({2.0, 0.0}, 0, 0);
  wobbling.zoom.rate.start({1.0, 1.0}, 0, 0);
  for (int i = 0; i < 5; ++i) engine_->tick_all(1);
  ASSERT_GT(wobbling.zoom.value()[0], 1.2);

  const auto keys_and_order = [&] {
    std::map<std::int64_t, std::int64_t> keys;
    std::vector<std::int64_t> owners;
    const std::shared_ptr<Scene> scene = engine_->build_scene();
    for (const DrawItem& item : scene->items) {
      keys[item.owner] = item.order;
      owners.push_back(item.owner);
    }
    return std::pair(keys, owners);
  };

  {
    RenderSwitches on;
    on.vita_draw_order = "";
    ScopedSwitches scoped(on);
    const auto [keys, owners] = keys_and_order();
    EXPECT_EQ(keys, (std::map<std::int64_t, std::int64_t>{
                        {small, 12}, {big, 5}, {middle, 9}, {plain, 7}, {other_layer, 1}}));
    EXPECT_EQ(owners, (std::vector<std::int64_t>{big, plain, middle, small, other_layer}));
  }
  ScopedSwitches off(RenderSwitches{});
  const auto [keys, owners] = keys_and_order();
  EXPECT_EQ(keys, (std::map<std::int64_t, std::int64_t>{
                      {small, 5}, {big, 9}, {middle, 12}, {plain, 7}, {other_layer, 1}}));
  EXPECT_EQ(owners, (std::vector<std::int64_t>{small, plain, big, middle, other_layer}));
}

}  // namespace
}  // namespace ksn::test
