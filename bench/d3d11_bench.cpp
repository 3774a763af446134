// The Direct3D 11 presenter against the software rasterizer on the same laid-out scenes, in the same
// run (Windows build; under Wine the GPU is a software one, so only the ratios mean anything).
//
// - A busy frame: a background, four translucent full-screen layers, 60 turned and zoomed sprites,
//   400 glyphs and 30 plain boxes.
// - Many small items: 1000 small plain items.
// For each, the GPU frame is timed up to its read-back, so that the device has finished drawing it,
// and the software frame is the rasterizer in its default four bands: both whole frames on the wall
// clock, timed in turn frame by frame, since the device's work under Wine shares the processors
// with the machine's other load. Beside them, the present thread's own processor time inside
// present_items on the small items, per item: what issuing a draw costs the present thread, a
// figure of its own (the device's work is not in it, so it is set against no frame).

#include <windows.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ratio_reporter.hpp"
#include "render/d3d11_renderer.hpp"
#include "render/scene.hpp"
#include "render/software_renderer.hpp"
#include "support/draw_items.hpp"

namespace {

using ksn::DrawItem;
using ksn::Scene;

ksn::Picture make_picture(int width, int height, int seed, bool glyph) {
  auto image = std::make_shared<ksn::Image>();
  image->width = width;
  image->height = height;
  image->pixels.resize(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* p = image->pixels.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += 4) {
      const double d = std::hypot(x - width / 2.0, y - height / 3.0);
      p[0] = static_cast<std::uint8_t>(x / 4 + seed * 30);
      p[1] = static_cast<std::uint8_t>(128 + 100 * std::sin(d / 40.0));
      p[2] = static_cast<std::uint8_t>(y / 3 + seed * 17);
      p[3] = glyph ? static_cast<std::uint8_t>((x % 9 < 3 || y % 11 < 3) ? 128 : 0)
                   : static_cast<std::uint8_t>(d < 120 ? 64 : 128);
    }
  }
  return image;
}

using ksn::test::picture_item;

DrawItem plain_item(double w, double h, double x, double y, double shade) {
  return ksn::test::plain_item(w, h, x, y, {shade, 1 - shade, 0.5}, 0.8);
}

// Laid out already: frame pixels about the frame's centre.
std::shared_ptr<const Scene> busy_scene() {
  auto scene = std::make_shared<Scene>();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> across(-440, 440), down(-250, 250), turn(-1, 1), zoom(0.5, 1.8);
  scene->items.push_back(picture_item(make_picture(960, 544, 0, false), 0, 0));
  for (int i = 1; i <= 4; ++i) {
    DrawItem layer = picture_item(make_picture(960, 544, i, false), 0, 0);
    layer.zoom_x = layer.zoom_y = 1.002;
    layer.alpha = 0.5;
    scene->items.push_back(layer);
  }
  const ksn::Picture sprite = make_picture(128, 160, 5, false);
  for (int i = 0; i < 60; ++i) {
    DrawItem item = picture_item(sprite, across(rng), down(rng));
    item.rotation = turn(rng);
    item.zoom_x = item.zoom_y = zoom(rng);
    item.additive = i % 5 == 0;
    scene->items.push_back(item);
  }
  const ksn::Picture glyph = make_picture(36, 42, 3, true);
  for (int i = 0; i < 400; ++i) {
    DrawItem item = picture_item(glyph, -440 + (i % 40) * 22.5, -200 + (i / 40) * 30);
    item.zoom_x = item.zoom_y = 2.0 / 3;
    scene->items.push_back(item);
  }
  for (int i = 0; i < 30; ++i) scene->items.push_back(plain_item(80, 40, across(rng), down(rng), i / 30.0));
  return scene;
}

std::shared_ptr<const Scene> small_items_scene() {
  auto scene = std::make_shared<Scene>();
  for (int i = 0; i < 1000; ++i) {
    scene->items.push_back(plain_item(6, 6, -450 + (i % 50) * 18, -250 + (i / 50) * 25, (i % 10) / 10.0));
  }
  return scene;
}

// A hidden 960 x 544 window and its renderer at scene scale 1, without vertical sync.
struct Gpu {
  HWND window = nullptr;
  std::unique_ptr<ksn::D3D11Renderer> renderer;
  std::string failure;

  Gpu() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ksn_d3d11_bench";
    RegisterClassW(&wc);
    RECT r{0, 0, ksn::frame_width, ksn::frame_height};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    window = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                             r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    renderer = ksn::D3D11Renderer::create(window, ksn::frame_width, ksn::frame_height, {}, &failure);
    if (renderer) {
      renderer->set_render_scale(1);
      renderer->set_vsync(false);
    }
  }
};

Gpu& gpu() {
  static Gpu g;
  return g;
}

// The GPU frame against the software one: both must draw the same picture before timing starts.
bool frames_agree(const Scene& scene, std::string& why) {
  Gpu& g = gpu();
  g.renderer->present_items(scene);
  ksn::Frame shown;
  if (!g.renderer->read_back(shown)) {
    why = "no read-back";
    return false;
  }
  const ksn::Frame software = ksn::draw_bands(std::make_shared<Scene>(scene), true, 4,
                                              [](std::function<void()> body) { return std::thread(std::move(body)); });
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) sum += static_cast<std::uint64_t>(std::abs(shown[i] - software[i]));
  const double mean = static_cast<double>(sum) / static_cast<double>(shown.size());
  if (mean > 1.0) {
    why = "the GPU frame differs from the software frame by " + std::to_string(mean) + " on average";
    return false;
  }
  return true;
}

// The GPU frame (gpu_frame) and the software frame (software_frame) of the same scene, in turn.
void BM_Frames(benchmark::State& state, std::shared_ptr<const Scene> (*make)()) {
  Gpu& g = gpu();
  if (!g.renderer) {
    state.SkipWithError(("no Direct3D 11 renderer: " + g.failure).c_str());
    return;
  }
  const auto scene = make();
  std::string why;
  if (!frames_agree(*scene, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  ksn::Frame shown;
  const ksn::BandThreadStarter start = [](std::function<void()> body) { return std::thread(std::move(body)); };
  ksn::bench::InTurn sides;
  sides.add("gpu_frame", [&] {
    g.renderer->present_items(*scene);
    g.renderer->read_back(shown);
    benchmark::DoNotOptimize(shown.data());
  });
  sides.add("software_frame", [&] {
    ksn::Frame frame = ksn::draw_bands(scene, true, 4, start);
    benchmark::DoNotOptimize(frame.data());
  });
  sides.run(state);
  state.counters["items"] = static_cast<double>(scene->items.size());
}

// Processor time of the calling thread inside present_items, as the iteration's time.
void BM_GpuIssue(benchmark::State& state, std::shared_ptr<const Scene> (*make)()) {
  Gpu& g = gpu();
  if (!g.renderer) {
    state.SkipWithError(("no Direct3D 11 renderer: " + g.failure).c_str());
    return;
  }
  const auto scene = make();
  ksn::Frame shown;
  double total = 0;
  for (auto _ : state) {
    const double t0 = ksn::bench::thread_processor_seconds();
    g.renderer->present_items(*scene);
    const double t1 = ksn::bench::thread_processor_seconds();
    state.SetIterationTime(t1 - t0);
    total += t1 - t0;
    g.renderer->read_back(shown);  // waits for the device, untimed
  }
  state.counters["cpu_us_per_item"] =
      total * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(scene->items.size());
}

BENCHMARK_CAPTURE(BM_Frames, busy, busy_scene)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Frames, small_items, small_items_scene)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
// The thread clock ticks in 1 / 64 s steps on some systems: enough iterations average it out.
BENCHMARK_CAPTURE(BM_GpuIssue, small_items, small_items_scene)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  using ksn::bench::RatioPair;
  ksn::bench::RatioReporter reporter(
      {RatioPair::in_turn("BM_Frames/busy/min_time:2.000/manual_time", "gpu_frame", "software_frame"),
       RatioPair::in_turn("BM_Frames/small_items/min_time:2.000/manual_time", "gpu_frame", "software_frame")},
      "wall time of the whole GPU frame, the device's drawing up to the read-back included, against the software "
      "rasterizer drawing the same scene, timed in turn; below 1: the GPU path takes less");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
