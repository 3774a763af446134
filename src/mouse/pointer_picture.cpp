/*
 * Keeps one pointer sprite and turns it on request into a square cursor bitmap, which can also be
 * blended into an RGB frame. Colour is premultiplied when stored so that filtering stays right;
 * render turns and scales by averaging samples, then divides the alpha out again. composite goes
 * through make_bitmap, which tries render first and draws an arrow from a polygon if that fails.
 * store, has_picture and render take the mutex themselves, so a caller must not already hold it.
 */
#include "mouse/pointer_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "data/process.hpp"

namespace ksn {

namespace {

// Turned by 225 degrees, the game's sprite points to the upper left like an ordinary pointer.
constexpr double turn_angle = 3.9269908169872374;
// Both limits are on the 0 to 255 scale: from 24 a pixel counts toward the picture's bounds, from
// 96 it may also become the hotspot, so a faint fringe can widen the box but not move the tip.
constexpr std::int32_t shown_alpha = 24;
constexpr std::int32_t tip_alpha = 96;

// Corners as x, y in a unit square with y growing downward, the tip first; the edge from the last
// corner back to the first is implied.
constexpr std::array<std::array<double, 2>, 7> arrow_outline{{
    {0, 0}, {0, 0.8}, {0.2, 0.63}, {0.34, 0.95}, {0.47, 0.89}, {0.33, 0.58}, {0.58, 0.58},
}};

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

bool PointerPicture::store(std::int32_t width, std::int32_t height, const std::uint8_t* rgba, std::size_t bytes) {
  if (width <= 0 || height <= 0 || !rgba || bytes == 0) return false;
  const std::uint64_t needed = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
  if (bytes < needed) return false;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(needed));
  for (std::size_t i = 0; i < needed; i += 4) {
    // 128 becomes 255 and 64 becomes 127 (16320 >> 7); values above 128 would pass 255 and are
    // capped.
    const std::uint32_t a = std::min<std::uint32_t>((rgba[i + 3] * 255u) >> 7, 255u);
    for (int k = 0; k < 3; ++k) pixels[i + k] = static_cast<std::uint8_t>(rgba[i + k] * a / 255u);
    pixels[i + 3] = static_cast<std::uint8_t>(a);
  }
  std::lock_guard lock(mutex_);
  // Two callers may both have converted a picture by now; the first to lock wins, and its picture
  // is never replaced.
  if (!pixels_.empty()) return false;
  width_ = width;
  height_ = height;
  pixels_ = std::move(pixels);
  return true;
}

bool PointerPicture::has_picture() const {
  std::lock_guard lock(mutex_);
  return !pixels_.empty();
}

// Bilinear lookup with pixel centres at .5: x = 2.5 reads column 2 alone, x = 2.0 mixes columns 1
// and 2 by half each. Neighbours outside the picture add nothing, so its edges fade to
// transparent.
PointerPicture::Sample PointerPicture::sample(double x, double y) const {
  const double x0 = std::floor(x - 0.5), y0 = std::floor(y - 0.5);
  const double fx = x - 0.5 - x0, fy = y - 0.5 - y0;
  Sample s;
  const auto add = [&](double tx, double ty, double weight) {
    if (weight == 0 || tx < 0 || ty < 0 || tx >= width_ || ty >= height_) return;
    const std::size_t at = (static_cast<std::size_t>(ty) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(tx)) * 4;
    s.r += pixels_[at] * weight;
    s.g += pixels_[at + 1] * weight;
    s.b += pixels_[at + 2] * weight;
    s.a += pixels_[at + 3] * weight;
  };
  add(x0, y0, (1 - fx) * (1 - fy));
  add(x0 + 1, y0, fx * (1 - fy));
  add(x0, y0 + 1, (1 - fx) * fy);
  add(x0 + 1, y0 + 1, fx * fy);
  return s;
}

bool PointerPicture::render(std::int32_t size, CursorBitmap& out) const {
  // The picture fills pixels 1 to size - 1; below 3 pixels there is no room and no scale.
  if (size <= 2) return false;
  std::lock_guard lock(mutex_);
  if (pixels_.empty()) return false;
  const double c = std::cos(turn_angle), s = std::sin(turn_angle);
  const double w = width_, h = height_;
  const auto turned = [&](double u, double v) { return sample(w / 2 + c * u + s * v, h / 2 - s * u + c * v); };

  const int d = static_cast<int>(std::ceil(std::sqrt(w * w + h * h))) + 2;
  double min_u = 1e9, min_v = 1e9, max_u = -1e9, max_v = -1e9;
  double tip_u = 0, tip_v = 0;
  bool tip_found = false;
  for (int i = 0; i < d; ++i) {
    for (int j = 0; j < d; ++j) {
      const double u = j + 0.5 - d / 2.0, v = i + 0.5 - d / 2.0;
      const double a = turned(u, v).a;
      if (a < shown_alpha) continue;
      min_u = std::min(min_u, u - 0.5), max_u = std::max(max_u, u + 0.5);
      min_v = std::min(min_v, v - 0.5), max_v = std::max(max_v, v + 0.5);
      // The tip is the pixel with the smallest u + v, the one farthest to the upper left; if none
      // reaches tip_alpha it stays at the picture's centre.
      if (a >= tip_alpha && (!tip_found || u + v < tip_u + tip_v)) tip_u = u, tip_v = v, tip_found = true;
    }
  }
  if (!(min_u < max_u) || !(min_v < max_v)) return false;

  // Output pixels per source pixel, set by the longer side: at size 24 a 40 x 30 box gives 22 / 40
  // = 0.55 and covers 22 x 16.5 pixels.
  const double g = (size - 2) / std::max(max_u - min_u, max_v - min_v);
  CursorBitmap bitmap;
  bitmap.size = size;
  bitmap.pixels.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
  for (int r = 0; r < size; ++r) {
    for (int col = 0; col < size; ++col) {
      Sample sum;
      for (int k = 0; k < 4; ++k) {
        for (int l = 0; l < 4; ++l) {
          const Sample t = turned(((k + 0.5) / 4 + col - 1) / g + min_u, ((l + 0.5) / 4 + r - 1) / g + min_v);
          sum.r += t.r, sum.g += t.g, sum.b += t.b, sum.a += t.a;
        }
      }
      const std::uint8_t alpha = to_byte(std::min(sum.a / 16, 255.0));
      std::uint8_t* px = &bitmap.pixels[(static_cast<std::size_t>(r) * size + col) * 4];
      if (alpha > 0) {
        // The sums hold premultiplied colour, so dividing by the alpha sum restores the plain
        // colour and the sample count cancels out; alpha above 0 rules out a division by zero.
        px[0] = to_byte(std::min(sum.r / sum.a * 255, 255.0));
        px[1] = to_byte(std::min(sum.g / sum.a * 255, 255.0));
        px[2] = to_byte(std::min(sum.b / sum.a * 255, 255.0));
      }
      px[3] = alpha;
    }
  }
  bitmap.hotspot_x = std::clamp(static_cast<int>(std::floor((tip_u - min_u) * g + 1)), 0, size - 1);
  bitmap.hotspot_y = std::clamp(static_cast<int>(std::floor((tip_v - min_v) * g + 1)), 0, size - 1);
  out = std::move(bitmap);
  return true;
}

CursorBitmap PointerPicture::make_bitmap(std::int32_t size) const {
  CursorBitmap bitmap;
  if (render(size, bitmap)) return bitmap;
  bitmap.size = std::max(size, 0);
  // The arrow's tip, (0, 0) in its unit square, lands at pixel position 1, 1.
  bitmap.hotspot_x = bitmap.hotspot_y = 1;
  bitmap.pixels = draw_fallback_arrow(size);
  return bitmap;
}

void PointerPicture::composite(std::vector<std::uint8_t>& frame, int width, int height, int x, int y, int size) const {
  if (width <= 0 || height <= 0) return;
  if (frame.size() < static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3) return;
  const CursorBitmap bitmap = make_bitmap(size);
  for (int r = 0; r < bitmap.size; ++r) {
    const std::int64_t fy = static_cast<std::int64_t>(r) - bitmap.hotspot_y + y;
    if (fy < 0 || fy >= height) continue;
    for (int c = 0; c < bitmap.size; ++c) {
      const std::int64_t fx = static_cast<std::int64_t>(c) - bitmap.hotspot_x + x;
      if (fx < 0 || fx >= width) continue;
      const std::uint8_t* px = &bitmap.pixels[(static_cast<std::size_t>(r) * bitmap.size + c) * 4];
      const unsigned a = px[3];
      if (a == 0) continue;
      std::uint8_t* d = &frame[static_cast<std::size_t>((fy * width + fx) * 3)];
      // Adding 127 rounds to nearest: 200 at alpha 128 over 100 gives 38427 / 255 = 150.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>((px[k] * a + d[k] * (255 - a) + 127) / 255);
    }
  }
}

double arrow_edge_distance(double x, double y) {
  double best = 1e300;
  for (std::size_t i = 0; i < arrow_outline.size(); ++i) {
    const auto& a = arrow_outline[i];
    const auto& b = arrow_outline[(i + 1) % arrow_outline.size()];
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double len2 = ex * ex + ey * ey;
    // The nearest point is the projection onto the edge's line, with t held to 0..1 so that it
    // cannot lie past a corner.
    const double t = len2 > 0 ? std::clamp(((x - a[0]) * ex + (y - a[1]) * ey) / len2, 0.0, 1.0) : 0.0;
    best = std::min(best, std::hypot(x - (a[0] + t * ex), y - (a[1] + t * ey)));
  }
  return best;
}

bool inside_arrow(double x, double y) {
  bool inside = false;
  for (std::size_t i = 0; i < arrow_outline.size(); ++i) {
    const auto& a = arrow_outline[i];
    const auto& b = arrow_outline[(i + 1) % arrow_outline.size()];
    // Counts the edges that a ray to the right crosses; an odd count is inside. Including only one
    // end of an edge keeps shared corners from being miscounted and skips level edges, whose
    // height of 0 would be a divisor below.
    if ((a[1] > y) == (b[1] > y)) continue;
    const double cross = a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
    if (x < cross) inside = !inside;
  }
  return inside;
}

std::vector<std::uint8_t> draw_fallback_arrow(std::int32_t size) {
  if (size < 1) return {};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
  // The unit square spans pixels 1 to n - 1, which needs n of 3 or more.
  if (size < 3) return pixels;
  const double n = size;
  const auto unit = [n](double p) { return (p / n - 1 / n) / (1 - 2 / n); };
  // Line width in unit coordinates: 1 / 14 from 17 pixels up, while for smaller sizes 1.2 / n
  // takes over (0.075 at 16).
  const double t = std::max(n / 14, 1.2) / n;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      int fill = 0, outline = 0;
      for (int k = 0; k < 4; ++k) {
        for (int l = 0; l < 4; ++l) {
          const double ux = unit(c + (k + 0.5) / 4), uy = unit(r + (l + 0.5) / 4);
          const double dist = arrow_edge_distance(ux, uy);
          if (inside_arrow(ux, uy)) {
            ++(dist > t ? fill : outline);
          } else if (dist <= 0.6 * t) {
            ++outline;
          }
        }
      }
      if (fill + outline == 0) continue;
      // Only covered samples mix the colour, and coverage goes into alpha: 8 of 16 gives 128.
      const double e = static_cast<double>(fill) / (fill + outline);
      std::uint8_t* px = &pixels[(static_cast<std::size_t>(r) * size + c) * 4];
      px[0] = to_byte((1 - e) * 72 + e * 255);
      px[1] = to_byte((1 - e) * 36 + e * 250);
      px[2] = to_byte((1 - e) * 56 + e * 252);
      px[3] = to_byte((fill + outline) * 255.0 / 16);
    }
  }
  return pixels;
}

std::int32_t pointer_size_for(int height) {
  return std::max<std::int32_t>(16, static_cast<std::int32_t>(std::lround(height * 24.0 / 544.0)));
}

bool cursor_in_screenshots() {
  const std::optional<std::string> v = env_value("KSN_MOUSE_CURSOR_IN_SHOTS");
  return v && *v == "1";
}

}  // namespace ksn
