// The software rasterizer.
//
// Each item is a source rectangle mapped onto the frame by its zoom and turn. Its pixel box is
// found first; every pixel of the box is then mapped back into source coordinates (u, v), stepping
// by the inverse axes along the row, and only pixels whose (u, v) lie inside the source rectangle
// are drawn. Three shaders give a pixel its colour and coverage: a plain rectangle's colour,
// the nearest texel, or a bilinear blend of four texels in 16.16 fixed point. Colours and
// coverage are integers, so a frame is the same whichever band drew which row.
//
// Items come from scripts, so every double is treated as hostile: a value that is NaN, infinite or
// huge is ruled out or held in range before it becomes an integer, and texel addresses are checked
// against the picture's own bytes.

#include "render/software_renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numbers>

#include "graphics/screen_object.hpp"
#include "render/layout_ui.hpp"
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

struct Shade {
  int c[3] = {0, 0, 0};
  int k = 0;
};

template <bool additive>
inline void write_pixel(std::uint8_t* p, const Shade& s) {
  if (s.k <= 0) return;
  const int k = std::min(s.k, 256);
  for (int i = 0; i < 3; ++i) {
    if constexpr (additive) {
      p[i] = static_cast<std::uint8_t>(std::min(p[i] + ((s.c[i] * k) >> 8), 255));
    } else {
      p[i] = static_cast<std::uint8_t>((s.c[i] * k + p[i] * (256 - k)) >> 8);
    }
  }
}

// Walks the rows y0 .. y1 - 1 of the item's box. The shader sees each row start (u, v at the row's
// first pixel), shades each pixel that lies inside the source rectangle, and steps after every
// pixel, drawn or not.
template <bool additive, class Shader>
void scan(std::uint8_t* frame, const Geometry& g, const DrawItem& item, int y0, int y1, Shader& shader) {
  const double w = item.src_w;
  const double h = item.src_h;
  const double dx = g.x0 + 0.5 - g.cx;
  for (int py = y0; py < y1; ++py) {
    const double dy = py + 0.5 - g.cy;
    double u = w / 2 + dx * g.ux + dy * g.uy;
    double v = h / 2 + dx * g.vx + dy * g.vy;
    shader.start_row(u, v);
    std::uint8_t* p = frame + static_cast<std::size_t>(py) * row_bytes + static_cast<std::size_t>(g.x0) * 3;
    for (int px = g.x0; px < g.x1; ++px, p += 3) {
      if (u >= 0 && u < w && v >= 0 && v < h) {
        Shade s;
        if (shader.shade(u, v, s)) write_pixel<additive>(p, s);
      }
      u += g.ux;
      v += g.vx;
      shader.step();
    }
  }
}

struct PlainShader {
  Shade colour;
  void start_row(double, double) {}
  void step() {}
  bool shade(double, double, Shade& s) const {
    s = colour;
    return true;
  }
};

struct NearestShader {
  const std::uint8_t* texels = nullptr;
  std::int32_t width = 0, height = 0;
  double src_x = 0, src_y = 0;
  int m[3] = {0, 0, 0};
  double a = 0;

  void start_row(double, double) {}
  void step() {}
  bool shade(double u, double v, Shade& s) const {
    const double tx = std::trunc(u + src_x);
    const double ty = std::trunc(v + src_y);
    if (!(tx >= 0 && tx < width && ty >= 0 && ty < height)) return false;
    const std::uint8_t* t = texels + (static_cast<std::size_t>(ty) * width + static_cast<std::size_t>(tx)) * 4;
    for (int i = 0; i < 3; ++i) s.c[i] = std::min((t[i] * m[i]) >> 8, 255);
    s.k = static_cast<int>(t[3] * a * 2.0);
    return true;
  }
};

struct BilinearShader {
  const std::uint8_t* texels = nullptr;
  std::int32_t width = 0;
  std::int64_t lo_u = 0, hi_u = 0, lo_v = 0, hi_v = 0;
  double src_x = 0, src_y = 0;
  int m[3] = {0, 0, 0};
  int la = 0;
  std::int64_t du = 0, dv = 0;
  std::int64_t fu = 0, fv = 0;

  void start_row(double u, double v) {
    fu = to_fixed((u + src_x - 0.5) * 65536, fixed_limit);
    fv = to_fixed((v + src_y - 0.5) * 65536, fixed_limit);
  }
  void step() {
    fu += du;
    fv += dv;
  }
  const std::uint8_t* texel(std::int64_t x, std::int64_t y) const {
    return texels + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
  }
  bool shade(double, double, Shade& s) const {
    const std::int64_t x = fu >> 16;
    const std::int64_t y = fv >> 16;
    const std::uint8_t* t00;
    const std::uint8_t* t10;
    const std::uint8_t* t01;
    const std::uint8_t* t11;
    if (x >= lo_u && x < hi_u && y >= lo_v && y < hi_v) {
      // Inside the texel box no neighbour needs clamping.
      t00 = texel(x, y);
      t10 = t00 + 4;
      t01 = t00 + static_cast<std::size_t>(width) * 4;
      t11 = t01 + 4;
    } else {
      const std::int64_t xa = std::clamp(x, lo_u, hi_u);
      const std::int64_t xb = std::clamp(x + 1, lo_u, hi_u);
      const std::int64_t ya = std::clamp(y, lo_v, hi_v);
      const std::int64_t yb = std::clamp(y + 1, lo_v, hi_v);
      t00 = texel(xa, ya);
      t10 = texel(xb, ya);
      t01 = texel(xa, yb);
      t11 = texel(xb, yb);
    }
    if ((t00[3] | t10[3] | t01[3] | t11[3]) == 0) return false;
    const int fx = static_cast<int>((fu >> 8) & 255);
    const int fy = static_cast<int>((fv >> 8) & 255);
    int value[4];
    for (int i = 0; i < 4; ++i) {
      const int top = t00[i] * 256 + (t10[i] - t00[i]) * fx;
      const int bottom = t01[i] * 256 + (t11[i] - t01[i]) * fx;
      value[i] = (top * 256 + (bottom - top) * fy + 32768) >> 16;
    }
    s.k = (value[3] * la) >> 7;
    for (int i = 0; i < 3; ++i) s.c[i] = std::min((value[i] * m[i]) >> 8, 255);
    return true;
  }
};

template <class Shader>
void scan_item(std::uint8_t* frame, const Geometry& g, const DrawItem& item, int y0, int y1, Shader& shader) {
  if (item.additive) {
    scan<true>(frame, g, item, y0, y1, shader);
  } else {
    scan<false>(frame, g, item, y0, y1, shader);
  }
}

// The texel box that bilinear filtering may read: the source rectangle's texels, cut to the
// picture. False when the rectangle lies wholly outside the picture. A source narrower than one
// texel reads the one texel it starts in.
bool texel_range(double start, double size, std::int32_t limit, std::int64_t& lo, std::int64_t& hi) {
  const double first = std::trunc(start);
  const double last = std::min(static_cast<double>(limit), std::trunc(start + size)) - 1;
  if (!(first < limit) || !(last >= 0)) return false;
  lo = first < 0 ? 0 : static_cast<std::int64_t>(first);
  hi = std::min(static_cast<std::int64_t>(last), std::int64_t{limit} - 1);
  if (hi < lo) hi = lo;
  return true;
}

}  // namespace

void rasterize_item(std::span<std::uint8_t> frame, const DrawItem& item, bool smooth, int first, int end) {
  Geometry g;
  if (!item_geometry(item, g)) return;
  const Image* picture = item.picture.get();
  if (picture != nullptr && !picture_usable(*picture)) return;
  const bool bilinear = smooth && picture != nullptr && !identity_mapping(g, item);

  // Rows of the band, cut to the rows that the frame's buffer really holds.
  const int rows = static_cast<int>(std::min<std::size_t>(frame.size() / row_bytes, frame_height));
  const int y0 = std::max(g.y0, std::clamp(first, 0, rows));
  const int y1 = std::min(g.y1, std::clamp(end, 0, rows));
  if (y0 >= y1) return;

  const double a = std::min(item.alpha, 1.0);
  const int m[3] = {light_multiplier(item.light_r), light_multiplier(item.light_g), light_multiplier(item.light_b)};
  if (picture == nullptr) {
    PlainShader shader;
    shader.colour.c[0] = plain_channel(item.light_r);
    shader.colour.c[1] = plain_channel(item.light_g);
    shader.colour.c[2] = plain_channel(item.light_b);
    shader.colour.k = static_cast<int>(a * 256);
    scan_item(frame.data(), g, item, y0, y1, shader);
  } else if (bilinear) {
    BilinearShader shader;
    if (!texel_range(item.src_x, item.src_w, picture->width, shader.lo_u, shader.hi_u)) return;
    if (!texel_range(item.src_y, item.src_h, picture->height, shader.lo_v, shader.hi_v)) return;
    shader.texels = picture->pixels.data();
    shader.width = picture->width;
    shader.src_x = item.src_x;
    shader.src_y = item.src_y;
    std::copy(m, m + 3, shader.m);
    shader.la = static_cast<int>(a * 256);
    shader.du = to_fixed(g.ux * 65536, step_limit);
    shader.dv = to_fixed(g.vx * 65536, step_limit);
    scan_item(frame.data(), g, item, y0, y1, shader);
  } else {
    NearestShader shader;
    shader.texels = picture->pixels.data();
    shader.width = picture->width;
    shader.height = picture->height;
    shader.src_x = item.src_x;
    shader.src_y = item.src_y;
    std::copy(m, m + 3, shader.m);
    shader.a = a;
    scan_item(frame.data(), g, item, y0, y1, shader);
  }
}

bool band_worker(const BandJob& job) {
  try {
    if (!job.list) return false;
    for (const DrawItem& item : job.list->items) rasterize_item(job.frame, item, job.smooth, job.first, job.end);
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

Frame draw_bands(std::shared_ptr<const Scene> list, bool smooth, int bands, const BandThreadStarter& start) {
  Frame frame(frame_bytes, 0);
  bands = std::clamp(bands, 1, 8);
  std::vector<BandJob> jobs(static_cast<std::size_t>(bands));
  for (int i = 0; i < bands; ++i) {
    jobs[i] = BandJob{(i + 1) * frame_height / bands, i * frame_height / bands, list, frame, smooth};
  }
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
  for (int i = 0; i < bands; ++i) {
    if (finished[i]) continue;
    // A band that failed part of the way is cleared first, so that nothing is blended twice.
    const BandJob& job = jobs[i];
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(job.first * row_bytes),
              frame.begin() + static_cast<std::ptrdiff_t>(job.end * row_bytes), std::uint8_t{0});
    band_worker(job);
  }
  return frame;
}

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
  Frame frame = draw_bands(std::move(list), smooth, band_count(switches.bands), start_std_thread);
  report_render_bench(bench);
  return frame;
}

}  // namespace ksn
