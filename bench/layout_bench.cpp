// The interface layout pass on a busy screen of 500 interface items (windows with rows of text,
// icons, a few pictures off to the side) at interface scale 0.75, with the hold on and a new frame
// every call, as the present thread runs it, timed in turn with the references on this thread's
// processor clock, and each as a share of the 16.667 ms tick. The reference is the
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

struct Layout;
// The way whose scale and switches are set; none between runs of the benchmark.
const Layout* set_way = nullptr;

// One way of laying out the busy screen: at a scale, with the hold on or off.
struct Layout {
  double scale;
  bool hold;
  ksn::Scene scene = busy_screen();

  // Sets the scale and the switches this way's passes run with, when another way's are set.
  void set() const {
    if (set_way == this) return;
    set_way = this;
    ksn::RenderSwitches switches = ksn::render_switches();
    switches.ui_hold = hold ? std::nullopt : std::optional<std::string>("0");
    ksn::set_render_switches(switches);
    ksn::ui_scale = scale;
  }
  void pass() {
    set();
    ++scene.frame;
    const ksn::Scene out = ksn::layout_ui(scene);
    benchmark::DoNotOptimize(out.items.data());
  }
};

// The three ways in turn on this thread's processor clock. A way's first call of its turn sets its
// scale and switches, a copy of a few words beside the pass over 500 items.
void layout_500_in_turn(benchmark::State& state) {
  const ksn::RenderSwitches saved = ksn::render_switches();
  Layout ways[] = {{0.75, true}, {0.75, false}, {1.0, true}};
  for (Layout& way : ways) {
    way.set();
    way.scene.frame = 1;
    const ksn::Scene check = ksn::layout_ui(way.scene);
    if (check.items.size() != 500 || (way.scale != 1.0 && !check.items[0].ui_grouped)) {
      std::fprintf(stderr, "layout_bench: the busy screen was not laid out as expected\n");
      std::abort();
    }
  }
  ksn::bench::InTurn sides;
  sides.add_on_thread("layout_500_at_75", [&] { ways[0].pass(); });
  sides.add_on_thread("layout_500_at_75_no_hold", [&] { ways[1].pass(); });
  sides.add_on_thread("layout_500_at_100", [&] { ways[2].pass(); });
  sides.run(state);
  set_way = nullptr;
  ksn::ui_scale = 1.0;
  ksn::set_render_switches(saved);
}
BENCHMARK(layout_500_in_turn)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

constexpr const char* in_turn_run = "layout_500_in_turn/min_time:1.000/manual_time";

// The ratios, then each way's share of the tick.
class TickReporter : public ksn::bench::RatioReporter {
 public:
  using RatioReporter::RatioReporter;
  void Finalize() override {
    RatioReporter::Finalize();
    for (const char* side : {"layout_500_at_75", "layout_500_at_75_no_hold", "layout_500_at_100"}) {
      const std::string name = std::string(in_turn_run) + ":" + side;
      std::printf("share of the 16.667 ms tick %s, processor time: %s\n", name.c_str(),
                  percent_of(name, 0.016667).c_str());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  using ksn::bench::RatioPair;
  TickReporter reporter(
      {RatioPair::in_turn(in_turn_run, "layout_500_at_75", "layout_500_at_75_no_hold",
                          "processor time against the same pass with the hold off, timed in turn: the view "
                          "transform and the grouping"),
       RatioPair::in_turn(in_turn_run, "layout_500_at_75", "layout_500_at_100",
                          "processor time against the same pass at scale 1.0, timed in turn: the view transform "
                          "alone")},
      "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
