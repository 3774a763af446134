// The interface layout pass on a busy screen of 500 interface items (windows with rows of text,
// icons, a few pictures off to the side) at interface scale 0.75, with the hold on and a new frame
// every call, as the present thread runs it. "tick_share" is the processor time of one call as a
// share of the 16.667 ms tick (the library prints it with a seconds suffix). The reference is the
// same pass with the hold off: the view transform and the grouping, which any pass at this scale
// must do; the run at scale 1.0, the view transform alone, shows what the grouping costs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render/display_values.hpp"
#include "render/layout_ui.hpp"
#include "render/render_switches.hpp"
#include "ratio_reporter.hpp"

namespace {

ksn::DrawItem item_at(std::int64_t owner, std::int64_t layer, double x, double y, double w, double h, bool text) {
  static const ksn::Picture picture = std::make_shared<const ksn::Image>(ksn::Image{2, 2, 0, {}});
  ksn::DrawItem item;
  item.owner = owner;
  item.layer = layer;
  item.picture = picture;
  item.src_w = w;
  item.src_h = h;
  item.x = x;  // game units
  item.y = y;
  item.not_char = !text;
  return item;
}

// Five windows of 4 rows x 22 characters, each with its frame and two icons, and a column of
// loose icons: 500 items in all.
ksn::Scene busy_screen() {
  ksn::Scene scene;
  std::int64_t owner = 1;
  for (int w = 0; w < 5; ++w) {
    const double wx = -180 + (w % 3) * 150, wy = -90 + (w / 3) * 110;
    scene.items.push_back(item_at(owner++, 5, wx, wy, 280, 180, false));
    for (int row = 0; row < 4; ++row) {
      const std::int64_t text_owner = owner++;
      for (int c = 0; c < 22; ++c) {
        scene.items.push_back(item_at(text_owner, 6, wx - 60 + c * 5.5, wy - 30 + row * 14, 10, 22, true));
      }
    }
    scene.items.push_back(item_at(owner++, 6, wx - 60, wy + 36, 24, 24, false));
    scene.items.push_back(item_at(owner++, 6, wx + 50, wy + 36, 24, 24, false));
  }
  while (scene.items.size() < 500) {
    const auto k = static_cast<double>(scene.items.size() % 30);
    scene.items.push_back(item_at(owner++, 7, 220, -130 + k * 9, 12, 12, false));
  }
  return scene;
}

void layout_500(benchmark::State& state, double scale, bool hold) {
  const ksn::RenderSwitches saved = ksn::render_switches();
  ksn::RenderSwitches switches = saved;
  switches.ui_hold = hold ? std::nullopt : std::optional<std::string>("0");
  ksn::set_render_switches(switches);
  ksn::ui_scale = scale;
  ksn::Scene scene = busy_screen();
  scene.frame = 1;
  const ksn::Scene check = ksn::layout_ui(scene);
  if (check.items.size() != 500 || (scale != 1.0 && !check.items[0].ui_grouped)) {
    std::fprintf(stderr, "layout_bench: the busy screen was not laid out as expected\n");
    std::abort();
  }
  for (auto _ : state) {
    ++scene.frame;
    const ksn::Scene out = ksn::layout_ui(scene);
    benchmark::DoNotOptimize(out.items.data());
  }
  state.counters["tick_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.016667,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  ksn::ui_scale = 1.0;
  ksn::set_render_switches(saved);
}

void layout_500_at_75(benchmark::State& state) { layout_500(state, 0.75, true); }
void layout_500_at_75_no_hold(benchmark::State& state) { layout_500(state, 0.75, false); }
void layout_500_at_100(benchmark::State& state) { layout_500(state, 1.0, true); }
BENCHMARK(layout_500_at_75)->Unit(benchmark::kMicrosecond);
BENCHMARK(layout_500_at_75_no_hold)->Unit(benchmark::kMicrosecond);
BENCHMARK(layout_500_at_100)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<ksn::bench::RatioPair> pairs = {
      {"layout_500_at_75", "layout_500_at_75_no_hold",
       "the same pass with the hold off in this run: the view transform and the grouping"},
      {"layout_500_at_75", "layout_500_at_100", "the same pass at scale 1.0 in this run: the view transform alone"},
  };
  ksn::bench::RatioReporter reporter(std::move(pairs), "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
