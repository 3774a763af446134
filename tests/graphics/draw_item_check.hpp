/*
 * Checks a drawn item against an expected one in a single call, so that a test can build the
 * wanted item and compare all of it at once. The checks are non-fatal, so one call reports each
 * field that differs and the calling test carries on. Fields are listed by hand in two tables, one
 * of reals and one of flags, and a new DrawItem field goes uncompared until it is added here.
 */
#pragma once
// Compares two draw items field by field, naming the field that differs.

#include <gtest/gtest.h>

#include "graphics/screen_object.hpp"

namespace ksn::test {

// Reals agree within tolerance; everything else exactly (pictures by identity).
inline void expect_same_item(const DrawItem& got, const DrawItem& want, double tolerance = 0) {
  EXPECT_EQ(got.layer, want.layer);
  EXPECT_EQ(got.order, want.order);
  EXPECT_EQ(got.picture, want.picture);
  const struct {
    const char* name;
    double got, want;
  } reals[] = {
      {"src_x", got.src_x, want.src_x},       {"src_y", got.src_y, want.src_y},
      {"src_w", got.src_w, want.src_w},       {"src_h", got.src_h, want.src_h},
      {"alpha", got.alpha, want.alpha},       {"light_r", got.light_r, want.light_r},
      {"light_g", got.light_g, want.light_g}, {"light_b", got.light_b, want.light_b},
      {"x", got.x, want.x},                   {"y", got.y, want.y},
      {"zoom_x", got.zoom_x, want.zoom_x},    {"zoom_y", got.zoom_y, want.zoom_y},
      {"rotation", got.rotation, want.rotation}, {"scroll_weight", got.scroll_weight, want.scroll_weight},
      {"clip_x0", got.clip_x0, want.clip_x0}, {"clip_y0", got.clip_y0, want.clip_y0},
      {"clip_x1", got.clip_x1, want.clip_x1}, {"clip_y1", got.clip_y1, want.clip_y1},
      {"group_origin_x", got.group_origin_x, want.group_origin_x},
      {"group_origin_y", got.group_origin_y, want.group_origin_y},
  };
  // With the default tolerance of 0 this passes only for equal values, and a NaN on either side
  // fails even against another NaN. The name is streamed because the loop's own expression is the
  // same for each field.
  for (const auto& r : reals) EXPECT_NEAR(r.got, r.want, tolerance) << r.name;
  const struct {
    const char* name;
    bool got, want;
  } flags[] = {
      {"screen_axes_zoom", got.screen_axes_zoom, want.screen_axes_zoom},
      {"unscaled", got.unscaled, want.unscaled},
      {"keep_place", got.keep_place, want.keep_place},
      {"additive", got.additive, want.additive},
      {"clip", got.clip, want.clip},
      {"ui_grouped", got.ui_grouped, want.ui_grouped},
      {"not_char", got.not_char, want.not_char},
      {"scene_picture", got.scene_picture, want.scene_picture},
  };
  for (const auto& f : flags) EXPECT_EQ(f.got, f.want) << f.name;
  EXPECT_EQ(got.owner, want.owner);
}

}  // namespace ksn::test
