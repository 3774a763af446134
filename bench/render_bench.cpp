// The software rasterizer at 1, 2 and 4 bands on two scenes: eight full-screen layers of
// 960 x 544 pictures, filtered, and 400 filtered glyphs. The layers' reference is the bandwidth
// bound: every layer's texels read once and the frame written once, in as many threads as bands
// (each taking its rows). Absolute times are noise on these machines; the ratios are the figure.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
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

void BM_RenderSoftware(benchmark::State& state, int kind) {
  ksn::RenderSwitches switches;
  switches.bands = std::to_string(state.range(0));
  ksn::set_render_switches(switches);
  const Scene& scene = scene_of(kind);
  const ksn::Frame first = ksn::render_software(scene, true);
  if (std::all_of(first.begin(), first.end(), [](std::uint8_t b) { return b == 0; })) {
    state.SkipWithError("the scene drew nothing");
    return;
  }
  for (auto _ : state) {
    ksn::Frame frame = ksn::render_software(scene, true);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ksn::frame_bytes));
}

// The same at one band with the four-texel sample for every filtered item, as every item was
// drawn before the column passes: the figure they are measured by.
void BM_RenderFourTexel(benchmark::State& state, int kind) {
  const ksn::RasterKernels chosen = ksn::raster_kernels();
  ksn::set_raster_kernels(ksn::RasterKernels::general);
  BM_RenderSoftware(state, kind);
  ksn::set_raster_kernels(chosen);
}

// The same at one band with the AVX2 kernels, where the processor has wider ones too: the figure
// for processors without AVX-512.
void BM_RenderAvx2(benchmark::State& state, int kind) {
  const ksn::RasterKernels chosen = ksn::raster_kernels();
  if (!ksn::set_raster_kernels(ksn::RasterKernels::avx2)) {
    state.SkipWithError("the processor has no AVX2");
    return;
  }
  BM_RenderSoftware(state, kind);
  ksn::set_raster_kernels(chosen);
}

// The bandwidth bound: one pass over rows first .. end - 1 that reads every picture's row once and
// writes the frame's row once (the brightest texel of each channel, so that no read can be dropped).
void touch_rows(const Scene& scene, std::uint8_t* frame, int first, int end) {
  std::vector<std::uint8_t> row(ksn::frame_width * 4);
  for (int y = first; y < end; ++y) {
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    for (const DrawItem& item : scene.items) {
      const ksn::Image& picture = *item.picture;
      if (y >= picture.height) continue;
      const std::uint8_t* texels = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 4;
      const int bytes = std::min(picture.width, ksn::frame_width) * 4;
      int i = 0;
      for (; i + 16 <= bytes; i += 16) {
        auto* r = reinterpret_cast<__m128i*>(row.data() + i);
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i));
        _mm_storeu_si128(r, _mm_max_epu8(_mm_loadu_si128(r), t));
      }
      for (; i < bytes; ++i) row[i] = std::max(row[i], texels[i]);
    }
    std::uint8_t* out = frame + static_cast<std::size_t>(y) * ksn::frame_width * 3;
    for (int x = 0; x < ksn::frame_width; ++x) {
      out[3 * x] = row[4 * x];
      out[3 * x + 1] = row[4 * x + 1];
      out[3 * x + 2] = row[4 * x + 2];
    }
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
void BM_ReadLayersOnce(benchmark::State& state, int kind) {
  const Scene& scene = scene_of(kind);
  const int bands = static_cast<int>(state.range(0));
  ReferenceBands pool(bands);
  for (auto _ : state) {
    ksn::Frame frame(ksn::frame_bytes, 0);
    pool.draw(scene, frame.data());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ksn::frame_bytes));
}

BENCHMARK_CAPTURE(BM_RenderSoftware, layers, 0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderSoftware, text, 1)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderFourTexel, layers, 0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderFourTexel, text, 1)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderAvx2, layers, 0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadLayersOnce, layers, 0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<ksn::bench::RatioPair> pairs;
  // Each band count against the bound at the same count and against the single-threaded bound,
  // which shows how the bands scale; text against the one-band text run, which shows whether the
  // bands pay for themselves on small items.
  const std::string one_thread = "BM_ReadLayersOnce/layers/1/real_time";
  const char* bound = "the bandwidth bound at as many threads, timed in this run";
  const char* one_thread_bound = "the bandwidth bound on one thread, timed in this run";
  const char* four_texel = "the same scene at one band with the four-texel sample for every item, in this run";
  const char* one_band = "the same text at one band, in this run; below 1: the bands pay for themselves";
  for (const char* bands : {"1", "2", "4"}) {
    const std::string ours = std::string("BM_RenderSoftware/layers/") + bands + "/real_time";
    pairs.push_back({ours, std::string("BM_ReadLayersOnce/layers/") + bands + "/real_time", bound});
    if (std::string(bands) != "1") pairs.push_back({ours, one_thread, one_thread_bound});
  }
  pairs.push_back({"BM_RenderFourTexel/layers/1/real_time", one_thread, one_thread_bound});
  pairs.push_back({"BM_RenderAvx2/layers/1/real_time", one_thread, one_thread_bound});
  pairs.push_back({"BM_RenderSoftware/layers/1/real_time", "BM_RenderFourTexel/layers/1/real_time", four_texel});
  pairs.push_back({"BM_RenderSoftware/text/1/real_time", "BM_RenderFourTexel/text/1/real_time", four_texel});
  pairs.push_back({"BM_RenderSoftware/text/2/real_time", "BM_RenderSoftware/text/1/real_time", one_band});
  pairs.push_back({"BM_RenderSoftware/text/4/real_time", "BM_RenderSoftware/text/1/real_time", one_band});
  ksn::bench::RatioReporter reporter(std::move(pairs), "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
