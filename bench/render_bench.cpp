// The software rasterizer at 1, 2 and 4 bands on two scenes: eight full-screen layers of
// 960 x 544 pictures, filtered, and 400 filtered glyphs. The reference is the bandwidth bound: one
// memcpy of the frame per layer drawn. Absolute times are noise on these machines; the ratios
// printed at the end are the figure.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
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

// The bandwidth bound: the frame copied once per layer, into a fresh frame as the renderer makes.
void BM_MemcpyFrame(benchmark::State& state) {
  const std::vector<std::uint8_t> source(ksn::frame_bytes, 0x5A);
  for (auto _ : state) {
    std::vector<std::uint8_t> frame(ksn::frame_bytes, 0);
    for (int i = 0; i < state.range(0); ++i) {
      std::memcpy(frame.data(), source.data(), frame.size());
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(frame.data());
  }
}

BENCHMARK_CAPTURE(BM_RenderSoftware, layers, 0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderSoftware, text, 1)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFrame)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then each rendering's time as a multiple of its bandwidth bound.
}  // namespace

int main(int argc, char** argv) {
  std::vector<ksn::bench::RatioPair> pairs;
  for (const char* bands : {"1", "2", "4"}) {
    pairs.push_back({std::string("BM_RenderSoftware/layers/") + bands + "/real_time", "BM_MemcpyFrame/8/real_time"});
    pairs.push_back({std::string("BM_RenderSoftware/text/") + bands + "/real_time", "BM_MemcpyFrame/1/real_time"});
  }
  ksn::bench::RatioReporter reporter(std::move(pairs), "%.2f");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
