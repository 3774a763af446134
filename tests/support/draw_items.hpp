#pragma once
// The draw items that tests and benchmarks build by hand: a picture at its own size or a given
// one, and a plain rectangle in a light. Positions are whatever the caller's list holds: game units
// for scenes, frame pixels about the frame's centre for lists laid out already.

#include <array>
#include <cstdint>

#include "graphics/image.hpp"
#include "graphics/screen_object.hpp"

namespace ksn::test {

// A plain rectangle of w x h units centred at (x, y), in the light, at the opacity.
inline DrawItem plain_item(double w, double h, double x, double y, std::array<double, 3> light = {1, 1, 1},
                           double alpha = 1) {
  DrawItem item;
  item.src_w = w;
  item.src_h = h;
  item.x = x;
  item.y = y;
  item.light_r = light[0];
  item.light_g = light[1];
  item.light_b = light[2];
  item.alpha = alpha;
  return item;
}

// The picture shown w x h source units at zoom 1, centred at (x, y), on the layer: by default one of
// the interface layers (the layout groups from layer 4 up).
inline DrawItem picture_item(const Picture& picture, double x, double y, double w, double h, std::int64_t layer = 5,
                             double alpha = 1) {
  DrawItem item = plain_item(w, h, x, y, {1, 1, 1}, alpha);
  item.picture = picture;
  item.layer = layer;
  return item;
}

// The whole picture at zoom 1, centred at (x, y), on layer 0.
inline DrawItem picture_item(const Picture& picture, double x, double y) {
  return picture_item(picture, x, y, picture->width, picture->height, 0);
}

}  // namespace ksn::test
