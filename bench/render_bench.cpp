// The software rasterizer at 1, 2 and 4 bands on two scenes: eight full-screen layers of
// 960 x 544 pictures, filtered, and 400 filtered glyphs. The layers' reference is the bandwidth
// bound: every layer's texels read once and the frame written once and nothing computed, in as many
// threads as bands (each taking its rows). All the figures of a scene are timed in turn, frame by
// frame, on the wall clock. Absolute times are noise on these machines; the ratios are the figure.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <emmintrin.h>

#include "ratio_reporter.hpp"
#include "render/raster_rows.hpp"
#include "render/render_switches.hpp"
#include "render/scene.hpp"
#include "render/software_renderer.hpp"

namespace {

using ksn::DrawItem;
using ksn::Scene;

ksn::Picture make_picture(int width, int height, int seed, bool glyph) {
  auto image = std::make_shared<ksn::Image>();
  image->width = width;
  image->height = height;
  image->pixels.resize(static_cast<std::size_t>(width) * height * 4);
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::uint8_t* p = image->pixels.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += 4) {
      const double d = std::hypot(x - width / 2.0, y - height / 3.0);
      p[0] = static_cast<std::uint8_t>(x / 4 + seed * 30);
      p[1] = static_cast<std::uint8_t>(128 + 100 * std::sin(d / 40.0));
      p[2] = static_cast<std::uint8_t>(y / 3 + rng() % 8);
      // Glyphs are mostly clear with opaque strokes; the layers are opaque but for soft holes.
      p[3] = glyph ? static_cast<std::uint8_t>((x % 9 < 3 || y % 11 < 3) ? 128 : 0)
                   : static_cast<std::uint8_t>(d < 120 ? 64 : 128);
    }
  }
  return image;
}

// Eight layers covering the screen, each a little zoomed so that every pixel is filtered.
Scene layer_scene() {
  Scene scene;
  for (int i = 0; i < 8; ++i) {
    DrawItem item;
    item.layer = i;
    item.picture = make_picture(960, 544, i, false);
    item.src_w = 960;
    item.src_h = 544;
    item.zoom_x = item.zoom_y = 1.002;
    item.alpha = 0.9;
    scene.items.push_back(item);
  }
  return scene;
}

// 400 glyphs of 36 x 42 texels, in 20 lines of 20, drawn at two thirds of their size.
Scene text_scene() {
  Scene scene;
  const ksn::Picture glyph = make_picture(36, 42, 3, true);
  for (int i = 0; i < 400; ++i) {
    DrawItem item;
    item.layer = 5;
    item.picture = glyph;
    item.src_w = 36;
    item.src_h = 42;
    item.zoom_x = item.zoom_y = 2.0 / 3;
    item.x = -220 + (i % 20) * 22.5;
    item.y = -120 + (i / 20) * 12.5;
    scene.items.push_back(item);
  }
  return scene;
}

const Scene& scene_of(int kind) {
  static const Scene layers = layer_scene();
  static const Scene text = text_scene();
  return kind == 0 ? layers : text;
}

// One frame of the scene at the given band count: the renderer's own path, with its band threads
// kept for the run.
void render_frame(const Scene& scene, int bands) {
  ksn::RenderSwitches switches;
  switches.bands = std::to_string(bands);
  ksn::set_render_switches(switches);
  ksn::Frame frame = ksn::render_software(scene, true);
  benchmark::DoNotOptimize(frame.data());
}

// The same at one band with the given kernels (which the processor has), then the chosen ones again.
void render_frame_with(const Scene& scene, ksn::RasterKernels kernels) {
  const ksn::RasterKernels chosen = ksn::raster_kernels();
  ksn::set_raster_kernels(kernels);
  render_frame(scene, 1);
  ksn::set_raster_kernels(chosen);
}

// The bandwidth bound: one pass over rows first .. end - 1 that reads every picture's row once and
// writes the frame's row once, and does nothing else: the texels are folded together sixteen bytes
// at a time in four independent registers (so that no read can be dropped and none waits for
// another), and the frame's row is set from the fold.
void touch_rows(const Scene& scene, std::uint8_t* frame, int first, int end) {
  for (int y = first; y < end; ++y) {
    __m128i fold[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (const DrawItem& item : scene.items) {
      const ksn::Image& picture = *item.picture;
      if (y >= picture.height) continue;
      const std::uint8_t* texels = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 4;
      const int bytes = std::min(picture.width, ksn::frame_width) * 4;
      int i = 0;
      for (; i + 64 <= bytes; i += 64) {
        for (int k = 0; k < 4; ++k) {
          fold[k] = _mm_or_si128(fold[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i + 16 * k)));
        }
      }
      for (; i < bytes; ++i) fold[0] = _mm_or_si128(fold[0], _mm_cvtsi32_si128(texels[i]));
    }
    const __m128i all = _mm_or_si128(_mm_or_si128(fold[0], fold[1]), _mm_or_si128(fold[2], fold[3]));
    std::memset(frame + static_cast<std::size_t>(y) * ksn::frame_width * 3, _mm_cvtsi128_si32(all) & 0xff,
                static_cast<std::size_t>(ksn::frame_width) * 3);
  }
}

// Threads that live for the whole run, as the renderer's band threads do, so that the bound
// carries no thread starts either: each frame, thread i - 1 draws band i while the caller draws
// band 0, and the caller waits for all of them.
class ReferenceBands {
 public:
  explicit ReferenceBands(int bands) : bands_(bands) {
    for (int i = 1; i < bands; ++i) threads_.emplace_back([this, i] { run(i); });
  }
  ~ReferenceBands() {
    {
      const std::lock_guard<std::mutex> lock(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void draw(const Scene& scene, std::uint8_t* frame) {
    {
      const std::lock_guard<std::mutex> lock(lock_);
      scene_ = &scene;
      frame_ = frame;
      pending_ = bands_ - 1;
      ++number_;
    }
    wake_.notify_all();
    touch_rows(scene, frame, 0, ksn::frame_height / bands_);
    std::unique_lock<std::mutex> lock(lock_);
    done_.wait(lock, [&] { return pending_ == 0; });
  }

 private:
  void run(int band) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || number_ != seen; });
      if (stop_) return;
      seen = number_;
      const Scene& scene = *scene_;
      std::uint8_t* frame = frame_;
      lock.unlock();
      touch_rows(scene, frame, band * ksn::frame_height / bands_, (band + 1) * ksn::frame_height / bands_);
      lock.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }

  const int bands_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::uint64_t number_ = 0;
  const Scene* scene_ = nullptr;
  std::uint8_t* frame_ = nullptr;
  int pending_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Into a fresh frame as the renderer makes, its bands on threads kept for the run as the
// renderer keeps its own.
void read_layers_once(ReferenceBands& pool, const Scene& scene) {
  ksn::Frame frame(ksn::frame_bytes, 0);
  pool.draw(scene, frame.data());
  benchmark::DoNotOptimize(frame.data());
  benchmark::ClobberMemory();
}

// Every figure of a scene in turn: the raster at each band count, the bound at as many threads, and
// the one-band variants the kernels are measured by (the four-texel sample for
// every filtered item, as every item was drawn before the column passes; the AVX2 kernels, the
// figure for processors without AVX-512).
void BM_InTurn(benchmark::State& state, int kind) {
  const Scene& scene = scene_of(kind);
  const ksn::Frame first = ksn::render_software(scene, true);
  if (std::all_of(first.begin(), first.end(), [](std::uint8_t b) { return b == 0; })) {
    state.SkipWithError("the scene drew nothing");
    return;
  }
  ksn::bench::InTurn sides;
  std::vector<std::unique_ptr<ReferenceBands>> pools;
  for (int bands : {1, 2, 4}) {
    sides.add("raster_" + std::to_string(bands), [&scene, bands] { render_frame(scene, bands); });
    ReferenceBands& pool = *pools.emplace_back(std::make_unique<ReferenceBands>(bands));
    sides.add("bound_" + std::to_string(bands), [&pool, &scene] { read_layers_once(pool, scene); });
  }
  sides.add("four_texel_1", [&scene] { render_frame_with(scene, ksn::RasterKernels::general); });
  const ksn::RasterKernels chosen = ksn::raster_kernels();
  if (kind == 0 && ksn::set_raster_kernels(ksn::RasterKernels::avx2)) {
    ksn::set_raster_kernels(chosen);
    sides.add("avx2_1", [&scene] { render_frame_with(scene, ksn::RasterKernels::avx2); });
  }
  sides.run(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ksn::frame_bytes));
}

// Several seconds each: every iteration draws some ten frames, and the ratios want many iterations.
BENCHMARK_CAPTURE(BM_InTurn, layers, 0)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_InTurn, text, 1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  std::vector<ksn::bench::RatioPair> pairs;
  // Each band count against the bound at the same count, and on the layers also against the
  // single-threaded bound, which shows how the bands scale. The text is measured against its bound at
  // as many threads only: a speed-up of several threads over one says how many cores were free as
  // much as what the bands do (it moved by more than half between two runs on a shared machine),
  // while both sides at one count meet the same load. Every side of a scene is timed in turn.
  const std::string layers = "BM_InTurn/layers/min_time:3.000/manual_time";
  const std::string text = "BM_InTurn/text/min_time:2.000/manual_time";
  const char* bound = "wall time against reading every layer's texels once and writing the frame once, at as many "
                      "threads, timed in turn";
  const char* one_thread_bound = "wall time against the same read and write on one thread, timed in turn";
  const char* four_texel = "wall time against the same scene at one band with the four-texel sample for every item, "
                           "timed in turn";
  using ksn::bench::RatioPair;
  for (const char* bands : {"1", "2", "4"}) {
    const std::string ours = std::string("raster_") + bands;
    pairs.push_back(RatioPair::in_turn(layers, ours, std::string("bound_") + bands, bound));
    if (std::string(bands) != "1") pairs.push_back(RatioPair::in_turn(layers, ours, "bound_1", one_thread_bound));
  }
  pairs.push_back(RatioPair::in_turn(layers, "four_texel_1", "bound_1", one_thread_bound));
  pairs.push_back(RatioPair::in_turn(layers, "avx2_1", "bound_1", one_thread_bound));
  pairs.push_back(RatioPair::in_turn(layers, "raster_1", "four_texel_1", four_texel));
  pairs.push_back(RatioPair::in_turn(text, "raster_1", "four_texel_1", four_texel));
  for (const char* bands : {"1", "2", "4"}) {
    pairs.push_back(RatioPair::in_turn(text, std::string("raster_") + bands, std::string("bound_") + bands, bound));
  }
  ksn::bench::RatioReporter reporter(std::move(pairs), "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
