#pragma once
// Putting the pixels of one picture onto a character canvas: listed rectangles at a blend level
// (eyes, mouths and overlays cut from a face picture), or one whole picture on a fresh canvas.
//
// Blend of a source pixel s (alpha t, 0 .. 128) onto a canvas pixel d at level L (256 is full):
//   t == 0: d stays.
//   otherwise w = (min(2t, 256) * L) >> 8, each colour (s.c * w + d.c * (256 - w)) >> 8, and the
//   alpha max(d.a, t), which the level does not scale.
// A row whose pixels are all transparent costs a scan; an opaque row at full level one copy.

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/image.hpp"

namespace ksn {

inline constexpr int canvas_width = 1024;
inline constexpr int canvas_height = 1536;

// One rectangle of a face picture's side file. Every real is cut towards zero where it is used.
struct ZbRecord {
  double x = 0;         // where the rectangle's top-left lands on the canvas
  double y = 0;
  double source_x = 0;  // its top-left in the picture
  double source_y = 0;
  double width = 0;
  double height = 0;
  std::int32_t kind = 0;  // which part of the face it is; the blending does not read it
};

// Blends each region of picture onto canvas, in order, shifted by (offset_x, offset_y), at level
// (0 .. 256). Whatever falls outside the canvas or outside the picture is left out; an empty picture
// changes nothing.
void blit_regions(Image& canvas, const Image* picture, const std::vector<ZbRecord>& regions,
                  double offset_x, double offset_y, int level);
inline void blit_regions(Image& canvas, const Picture& picture, const std::vector<ZbRecord>& regions,
                         double offset_x, double offset_y, int level) {
  blit_regions(canvas, picture.get(), regions, offset_x, offset_y, level);
}

// A new transparent 1024 x 1536 canvas holding the whole picture with its top-left corner at the
// offsets (cut towards zero; cut off beyond the canvas), exactly as blit_regions would lay it on a
// cleared canvas at full level, but writing every byte once; empty when the picture is empty.
std::shared_ptr<Image> canvas_from_picture(const Picture& picture, double offset_x = 0, double offset_y = 0);

}  // namespace ksn
