// The software rasterizer.
//
// Each item is a source rectangle mapped onto the frame by its zoom and turn. Its pixel box is
// found first; every pixel of the box maps back into source coordinates (u, v) = (u0, v0) + i x
// the inverse axes, and only pixels whose (u, v) lie inside the source rectangle are drawn. Along a
// row those pixels form one run, found once per row by bisection, so the inner loops test nothing.
// Three shaders give a pixel its colour and coverage: a plain rectangle's colour, the nearest
// texel, or a bilinear blend of four texels in 16.16 fixed point, computed two pixels at a time in
// SSE2. Rows along which the texel row stays the same (pictures that are not turned, the common
// case) are filtered in two passes instead, columns first, eight pixels at a time in AVX2 or AVX-512 where the
// processor has it (raster_rows.hpp). Colours and coverage are integers, so a frame is the same
// whichever band drew which row, and every path gives exactly the scalar sums.
//
// A band is drawn a few rows at a time, every item over them before the next rows, into a copy of
// those rows at four bytes per pixel that is packed back into the frame's three bytes as soon as
// they are done, so that the rows being blended stay in the cache.
//
// Items come from scripts, so every double is treated as hostile: a value that is NaN, infinite or
// huge is ruled out or held in range before it becomes an integer, and texel addresses are checked
// against the picture's own bytes.

#include "render/software_renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <numbers>
#include <type_traits>
#include <variant>

#include <emmintrin.h>

#include "graphics/screen_object.hpp"
#include "render/layout_ui.hpp"
#include "render/raster_rows.hpp"
#include "render/render_switches.hpp"

namespace ksn {

namespace {

constexpr std::size_t row_bytes = std::size_t{frame_width} * 3;

// A fixed-point texel coordinate starts within this and a step stays within a 1024th of it, so that
// a row of 960 steps cannot overflow. Coordinates this far out are clamped to the texel box anyway.
constexpr double fixed_limit = 4503599627370496.0;  // 2^52
constexpr double step_limit = fixed_limit / 1024;

std::int64_t to_fixed(double value, double limit) {
  if (!(value > -limit)) return static_cast<std::int64_t>(-limit);  // NaN too
  if (!(value < limit)) return static_cast<std::int64_t>(limit);
  return std::llrint(value);
}

// max(trunc(light x 256), 0). Above 65536 every non-zero channel saturates at 255 anyway.
int light_multiplier(double light) {
  const double m = std::trunc(light * 256);
  if (!(m > 0)) return 0;
  return m >= 65536 ? 65536 : static_cast<int>(m);
}

// A plain rectangle's channel: clamp(trunc(light x 255), 0, 255).
int plain_channel(double light) {
  const double c = std::trunc(light * 255);
  if (!(c > 0)) return 0;
  return c >= 255 ? 255 : static_cast<int>(c);
}

// Where an item lands: its centre in frame pixels from the top-left corner, the inverse axes that
// turn a frame step into a source step, and its pixel box (clamped to the frame and cut to the
// clip box).
struct Geometry {
  double cx = 0, cy = 0;
  double ux = 0, uy = 0, vx = 0, vy = 0;
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

int frame_edge(double value, int size) { return static_cast<int>(std::clamp(value, 0.0, static_cast<double>(size))); }

// False when the item draws nothing: no alpha, no extent, or a box that cannot be computed.
bool item_geometry(const DrawItem& item, Geometry& g) {
  if (!(item.alpha > 0)) return false;
  const double zx = std::fabs(item.zoom_x);
  const double zy = std::fabs(item.zoom_y);
  const double width = zx * item.src_w;
  const double height = zy * item.src_h;
  if (!(width > 0) || !(height > 0)) return false;

  const double angle = item.rotation * std::numbers::pi;
  const double c = std::cos(angle);
  const double n = std::sin(angle);
  double half_w = 0;
  double half_h = 0;
  if (item.screen_axes_zoom) {
    half_w = (std::fabs(n * item.src_h) + std::fabs(c * item.src_w)) / 2 * zx;
    half_h = (std::fabs(c * item.src_h) + std::fabs(n * item.src_w)) / 2 * zy;
    g.ux = c / zx;
    g.uy = -n / zy;
    g.vx = n / zx;
    g.vy = c / zy;
  } else {
    half_w = (std::fabs(n * height) + std::fabs(c * width)) / 2;
    half_h = (std::fabs(c * height) + std::fabs(n * width)) / 2;
    g.ux = c / zx;
    g.uy = -n / zx;
    g.vx = n / zy;
    g.vy = c / zy;
  }
  g.cx = item.x + frame_width / 2;
  g.cy = item.y + frame_height / 2;

  double x0 = std::floor(g.cx - half_w + 0.5);
  double x1 = std::floor(g.cx + half_w + 0.5);
  double y0 = std::floor(g.cy - half_h + 0.5);
  double y1 = std::floor(g.cy + half_h + 0.5);
  if (item.clip) {
    x0 = std::max(x0, std::trunc(item.clip_x0));
    y0 = std::max(y0, std::trunc(item.clip_y0));
    x1 = std::min(x1, std::trunc(item.clip_x1));
    y1 = std::min(y1, std::trunc(item.clip_y1));
    if (std::isnan(item.clip_x0) || std::isnan(item.clip_y0) || std::isnan(item.clip_x1) || std::isnan(item.clip_y1)) {
      return false;
    }
  }
  if (std::isnan(x0) || std::isnan(x1) || std::isnan(y0) || std::isnan(y1)) return false;
  // Clamping keeps the order of the edges, so a box off the frame stays empty.
  g.x0 = frame_edge(x0, frame_width);
  g.x1 = frame_edge(x1, frame_width);
  g.y0 = frame_edge(y0, frame_height);
  g.y1 = frame_edge(y1, frame_height);
  return g.x0 < g.x1 && g.y0 < g.y1;
}

bool near_texel_centre(double value) { return std::fabs(value - std::floor(value) - 0.5) < 1e-6; }

// A picture drawn 1:1 with texel centres on pixel centres: filtering would only reproduce the
// texels, so the nearest path draws it exactly. Decided at the item's own first pixel, not the
// band's, so that every band takes the same path.
bool identity_mapping(const Geometry& g, const DrawItem& item) {
  if (!(std::fabs(g.ux - 1) < 1e-9 && std::fabs(g.uy) < 1e-9 && std::fabs(g.vx) < 1e-9 && std::fabs(g.vy - 1) < 1e-9)) {
    return false;
  }
  const double dx = g.x0 + 0.5 - g.cx;
  const double dy = g.y0 + 0.5 - g.cy;
  const double u = item.src_w / 2 + dx * g.ux + dy * g.uy;
  const double v = item.src_h / 2 + dx * g.vx + dy * g.vy;
  return near_texel_centre(u) && near_texel_centre(v);
}

// A picture can be sampled when it has texels and holds the bytes its sizes promise.
bool picture_usable(const Image& picture) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  return picture.pixels.size() / 4 / static_cast<std::uint64_t>(picture.width) >=
         static_cast<std::uint64_t>(picture.height);
}

// A band is drawn into four bytes per pixel (red, green, blue, one unused), so that every pixel is
// one 32-bit word for the SIMD code, and packed into the frame's three bytes when it is done.
constexpr std::size_t wide_row_bytes = std::size_t{frame_width} * 4;

// Rows first .. end - 1 of the frame, four bytes a pixel; row y starts at pixels + (y - first) * 3840.
struct WideRows {
  std::uint8_t* pixels = nullptr;
  int first = 0;
  std::uint8_t* row(int y) const { return pixels + static_cast<std::size_t>(y - first) * wide_row_bytes; }
};

// Pixel i of a row lies at s0 + i * step along one source axis. Computed afresh for every pixel
// (not summed along the row), so that it is known at any pixel without walking there, and the
// span of pixels inside the source can be found by bisection.
inline double axis_at(double s0, double step, int i) { return i == 0 ? s0 : s0 + i * step; }

// The smallest i in lo .. hi at which a predicate that is false and then true holds; hi if none.
template <class Pred>
int first_true(int lo, int hi, Pred pred) {
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (pred(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Cuts [a, b) to the pixels where inside holds. Along a row every axis moves one way, so the
// pixels inside form one run; the ends decide the common case of a row that lies wholly inside.
template <class Inside>
void cut_span(int& a, int& b, Inside inside) {
  if (a >= b || (inside(a) && inside(b - 1))) return;
  // Find one pixel inside by walking inward from both ends in halving steps; a run that no probe
  // hits is shorter than the gap left between probes, and is then found by a plain walk.
  int hit = -1;
  for (int step = std::max(1, (b - a) / 2); hit < 0; step /= 2) {
    for (int i = a; i < b; i += step) {
      if (inside(i)) {
        hit = i;
        break;
      }
    }
    if (step == 1) break;
  }
  if (hit < 0) {
    b = a;
    return;
  }
  const int lo = a;
  a = first_true(lo, hit, [&](int i) { return inside(i); });
  b = first_true(hit, b, [&](int i) { return !inside(i); });
}

// Walks the rows y0 .. y1 - 1 of the item's box. For each row the span of pixels whose (u, v) lie
// inside the source rectangle is found first; the shader draws that span and nothing else.
template <class Shader>
void scan(const WideRows& target, const Geometry& g, const DrawItem& item, int y0, int y1, const Shader& shader) {
  const double w = item.src_w;
  const double h = item.src_h;
  const double dx = g.x0 + 0.5 - g.cx;
  const int n = g.x1 - g.x0;
  for (int py = y0; py < y1; ++py) {
    const double dy = py + 0.5 - g.cy;
    const double u0 = w / 2 + dx * g.ux + dy * g.uy;
    const double v0 = h / 2 + dx * g.vx + dy * g.vy;
    int a = 0;
    int b = n;
    cut_span(a, b, [&](int i) {
      const double u = axis_at(u0, g.ux, i);
      const double v = axis_at(v0, g.vx, i);
      return u >= 0 && u < w && v >= 0 && v < h;
    });
    if (a >= b) continue;
    shader.span(target.row(py) + static_cast<std::size_t>(g.x0) * 4, u0, v0, g, a, b);
  }
}

// The blend of one shaded pixel: colour c (0 .. 255) at coverage k (0 .. 256) over the pixel p.
template <bool additive>
inline void blend_pixel(std::uint8_t* p, const int c[3], int k) {
  if (k <= 0) return;
  k = std::min(k, 256);
  for (int i = 0; i < 3; ++i) {
    if constexpr (additive) {
      p[i] = static_cast<std::uint8_t>(std::min(p[i] + ((c[i] * k) >> 8), 255));
    } else {
      p[i] = static_cast<std::uint8_t>((c[i] * k + p[i] * (256 - k)) >> 8);
    }
  }
}

template <bool additive>
struct PlainShader {
  int c[3] = {0, 0, 0};
  int k = 0;
  void span(std::uint8_t* row, double, double, const Geometry&, int a, int b) const {
    for (int i = a; i < b; ++i) blend_pixel<additive>(row + 4 * static_cast<std::size_t>(i), c, k);
  }
};

template <bool additive>
struct NearestShader {
  const std::uint8_t* texels = nullptr;
  std::int32_t width = 0, height = 0;
  double src_x = 0, src_y = 0;
  int m[3] = {0, 0, 0};
  double a = 0;

  void span(std::uint8_t* row, double u0, double v0, const Geometry& g, int first, int end) const {
    for (int i = first; i < end; ++i) {
      const double tx = std::trunc(axis_at(u0, g.ux, i) + src_x);
      const double ty = std::trunc(axis_at(v0, g.vx, i) + src_y);
      if (!(tx >= 0 && tx < width && ty >= 0 && ty < height)) continue;
      const std::uint8_t* t = texels + (static_cast<std::size_t>(ty) * width + static_cast<std::size_t>(tx)) * 4;
      int c[3];
      for (int j = 0; j < 3; ++j) c[j] = std::min((t[j] * m[j]) >> 8, 255);
      blend_pixel<additive>(row + 4 * static_cast<std::size_t>(i), c, static_cast<int>(t[3] * a * 2.0));
    }
  }
};

// The bilinear blend of four texels in 16.16 fixed point, two pixels at a time in SSE2 (the
// x86-64 baseline), lit and blended by RowLight. Per channel, with fx and fy the top eight bits of
// the fractions:
//
//   top    = t00 (256 - fx) + t10 fx                      (at most 65280: 16 bits, unsigned)
//   bottom = t01 (256 - fx) + t11 fx
//   value  = (top (256 - fy) + bottom fy + 32768) >> 16    (0 .. 255)
//
// which is exactly the scalar sum. Multiplies stay in 16-bit lanes: top and bottom are biased by
// -32768 to fit pmaddwd's signed pairs. Rows that are not turned take the two passes of
// raster_rows.hpp instead, which give the same sums.
//
// One pixel's filtered channels as four 32-bit values. r0 holds t00 and t10 in its low eight
// bytes, r1 t01 and t11.
inline __m128i filter_texels(__m128i r0, __m128i r1, int fx, int fy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wx = _mm_set1_epi32((fx << 16) | (256 - fx));
  const __m128i wy = _mm_set1_epi32((fy << 16) | (256 - fy));
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i p0 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(r0, _mm_srli_si128(r0, 4)), zero);
  const __m128i p1 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(r1, _mm_srli_si128(r1, 4)), zero);
  const __m128i top = _mm_sub_epi32(_mm_madd_epi16(p0, wx), bias);
  const __m128i bottom = _mm_sub_epi32(_mm_madd_epi16(p1, wx), bias);
  const __m128i both = _mm_packs_epi32(top, bottom);
  const __m128i pairs = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(pairs, wy), _mm_set1_epi32(32768 * 256 + 32768));
  return _mm_srai_epi32(sum, 16);
}

template <bool additive>
struct BilinearShader {
  const std::uint8_t* texels = nullptr;
  std::int32_t width = 0;
  std::int64_t lo_u = 0, hi_u = 0, lo_v = 0, hi_v = 0;
  double src_x = 0, src_y = 0;
  std::int64_t du = 0, dv = 0;
  const RowLight* light = nullptr;
  RasterKernels kernels = RasterKernels::general;
  FlatRowPlan* plan = nullptr;

  const std::uint8_t* texel(std::int64_t x, std::int64_t y) const {
    return texels + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
  }

  // The two texel rows under a pixel whose top-left texel (x, y) needs no clamping.
  void rows_inside(std::int64_t x, std::int64_t y, __m128i& r0, __m128i& r1) const {
    const std::uint8_t* t = texel(x, y);
    std::uint64_t a, b;
    std::memcpy(&a, t, 8);
    std::memcpy(&b, t + static_cast<std::size_t>(width) * 4, 8);
    r0 = _mm_cvtsi64_si128(static_cast<long long>(a));
    r1 = _mm_cvtsi64_si128(static_cast<long long>(b));
  }

  // The same at the picture's edges, each neighbour held to the texel box.
  void rows_clamped(std::int64_t x, std::int64_t y, __m128i& r0, __m128i& r1) const {
    const std::int64_t xa = std::clamp(x, lo_u, hi_u);
    const std::int64_t xb = std::clamp(x + 1, lo_u, hi_u);
    const std::int64_t ya = std::clamp(y, lo_v, hi_v);
    const std::int64_t yb = std::clamp(y + 1, lo_v, hi_v);
    std::uint32_t t[4];
    std::memcpy(&t[0], texel(xa, ya), 4);
    std::memcpy(&t[1], texel(xb, ya), 4);
    std::memcpy(&t[2], texel(xa, yb), 4);
    std::memcpy(&t[3], texel(xb, yb), 4);
    r0 = _mm_cvtsi64_si128(static_cast<long long>(t[0] | std::uint64_t{t[1]} << 32));
    r1 = _mm_cvtsi64_si128(static_cast<long long>(t[2] | std::uint64_t{t[3]} << 32));
  }

  bool inside(std::int64_t x, std::int64_t y) const { return x >= lo_u && x < hi_u && y >= lo_v && y < hi_v; }

  template <bool clamped>
  __m128i filter_at(std::int64_t fu, std::int64_t fv) const {
    const std::int64_t x = fu >> 16;
    const std::int64_t y = fv >> 16;
    __m128i r0, r1;
    if constexpr (clamped) {
      rows_clamped(x, y, r0, r1);
    } else {
      rows_inside(x, y, r0, r1);
    }
    return filter_texels(r0, r1, static_cast<int>((fu >> 8) & 255), static_cast<int>((fv >> 8) & 255));
  }

  template <bool clamped>
  void run(std::uint8_t* row, std::int64_t fu0, std::int64_t fv0, int a, int b) const {
    int i = a;
    for (; i + 2 <= b; i += 2) {
      const __m128i p = filter_at<clamped>(fu0 + i * du, fv0 + i * dv);
      const __m128i q = filter_at<clamped>(fu0 + (i + 1) * du, fv0 + (i + 1) * dv);
      light->blend<additive>(row + 4 * static_cast<std::size_t>(i), _mm_packs_epi32(p, q), true);
    }
    if (i < b) {
      const __m128i p = filter_at<clamped>(fu0 + i * du, fv0 + i * dv);
      light->blend<additive>(row + 4 * static_cast<std::size_t>(i), _mm_packs_epi32(p, p), false);
    }
  }

  void span(std::uint8_t* row, double u0, double v0, const Geometry&, int a, int b) const {
    const std::int64_t fu0 = to_fixed((u0 + src_x - 0.5) * 65536, fixed_limit);
    const std::int64_t fv0 = to_fixed((v0 + src_y - 0.5) * 65536, fixed_limit);
    if (dv == 0 && du >= -flat_row_max_step && du <= flat_row_max_step && kernels != RasterKernels::general) {
      // The texel row stays the same along the row: the two passes.
      const std::int64_t y = fv0 >> 16;
      FlatRow flat;
      flat.top = texel(0, std::clamp(y, lo_v, hi_v));
      flat.bottom = texel(0, std::clamp(y + 1, lo_v, hi_v));
      flat.stride = static_cast<std::size_t>(width) * 4;
      flat.fy = static_cast<int>((fv0 >> 8) & 255);
      flat.lo_u = lo_u;
      flat.hi_u = hi_u;
      flat.fu = fu0 + a * du;
      flat.du = du;
      flat.count = b - a;
      flat.dst = row + 4 * static_cast<std::size_t>(a);
      flat.light = light;
      flat.plan = plan;
      if (kernels == RasterKernels::avx512) {
        flat_row_avx512(flat, additive);
      } else if (kernels == RasterKernels::avx2) {
        flat_row_avx2(flat, additive);
      } else {
        flat_row_sse2(flat, additive);
      }
      return;
    }
    // The fixed-point position moves one way along the row, so the pixels that need no clamping
    // form one run inside the span; those around it take the clamped path.
    const auto no_clamp = [&](int i) { return inside((fu0 + i * du) >> 16, (fv0 + i * dv) >> 16); };
    int c = a;
    int d = b;
    cut_span(c, d, no_clamp);
    if (c >= d) {
      run<true>(row, fu0, fv0, a, b);
      return;
    }
    run<true>(row, fu0, fv0, a, c);
    run<false>(row, fu0, fv0, c, d);
    run<true>(row, fu0, fv0, d, b);
  }
};

// An item made ready to draw: where it lands and its shader, found once per band, so that the band
// can be drawn in short runs of rows (every item over a few rows before the next rows) while
// those rows stay in the cache.
struct Prepared {
  Geometry g;
  const DrawItem* item = nullptr;
  std::variant<PlainShader<false>, PlainShader<true>, NearestShader<false>, NearestShader<true>,
               BilinearShader<false>, BilinearShader<true>>
      shader;
  RowLight light;  // the light and alpha of the bilinear shaders, which point here
  FlatRowPlan* plan = nullptr;  // a bilinear shader's plan
  bool plan_room = false;       // whether the plan is given room
};

// The texel box that bilinear filtering may read: the source rectangle's texels, cut to the
// picture. False when the rectangle lies wholly outside the picture. A source narrower than one
// texel reads the one texel it starts in.
bool texel_range(double start, double size, std::int32_t limit, std::int64_t& lo, std::int64_t& hi) {
  const double first = std::trunc(start);
  const double end = start + size;
  // Wholly outside: it starts past the last texel or ends before the first. One that ends inside
  // the first texel (the box's last texel is then -1) still reads that texel.
  if (!(first < limit) || !(end > 0)) return false;
  const double last = std::min(static_cast<double>(limit), std::trunc(end)) - 1;
  lo = first < 0 ? 0 : static_cast<std::int64_t>(first);
  hi = std::max(static_cast<std::int64_t>(last), lo);
  return true;
}


// Makes an item ready for rows first .. end - 1; false when it draws nothing there. The bilinear
// shaders point into p and plan, so neither may move afterwards; plan is left as it is (the caller
// keeps what it still holds).
bool prepare(Prepared& p, FlatRowPlan& plan, const DrawItem& item, bool smooth, int first, int end) {
  Geometry& g = p.g;
  if (!item_geometry(item, g)) return false;
  const Image* picture = item.picture.get();
  if (picture != nullptr && !picture_usable(*picture)) return false;
  const bool bilinear = smooth && picture != nullptr && !identity_mapping(g, item);
  if (std::max(g.y0, first) >= std::min(g.y1, end)) return false;
  p.item = &item;

  const double a = std::min(item.alpha, 1.0);
  const int m[3] = {light_multiplier(item.light_r), light_multiplier(item.light_g), light_multiplier(item.light_b)};
  if (picture == nullptr) {
    const auto setup = [&](auto& shader) {
      shader.c[0] = plain_channel(item.light_r);
      shader.c[1] = plain_channel(item.light_g);
      shader.c[2] = plain_channel(item.light_b);
      shader.k = static_cast<int>(a * 256);
    };
    if (item.additive) {
      setup(p.shader.emplace<PlainShader<true>>());
    } else {
      setup(p.shader.emplace<PlainShader<false>>());
    }
  } else if (bilinear) {
    std::int64_t lo_u, hi_u, lo_v, hi_v;
    if (!texel_range(item.src_x, item.src_w, picture->width, lo_u, hi_u)) return false;
    if (!texel_range(item.src_y, item.src_h, picture->height, lo_v, hi_v)) return false;
    p.light = RowLight(m, static_cast<int>(a * 256));
    const auto setup = [&](auto& shader) {
      shader.texels = picture->pixels.data();
      shader.width = picture->width;
      shader.lo_u = lo_u;
      shader.hi_u = hi_u;
      shader.lo_v = lo_v;
      shader.hi_v = hi_v;
      shader.src_x = item.src_x;
      shader.src_y = item.src_y;
      shader.du = to_fixed(g.ux * 65536, step_limit);
      shader.dv = to_fixed(g.vx * 65536, step_limit);
      shader.light = &p.light;
      shader.kernels = raster_kernels();
      shader.plan = &plan;
      p.plan = &plan;
      p.plan_room = shader.kernels == RasterKernels::avx2 || shader.kernels == RasterKernels::avx512;
    };
    if (item.additive) {
      setup(p.shader.emplace<BilinearShader<true>>());
    } else {
      setup(p.shader.emplace<BilinearShader<false>>());
    }
  } else {
    const auto setup = [&](auto& shader) {
      shader.texels = picture->pixels.data();
      shader.width = picture->width;
      shader.height = picture->height;
      shader.src_x = item.src_x;
      shader.src_y = item.src_y;
      std::copy(m, m + 3, shader.m);
      shader.a = a;
    };
    if (item.additive) {
      setup(p.shader.emplace<NearestShader<true>>());
    } else {
      setup(p.shader.emplace<NearestShader<false>>());
    }
  }
  return true;
}

void draw_prepared(const WideRows& target, const Prepared& p, int first, int end) {
  const int y0 = std::max(p.g.y0, first);
  const int y1 = std::min(p.g.y1, end);
  if (y0 >= y1) return;
  std::visit([&](const auto& shader) { scan(target, p.g, *p.item, y0, y1, shader); }, p.shader);
}

// Frame rows first .. end - 1 into four bytes a pixel and back.
void widen_rows(const std::uint8_t* frame, std::uint8_t* wide, int first, int end) {
  const std::uint8_t* src = frame + static_cast<std::size_t>(first) * row_bytes;
  const std::size_t pixels = static_cast<std::size_t>(end - first) * frame_width;
  if (raster_kernels() >= RasterKernels::avx2) {
    widen_avx2(src, wide, pixels);
    return;
  }
  for (std::size_t i = 0; i < pixels; ++i, src += 3, wide += 4) {
    wide[0] = src[0];
    wide[1] = src[1];
    wide[2] = src[2];
    wide[3] = 0;
  }
}

void narrow_rows(const std::uint8_t* wide, std::uint8_t* frame, int first, int end) {
  std::uint8_t* dst = frame + static_cast<std::size_t>(first) * row_bytes;
  const std::size_t pixels = static_cast<std::size_t>(end - first) * frame_width;
  if (raster_kernels() >= RasterKernels::avx2) {
    narrow_avx2(wide, dst, pixels);
    return;
  }
  for (std::size_t i = 0; i < pixels; ++i, dst += 3, wide += 4) {
    dst[0] = wide[0];
    dst[1] = wide[1];
    dst[2] = wide[2];
  }
}

// The rows that a frame buffer of this size really holds, and a band's rows cut to them.
int frame_rows(std::span<std::uint8_t> frame) {
  return static_cast<int>(std::min<std::size_t>(frame.size() / row_bytes, frame_height));
}

// Rows drawn together, every item over them before the next: about 30 kB of wide pixels.
constexpr int chunk_rows = 8;

// What drawing rows needs besides the frame: the wide copy of the rows being drawn, the prepared
// items, their plans and one buffer for all of the plans' room. It belongs to whoever draws (the
// band pool keeps one per band for its life, so it allocates once). It is never a thread-local:
// under mingw-w64 a thread-local that owns memory can be destroyed after the thread's own storage
// is gone, which crashed band threads as they ended.
//
// A plan is kept from one frame to the next: what it holds follows from the row's start, step and
// length alone, which the kernels check before they use it, so a still picture's plans are made
// once. It is dropped when its room moves (with the widths of the items before it) or when other
// kernels draw, whose plans are laid out differently. Plans never share room within a frame, and
// one whose room stayed put was written only by itself.
struct RowScratch {
  std::vector<std::uint8_t> wide;
  std::vector<Prepared> prepared;
  std::vector<FlatRowPlan> plans;
  std::vector<std::int32_t> plan_room;
  RasterKernels plans_kernels = RasterKernels::general;
};

// The first byte of v at a multiple of 64 bytes, for a v given 64 bytes more than it needs: the
// kernels' full-width loads and stores then stay within one cache line each where the rows and
// plans allow.
template <class T>
T* line_aligned(std::vector<T>& v) {
  const auto at = reinterpret_cast<std::uintptr_t>(v.data());
  return v.data() + ((64 - at % 64) % 64) / sizeof(T);
}

constexpr std::size_t line_values = 64 / sizeof(std::int32_t);

// A plan's room, a whole number of cache lines.
std::size_t plan_room_size(int pixels) { return flat_row_plan_groups(pixels) * flat_row_plan_values; }

// Draws items into rows first .. end - 1 of the frame through a wide copy of those rows; black says
// that those rows are all zero, so that the wide copy is cleared instead of read from them.
template <class Items>
void draw_rows(RowScratch& scratch, std::span<std::uint8_t> frame, const Items& items, bool smooth, int first, int end,
               bool black) {
  const int rows = frame_rows(frame);
  first = std::clamp(first, 0, rows);
  end = std::clamp(end, 0, rows);
  if (first >= end) return;
  // Only the rows being drawn are wide, so that they stay in the cache from their widening,
  // through every item, to their narrowing.
  std::vector<std::uint8_t>& wide = scratch.wide;
  wide.resize(static_cast<std::size_t>(std::min(end - first, chunk_rows)) * wide_row_bytes + 64);
  std::uint8_t* const wide_rows = line_aligned(wide);
  std::vector<Prepared>& prepared = scratch.prepared;
  std::vector<FlatRowPlan>& plans = scratch.plans;
  std::vector<std::int32_t>& plan_room = scratch.plan_room;
  prepared.clear();
  prepared.reserve(std::size(items));  // the bilinear shaders point into their entries
  plans.resize(std::size(items));
  for (const DrawItem& item : items) {
    FlatRowPlan& plan = plans[prepared.size()];
    if (!prepare(prepared.emplace_back(), plan, item, smooth, first, end)) prepared.pop_back();
  }
  std::size_t room = 0;
  for (const Prepared& p : prepared) room += plan_room_size(p.g.x1 - p.g.x0) * p.plan_room;
  const std::int32_t* const old_room = plan_room.data();
  plan_room.resize(room + line_values);
  // Every plan is either given its room below or dropped, so that none keeps room it lost.
  if (plan_room.data() != old_room || scratch.plans_kernels != raster_kernels()) {
    std::fill(plans.begin(), plans.end(), FlatRowPlan{});
    scratch.plans_kernels = raster_kernels();
  }
  std::fill(plans.begin() + static_cast<std::ptrdiff_t>(prepared.size()), plans.end(), FlatRowPlan{});
  std::int32_t* next = line_aligned(plan_room);
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    Prepared& p = prepared[i];  // its plan, if any, is plans[i]
    if (!p.plan_room) {
      plans[i] = FlatRowPlan{};
      continue;
    }
    if (p.plan->values != next) *p.plan = FlatRowPlan{};
    p.plan->values = next;
    next += plan_room_size(p.g.x1 - p.g.x0);
  }
  for (int y = first; y < end; y += chunk_rows) {
    const int chunk_end = std::min(end, y + chunk_rows);
    if (black) {
      std::memset(wide_rows, 0, static_cast<std::size_t>(chunk_end - y) * wide_row_bytes);
    } else {
      widen_rows(frame.data(), wide_rows, y, chunk_end);
    }
    const WideRows target{wide_rows, y};
    for (const Prepared& p : prepared) draw_prepared(target, p, y, chunk_end);
    narrow_rows(wide_rows, frame.data(), y, chunk_end);
  }
}

}  // namespace

void rasterize_item(std::span<std::uint8_t> frame, const DrawItem& item, bool smooth, int first, int end) {
  RowScratch scratch;
  draw_rows(scratch, frame, std::span<const DrawItem>(&item, 1), smooth, first, end, false);
}

namespace {

// The band's rows drawn with the caller's scratch; catches everything.
bool draw_band(const BandJob& job, RowScratch& scratch) {
  try {
    if (!job.list) return false;
    draw_rows(scratch, job.frame, job.list->items, job.smooth, job.first, job.end, job.black);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "software renderer: rows %d to %d failed: %s\n", static_cast<int>(job.first),
                 static_cast<int>(job.end), e.what());
    return false;
  } catch (...) {
    std::fprintf(stderr, "software renderer: rows %d to %d failed\n", static_cast<int>(job.first),
                 static_cast<int>(job.end));
    return false;
  }
}

}  // namespace

bool band_worker(const BandJob& job) {
  RowScratch scratch;
  return draw_band(job, scratch);
}

int band_count(const std::optional<std::string>& text) {
  if (!text) return 4;
  // strtol saturates where atol would overflow.
  const long n = std::strtol(text->c_str(), nullptr, 10);
  return static_cast<int>(std::clamp(n, 1L, 8L));
}

namespace {

// Joins every started band, also when the caller leaves early.
struct JoinAll {
  std::vector<std::thread>& threads;
  ~JoinAll() {
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

namespace {

std::vector<BandJob> band_jobs(const std::shared_ptr<const Scene>& list, std::span<std::uint8_t> frame, bool smooth,
                               int bands) {
  std::vector<BandJob> jobs(static_cast<std::size_t>(bands));
  for (int i = 0; i < bands; ++i) {
    jobs[i] = BandJob{(i + 1) * frame_height / bands, i * frame_height / bands, list, frame, smooth};
  }
  return jobs;
}

// Draws on the calling thread every band whose flag is not set.
void finish_bands(Frame& frame, const std::vector<BandJob>& jobs, const std::vector<char>& finished) {
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (finished[i]) continue;
    // A band that failed part of the way is cleared first, so that nothing is blended twice.
    const BandJob& job = jobs[i];
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(job.first * row_bytes),
              frame.begin() + static_cast<std::ptrdiff_t>(job.end * row_bytes), std::uint8_t{0});
    band_worker(job);
  }
}

// Band threads that live as long as the program, so that a frame costs no thread starts. Each
// waits for the next frame's number to change, draws its band of that frame if it has one, and
// counts itself done. One frame at a time uses them: a caller that finds them busy (the present
// thread and a screenshot at once) draws with threads of its own instead. The state is shared with
// the threads, which are detached and never stopped; the pool itself is never destroyed, so no
// thread is joined while the program exits.
class BandPool {
 public:
  static BandPool& instance() {
    static BandPool* const pool = new BandPool;
    return *pool;
  }

  // Draws the jobs, job 0 on this thread and job i on band thread i - 1; false when another frame
  // holds the pool. Jobs without a running thread, and jobs that failed, stay unfinished.
  bool draw(const std::vector<BandJob>& jobs, std::vector<char>& finished) {
    std::unique_lock<std::mutex> frame_lock(state_->frame, std::try_to_lock);
    if (!frame_lock.owns_lock()) return false;
    const int wanted = static_cast<int>(jobs.size()) - 1;
    while (threads_ < wanted && start_thread()) ++threads_;
    const int helpers = std::min(threads_, wanted);
    State& s = *state_;
    {
      const std::lock_guard<std::mutex> lock(s.lock);
      s.jobs = jobs.data();
      s.finished = finished.data();
      s.helpers = helpers;
      s.pending = helpers;
      ++s.number;
    }
    s.wake.notify_all();
    finished[0] = draw_band(jobs[0], scratch_) ? 1 : 0;
    std::unique_lock<std::mutex> lock(s.lock);
    s.done.wait(lock, [&] { return s.pending == 0; });
    s.jobs = nullptr;
    s.finished = nullptr;
    return true;
  }

 private:
  struct State {
    std::mutex frame;  // held by the caller for a whole frame
    std::mutex lock;   // guards the fields below
    std::condition_variable wake, done;
    std::uint64_t number = 0;  // of the last frame handed out
    const BandJob* jobs = nullptr;
    char* finished = nullptr;
    int helpers = 0;  // band threads that take part in that frame
    int pending = 0;  // of those, the ones not done yet
  };

  bool start_thread() {
    const int index = threads_;
    try {
      std::thread([state = state_, index, seen = state_->number]() mutable { run(*state, index, seen); }).detach();
      return true;
    } catch (...) {
      return false;  // fewer threads: the caller draws the bands that have none
    }
  }

  static void run(State& s, int index, std::uint64_t seen) {
    try {
      RowScratch scratch;
      std::unique_lock<std::mutex> lock(s.lock);
      for (;;) {
        s.wake.wait(lock, [&] { return s.number != seen; });
        seen = s.number;
        if (index >= s.helpers) continue;
        const BandJob& job = s.jobs[index + 1];
        char* flag = &s.finished[index + 1];
        lock.unlock();
        *flag = draw_band(job, scratch) ? 1 : 0;
        lock.lock();
        if (--s.pending == 0) s.done.notify_one();
      }
    } catch (...) {
      // band_worker catches everything, so only locking could end up here, which does not
      // fail on a mutex that this thread holds correctly.
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  int threads_ = 0;     // started; only the caller holding the frame lock changes it
  RowScratch scratch_;  // band 0's, used by the caller holding the frame lock
};

}  // namespace

Frame draw_bands(std::shared_ptr<const Scene> list, bool smooth, int bands, const BandThreadStarter& start) {
  Frame frame(frame_bytes, 0);
  bands = std::clamp(bands, 1, 8);
  const std::vector<BandJob> jobs = band_jobs(list, frame, smooth, bands);
  // One flag per band, each written only by its own thread before the join that publishes it.
  std::vector<char> finished(static_cast<std::size_t>(bands), 0);
  {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(bands));
    JoinAll join{threads};
    for (int i = 1; i < bands; ++i) {
      // The thread owns its copy of the job; the list inside it is shared.
      auto job = std::make_shared<const BandJob>(jobs[i]);
      char* flag = &finished[i];
      try {
        threads.push_back(start([job, flag] { *flag = band_worker(*job) ? 1 : 0; }));
      } catch (...) {
        // Left unfinished: drawn below on this thread.
      }
    }
    finished[0] = band_worker(jobs[0]) ? 1 : 0;
  }
  finish_bands(frame, jobs, finished);
  return frame;
}

namespace {

// The renderer's own frames go through the band pool; draw_bands is its fallback.
Frame draw_pooled(std::shared_ptr<const Scene> list, bool smooth, int bands) {
  bands = std::clamp(bands, 1, 8);
  Frame frame(frame_bytes, 0);
  std::vector<BandJob> jobs = band_jobs(list, frame, smooth, bands);
  // The frame is new, and a band drawn again after a failure is cleared first: the bands need not
  // read their rows before drawing.
  for (BandJob& job : jobs) job.black = true;
  std::vector<char> finished(static_cast<std::size_t>(bands), 0);
  if (!BandPool::instance().draw(jobs, finished)) return draw_bands(std::move(list), smooth, bands, start_std_thread);
  finish_bands(frame, jobs, finished);
  return frame;
}

}  // namespace

Frame render_software(const Scene& scene, bool smooth) {
  const RenderSwitches& switches = render_switches();
  RenderBench bench;
  if (switches.render_bench) {
    bench.on = true;
    bench.start = std::chrono::steady_clock::now();
    bench.items = scene.items.size();
  }
  // Laid out with the hidden items dropped, exactly as the GPU draws it.
  auto list = std::make_shared<const Scene>(gpu_draw_list(scene));
  Frame frame = draw_pooled(std::move(list), smooth, band_count(switches.bands));
  report_render_bench(bench);
  return frame;
}

}  // namespace ksn
