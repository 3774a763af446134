#pragma once
// The interface layout pass: a built scene in game units becomes a draw list in frame pixels,
// with the script's screen scale and origin applied and the interface groups shrunk to the chosen
// interface scale.

#include "render/scene.hpp"

namespace ksn {

// The laid-out copy of the scene.
Scene layout_ui(const Scene& scene);
// The list the GPU draws: laid out (view_scale is never 1) and without the hidden items.
Scene gpu_draw_list(const Scene& scene);
// The laid-out positions given back in game units, for hit-testing by the mouse support.
Scene pointer_draw_list(const Scene& scene);

}  // namespace ksn
