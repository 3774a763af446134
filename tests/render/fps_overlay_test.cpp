// The frame-rate overlay: its items for "60 FPS", and the overlay drawn into a frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "graphics/png_writer.hpp"
#include "render/scene.hpp"
#include "render/software_renderer.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

TEST(FpsOverlay, SixtyDrawsSixCharactersOverSeventyTwoPixels) {
  DrawList items(1);  // the overlay goes after what the list held
  Scene::add_fps_overlay(items, 60);
  // Lit cells: 6 has 12, 0 has 12, F 8, P 10, S 11; the space none. Two items per cell.
  ASSERT_EQ(items.size(), 1 + 2 * (12 + 12 + 8 + 10 + 11));
  const DrawItem& shadow = items[1];
  const DrawItem& cell = items[2];
  EXPECT_DOUBLE_EQ(shadow.x, 14 - 480 + 2.5);
  EXPECT_DOUBLE_EQ(shadow.y, 12 - 272 + 2.5);
  EXPECT_DOUBLE_EQ(shadow.alpha, 0.55);
  EXPECT_DOUBLE_EQ(shadow.light_r, 0);
  EXPECT_DOUBLE_EQ(cell.x, 14 - 480 + 1.5);
  EXPECT_DOUBLE_EQ(cell.light_r, 1);
  EXPECT_EQ(cell.layer, 1000);
  EXPECT_TRUE(cell.unscaled);
  EXPECT_FALSE(cell.picture);
  EXPECT_EQ(cell.src_w, 3);
  // The last character, S, starts 5 x 12 pixels after the first; its right column ends at +9.
  double right = -1e9;
  for (std::size_t i = 2; i < items.size(); i += 2) right = std::max(right, items[i].x + 1.5);
  EXPECT_DOUBLE_EQ(right - (14 - 480), 5 * 12 + 9);

  // Drawn, to look at: white digits with a shadow in the top left corner.
  auto list = std::make_shared<Scene>();
  DrawItem grey;
  grey.src_w = 960;
  grey.src_h = 544;
  grey.light_r = grey.light_g = grey.light_b = 0.5;
  list->items.push_back(grey);
  Scene::add_fps_overlay(list->items, 60);
  const Frame frame = draw_bands(list, true, 1, [](std::function<void()> body) { return std::thread(body); });
  write_png(test::output_file("fps_overlay.png"), frame, frame_width, frame_height);
  const auto at = [&](int x, int y) { return frame[(std::size_t{static_cast<unsigned>(y)} * 960 + x) * 3]; };
  EXPECT_EQ(at(15, 13), 255);      // the top left cell of the 6
  EXPECT_LT(at(15, 27), 100);  // the shadow one pixel below the 6's bottom row
  EXPECT_NEAR(at(400, 300), 128, 1);  // the grey elsewhere
}

}  // namespace
}  // namespace ksn
