#include "graphics/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ksn {

namespace {

// Cuts towards zero into the 32-bit range. The reals come from side files, so NaN and values far
// outside the range are possible; they saturate (NaN to 0) rather than overflow the conversion.
std::int64_t cut(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(std::clamp(std::trunc(v), lo, hi));
}

void blend_run(std::uint8_t* dst, const std::uint8_t* src, std::int64_t count, int level) {
  for (std::int64_t i = 0; i < count; ++i, dst += 4, src += 4) {
    const int t = src[3];
    if (t == 0) continue;
    const int w = (std::min(2 * t, 256) * level) >> 8;
    for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((src[c] * w + dst[c] * (256 - w)) >> 8);
    dst[3] = static_cast<std::uint8_t>(std::max<int>(dst[3], t));
  }
}

void blit_region(Image& canvas, const Image& picture, const ZbRecord& r, double ox, double oy, int level) {
  const std::int64_t dx = cut(ox + r.x);
  std::int64_t x0 = std::max<std::int64_t>(0, dx);
  const std::int64_t x1 = std::min<std::int64_t>(canvas.width, dx + cut(r.width));
  const std::int64_t rows = cut(r.height);
  if (x0 >= x1 || rows <= 0) return;

  const std::int64_t sx = cut(r.source_x);
  const std::int64_t sy = cut(r.source_y);
  std::int64_t start = dx < 0 ? sx - dx : sx;
  const std::int64_t end = std::min<std::int64_t>(picture.width, x1 - dx + sx);
  // A negative source column lies before the picture: those pixels are left out, and the run begins
  // that much further right on the canvas.
  if (start < 0) {
    x0 -= start;
    start = 0;
  }
  if (end <= start) return;
  const std::int64_t count = end - start;

  const std::int64_t top = cut(oy + r.y);
  // Only the rows that lie on both the canvas and the picture are visited: a side file may state a
  // height of 2^31, and stepping through every row of it would stall the game for seconds.
  const std::int64_t first = std::max<std::int64_t>({0, -top, -sy});
  const std::int64_t last = std::min<std::int64_t>({rows, canvas.height - top, picture.height - sy});
  for (std::int64_t j = first; j < last; ++j) {
    const std::int64_t y = top + j;
    const std::int64_t source_row = sy + j;
    const std::uint8_t* src =
        picture.pixels.data() + (static_cast<std::size_t>(source_row) * picture.width + start) * 4;
    std::uint8_t* dst = canvas.pixels.data() + (static_cast<std::size_t>(y) * canvas.width + x0) * 4;

    bool any_visible = false;
    bool all_opaque = true;
    for (std::int64_t i = 0; i < count; ++i) {
      const std::uint8_t a = src[4 * i + 3];
      any_visible |= a > 0;
      all_opaque &= a >= 128;
    }
    if (!any_visible) continue;
    if (all_opaque && level >= 256) {
      std::memcpy(dst, src, static_cast<std::size_t>(count) * 4);
    } else {
      blend_run(dst, src, count, level);
    }
  }
}

}  // namespace

void blit_regions(Image& canvas, const Image* picture, const std::vector<ZbRecord>& regions,
                  double offset_x, double offset_y, int level) {
  if (picture == nullptr) return;
  for (const ZbRecord& r : regions) blit_region(canvas, *picture, r, offset_x, offset_y, level);
}

std::shared_ptr<Image> canvas_from_picture(const Picture& picture) {
  if (!picture) return {};
  auto canvas = std::make_shared<Image>();
  canvas->width = canvas_width;
  canvas->height = canvas_height;
  canvas->pixels.assign(static_cast<std::size_t>(canvas_width) * canvas_height * 4, 0);
  const ZbRecord whole{0, 0, 0, 0, static_cast<double>(picture->width), static_cast<double>(picture->height), 0};
  blit_region(*canvas, *picture, whole, 0, 0, 256);
  return canvas;
}

}  // namespace ksn
