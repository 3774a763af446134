#pragma once
// The interface layout pass: a built scene in game units becomes a draw list in frame pixels,
// with the script's screen scale and origin applied and the interface groups shrunk to the chosen
// interface scale.
//
// All three calls may run on several threads at once (the present thread and the game host
// thread); the hold state they share is kept behind a lock, and only a scene whose frame is newer
// than the last one laid out advances it.

#include <cstdint>

#include "render/scene.hpp"

namespace ksn {

// The view statistics (KSN_VIEWSTAT): passes, and the laid-out items by where they sit.
struct ViewStat {
  std::int64_t frames = 0, full = 0, left = 0, right = 0, centre = 0, rect = 0;
  std::uint64_t switches_generation = 0;  // the switches these passes were counted under
};
// Adds the laid-out items to the classes, leaving frames alone: no picture counts as rect, a
// picture nearly as wide as the frame as full, one reaching into the outer tenth of either side as
// left or right, the rest as centre. Items that keep their place are not counted.
void count_view_items(const DrawList& items, ViewStat& stat);

// The laid-out copy of the scene: items in frame pixels about the frame's centre, clip boxes in
// frame pixels from its top-left corner; the same items in the same order.
Scene layout_ui(const Scene& scene);
// The list the GPU draws: laid out (view_scale is never 1) and without the hidden items.
Scene gpu_draw_list(const Scene& scene);
// The laid-out positions given back in game units, for hit-testing by the mouse support; hidden
// items stay, and items that the layout put out of sight get alpha 0.
Scene pointer_draw_list(const Scene& scene);

}  // namespace ksn
