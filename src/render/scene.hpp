#pragma once
// One frame of the game as a draw list. A published scene is never changed: the layout pass, the
// hidden-item filter and the overlays work on copies, so the present thread and the tick can read
// the same scene without locks.

#include <cstdint>
#include <memory>

#include "graphics/screen_object.hpp"

namespace ksn {

struct Scene {
  DrawList items;                 // in draw order
  std::int64_t hidden_owner = 0;  // uid whose items are not drawn, 0 = none
  Picture hidden_picture;         // picture whose items are not drawn, empty = none
  double ui_scale = 1.0;          // scale the layout pass gave the chosen interface group
  double ui_origin_x = 0, ui_origin_y = 0;
  std::int64_t frame = 0;  // frame counter at build time; 0 for the splash

  // Removes the items of the hidden owner and those showing the hidden picture, keeping the order
  // of the rest.
  void drop_hidden_items();

  // Appends the frame rate ("60 FPS") to a laid-out list (frame pixels about the centre), drawn
  // last over everything, with the overlay's own tiny font.
  static void add_fps_overlay(DrawList& items, double fps);
};

using ScenePtr = std::shared_ptr<const Scene>;

}  // namespace ksn
