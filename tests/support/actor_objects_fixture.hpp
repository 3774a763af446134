#pragma once
// A game folder for the actor, character and cut-in objects: character 2 has the body "body/ab"
// and the face "face/cd" (costume 0, expression 0), character 3 a face without a body; the face's
// side file holds an eye, then a mouth region 21 x 11 at (100, 200); system pictures 321/0 (the
// window frame, 4 x 2) and 322/0 (the back, 2 x 4) come from the texture tables. Draw items are
// checked field by field.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/graphics.hpp"
#include "support/engine_fixture.hpp"
#include "support/exe_tables_writer.hpp"

namespace ksn::test {

inline constexpr std::uint32_t fixture_names = 0x810DF000;
inline constexpr std::uint32_t fixture_lists = 0x810DE600;

inline Bytes actor_objects_executable() {
  TableExecutable exe(false);
  exe.put_string(fixture_names, "ab");
  exe.put_string(fixture_names + 8, "cd");
  exe.character_row(2, 1);
  exe.character_entry(1, 0, 0, fixture_names, fixture_names + 8);
  exe.character_row(3, 2);
  exe.character_entry(2, 0, 0, 0, fixture_names + 8);
  exe.texture_record(1, 11);
  exe.texture_record(2, 12);
  exe.texture_size(11, 4, 2, 4);
  exe.texture_size(12, 2, 4, 2);
  exe.texture_list(321, fixture_lists, {exe.record(1)});
  exe.texture_list(322, fixture_lists + 0x10, {exe.record(2)});
  return exe.build();
}

inline std::unique_ptr<Graphics> open_actor_engine(const TempDir& dir) {
  const std::vector<Rgba> palette = {{}, {200, 100, 50, 255}};
  std::vector<ArchiveFile> files = {
      picture_file("body/abx", palette, 2, [](int, int) { return 1; }),
      picture_file("face/cdx", palette, 16, [](int x, int) { return x < 32 ? 1 : 0; }),
      {"face/cdz.zb",
       zb_record(10, 10, 0, 0, 1, 1, 1) + zb_record(100, 200, 0, 0, 21, 11, 3) + zb_record(0, 0, 0, 0, 1, 1, 4)},
      {"system/sysgraph.tm2",
       sysgraph_file({{11, palette, 4, 2, std::string(8, '\1')}, {12, palette, 2, 4, std::string(8, '\1')}})},
  };
  const std::string root = write_game_folder(dir, graph_archive(with_fonts(files)), actor_objects_executable());
  return std::make_unique<Graphics>(root);
}

// The one item of a composed actor picture (its whole 1024 x 1536 canvas) at (x, y) and zoom.
inline DrawItem actor_item(std::int64_t layer, std::int64_t order, const Picture& picture, double x, double y,
                           double zoom_x, double zoom_y) {
  DrawItem item;
  item.layer = layer;
  item.order = order;
  item.picture = picture;
  item.src_w = 1024;
  item.src_h = 1536;
  item.x = x;
  item.y = y;
  item.zoom_x = zoom_x;
  item.zoom_y = zoom_y;
  return item;
}

// Compares every field that a screen object fills; the scene builder's fields stay at their
// defaults.
inline void expect_item(const DrawItem& got, const DrawItem& want, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.layer, want.layer);
  EXPECT_EQ(got.order, want.order);
  EXPECT_EQ(got.picture, want.picture);
  EXPECT_DOUBLE_EQ(got.src_x, want.src_x);
  EXPECT_DOUBLE_EQ(got.src_y, want.src_y);
  EXPECT_DOUBLE_EQ(got.src_w, want.src_w);
  EXPECT_DOUBLE_EQ(got.src_h, want.src_h);
  EXPECT_DOUBLE_EQ(got.alpha, want.alpha);
  EXPECT_DOUBLE_EQ(got.light_r, want.light_r);
  EXPECT_DOUBLE_EQ(got.light_g, want.light_g);
  EXPECT_DOUBLE_EQ(got.light_b, want.light_b);
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
  EXPECT_NEAR(got.zoom_x, want.zoom_x, 1e-12);
  EXPECT_NEAR(got.zoom_y, want.zoom_y, 1e-12);
  EXPECT_DOUBLE_EQ(got.rotation, want.rotation);
  EXPECT_EQ(got.screen_axes_zoom, want.screen_axes_zoom);
  EXPECT_DOUBLE_EQ(got.scroll_weight, want.scroll_weight);
  EXPECT_EQ(got.unscaled, want.unscaled);
  EXPECT_EQ(got.keep_place, want.keep_place);
  EXPECT_EQ(got.additive, want.additive);
  EXPECT_EQ(got.clip, want.clip);
  EXPECT_DOUBLE_EQ(got.clip_x0, want.clip_x0);
  EXPECT_DOUBLE_EQ(got.clip_y0, want.clip_y0);
  EXPECT_DOUBLE_EQ(got.clip_x1, want.clip_x1);
  EXPECT_DOUBLE_EQ(got.clip_y1, want.clip_y1);
  EXPECT_EQ(got.ui_grouped, false);
  EXPECT_EQ(got.not_char, false);
  EXPECT_EQ(got.scene_picture, false);
  EXPECT_EQ(got.owner, 0);
}

}  // namespace ksn::test
