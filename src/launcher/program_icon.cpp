#include "launcher/program_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ksn {

namespace {

struct Point {
  double x;
  double y;
};

struct Colour {
  double r;
  double g;
  double b;
};

// In units of the icon's side, y downwards.
constexpr double corner_radius = 0.22;
constexpr Point sun_centre{0.68, 0.32};
constexpr double sun_radius = 0.15;
constexpr Colour sky_top{70, 58, 110};
constexpr Colour sky_bottom{34, 29, 56};
constexpr Colour sun{244, 184, 90};
constexpr Colour bird{206, 104, 52};

// The bird in flight, its wings bent at the wrists: from the left wing's tip up its leading edge,
// round the head, out to the right wing's tip, back along its trailing edge, round the tail and back
// to the left wing.
constexpr std::array<Point, 17> bird_outline{{
    {0.06, 0.58}, {0.26, 0.42}, {0.42, 0.50}, {0.47, 0.45}, {0.50, 0.42}, {0.53, 0.45},
    {0.58, 0.50}, {0.74, 0.42}, {0.94, 0.58}, {0.74, 0.51}, {0.60, 0.59}, {0.58, 0.75},
    {0.54, 0.81}, {0.46, 0.81}, {0.42, 0.75}, {0.40, 0.59}, {0.26, 0.51},
}};

bool in_rounded_square(Point p) {
  if (p.x < 0 || p.y < 0 || p.x > 1 || p.y > 1) return false;
  const double cx = std::clamp(p.x, corner_radius, 1 - corner_radius);
  const double cy = std::clamp(p.y, corner_radius, 1 - corner_radius);
  const double dx = p.x - cx;
  const double dy = p.y - cy;
  return dx * dx + dy * dy <= corner_radius * corner_radius;
}

bool in_sun(Point p) {
  const double dx = p.x - sun_centre.x;
  const double dy = p.y - sun_centre.y;
  return dx * dx + dy * dy <= sun_radius * sun_radius;
}

// Even-odd rule: the number of outline edges a ray to the right crosses.
bool in_bird(Point p) {
  bool inside = false;
  for (std::size_t i = 0, j = bird_outline.size() - 1; i < bird_outline.size(); j = i++) {
    const Point a = bird_outline[i];
    const Point b = bird_outline[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

Colour colour_at(Point p) {
  if (in_bird(p)) return bird;
  if (in_sun(p)) return sun;
  const double t = std::clamp(p.y, 0.0, 1.0);
  return {sky_top.r + (sky_bottom.r - sky_top.r) * t, sky_top.g + (sky_bottom.g - sky_top.g) * t,
          sky_top.b + (sky_bottom.b - sky_top.b) * t};
}

std::uint8_t byte_of(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

std::vector<std::uint8_t> draw_program_icon(int size) {
  if (size <= 0 || size > 1024) return {};
  constexpr int samples = 4;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      Colour sum{0, 0, 0};
      int covered = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const Point p{(x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size};
          if (!in_rounded_square(p)) continue;
          const Colour c = colour_at(p);
          sum.r += c.r;
          sum.g += c.g;
          sum.b += c.b;
          ++covered;
        }
      }
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      if (covered == 0) continue;  // transparent black
      out[0] = byte_of(sum.r / covered);
      out[1] = byte_of(sum.g / covered);
      out[2] = byte_of(sum.b / covered);
      out[3] = byte_of(255.0 * covered / (samples * samples));
    }
  }
  return rgba;
}

}  // namespace ksn
