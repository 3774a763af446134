#include "render/layout_ui.hpp"

#include "render/display_values.hpp"
#include "vm/script_view.hpp"

namespace ksn {

// The view transform alone; the interface grouping is still to come.
Scene layout_ui(const Scene& scene) {
  Scene out = scene;
  const double scale = script_screen_scale.load(std::memory_order_relaxed);
  const double origin_y = script_screen_origin_y.load(std::memory_order_relaxed);
  for (DrawItem& item : out.items) {
    if (item.screen_axes_zoom) {
      item.x *= 0.75;
      item.y *= 0.8035714285714286;
      item.screen_axes_zoom = false;
    }
    const double h = item.unscaled || (item.picture && item.scroll_weight == 0) ? 1.0 : scale;
    const double e = h * view_scale;
    item.x *= e;
    item.y = (origin_y * item.scroll_weight + h * item.y) * view_scale;
    const double z = item.picture ? h : e;
    item.zoom_x *= z;
    item.zoom_y *= z;
    if (item.clip) {
      item.clip_x0 = (item.clip_x0 - 480) * e + 480;
      item.clip_x1 = (item.clip_x1 - 480) * e + 480;
      item.clip_y0 = (item.clip_y0 - 272) * e + 272;
      item.clip_y1 = (item.clip_y1 - 272) * e + 272;
    }
  }
  return out;
}

Scene gpu_draw_list(const Scene& scene) {
  Scene out = layout_ui(scene);
  out.drop_hidden_items();
  return out;
}

Scene pointer_draw_list(const Scene& scene) { return layout_ui(scene); }

}  // namespace ksn
