// The game host's own work in one tick of a busy scene: 500 screen objects (plain rectangles,
// system pictures, a line of text and two talking characters) with the mouse over the picture.
// game_tick is timed whole, and next to it, in the same run, the parts it calls: the objects'
// animation (tick_all), building the scene and laying out the pointer list. The host's own share
// is measured inside the ticks themselves: the link wraps those three calls (CMakeLists.txt), so
// that each tick's time less the time spent inside them is what the host's own code took in that
// very tick; the goal is below 10% of the 16.667 ms. The clock never waits, so pacing costs
// nothing here.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "graphics/graphics.hpp"
#include "graphics/object_kinds.hpp"
#include "host/game_tick.hpp"
#include "host/headless.hpp"
#include "host/present_thread.hpp"
#include "ratio_reporter.hpp"
#include "render/layout_ui.hpp"
#include "render/software_renderer.hpp"
#include "support/sheet_fixture.hpp"
#include "vm/vm.hpp"

// The wrapped calls: each adds the wall time it took to the parts' time.
namespace {
double parts_seconds = 0;

struct PartTimer {
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  ~PartTimer() { parts_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
};
}  // namespace

// The linker's names: __real_X is the program's X, and every call of X from another file reaches
// __wrap_X. The member functions take their object first, as the platform's calls pass it.
void real_tick_all(ksn::Graphics* graphics, double frames) __asm__("__real__ZN3ksn8Graphics8tick_allEd");
void wrap_tick_all(ksn::Graphics* graphics, double frames) __asm__("__wrap__ZN3ksn8Graphics8tick_allEd");
std::shared_ptr<ksn::Scene> real_build_scene(ksn::Graphics* graphics) __asm__("__real__ZN3ksn8Graphics11build_sceneEv");
std::shared_ptr<ksn::Scene> wrap_build_scene(ksn::Graphics* graphics) __asm__("__wrap__ZN3ksn8Graphics11build_sceneEv");
ksn::Scene real_pointer_draw_list(const ksn::Scene& scene) __asm__("__real__ZN3ksn17pointer_draw_listERKNS_5SceneE");
ksn::Scene wrap_pointer_draw_list(const ksn::Scene& scene) __asm__("__wrap__ZN3ksn17pointer_draw_listERKNS_5SceneE");

void wrap_tick_all(ksn::Graphics* graphics, double frames) {
  const PartTimer timer;
  real_tick_all(graphics, frames);
}
std::shared_ptr<ksn::Scene> wrap_build_scene(ksn::Graphics* graphics) {
  const PartTimer timer;
  return real_build_scene(graphics);
}
ksn::Scene wrap_pointer_draw_list(const ksn::Scene& scene) {
  const PartTimer timer;
  return real_pointer_draw_list(scene);
}

namespace {

constexpr int object_count = 500;
constexpr double tick_us = 16667;

class NoWaitClock final : public ksn::HostClock {
 public:
  ksn::HostTime now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
  void wait_until(ksn::HostTime) override {}
  void sleep_for(ksn::HostTime) override {}
};

class NoPads final : public ksn::PadSide {
 public:
  void start(const ksn::ControlsOptions&, const std::string&) override {}
  std::uint32_t poll(std::array<int, 4>&) override { return 0; }
  void rumble(double, int) override {}
};

struct BusyScene {
  ksn::test::TempDir dir;
  std::shared_ptr<ksn::Graphics> graphics;
  ksn::VM vm;
  ksn::TickContext context;

  BusyScene() {
    ksn::test::Sheet sheet;
    sheet.pictures.push_back(ksn::test::sheet_picture(215, 0, 128, 192));
    sheet.pictures.push_back(ksn::test::sheet_picture(20, 0, 32, 32));
    sheet.tables = [](ksn::test::TableExecutable& exe) {
      exe.put_string(0x810DF000, "ab");
      exe.put_string(0x810DF008, "cd");
      exe.character_row(2, 1);
      exe.character_entry(1, 0, 0, 0x810DF000, 0x810DF008);
    };
    sheet.files.push_back(ksn::test::picture_file("body/abx", {{}, {200, 100, 50, 255}}, 512,
                                                  [](int x, int) { return x < 300 ? 1 : 0; }));
    sheet.files.push_back(ksn::test::picture_file("face/cdx", {{}, {90, 60, 40, 255}}, 64,
                                                  [](int x, int) { return x < 96 ? 1 : 0; }));
    sheet.files.push_back({"face/cdz.zb", ksn::test::zb_record(10, 10, 0, 0, 32, 16, 1) +
                                              ksn::test::zb_record(100, 200, 0, 16, 32, 16, 3)});
    graphics = ksn::test::open_sheet_engine(dir, sheet);
    ksn::Graphics& g = *graphics;
    for (int i = 0; i < 2; ++i) {
      auto actor = ksn::make_actor_object(g, 2);
      actor->set_character(2, 0, 0, 5, -4);
      actor->eye_interval = 2;
      g.find_object(g.add_object(std::move(actor)));
    }
    for (int i = 0; i < 60; ++i) g.create_char(0, 0x889F, i % 5, 6, i * 7 - 210, 100, 1, 1);
    for (int i = 0; g.objects.size() < object_count; ++i) {
      const std::int64_t uid = i % 2 ? g.create_system_object(0, 0, i % 7) : g.create_system_object(215, 0, i % 7);
      ksn::ScreenObject* o = g.find_object(uid);
      o->position.base.start({static_cast<double>(i % 200 - 100), 10.0}, i % 3, 1e9);
      o->spin.start(1, 0.5, 0, 0);
    }
    vm.graphics = graphics.get();

    context.state = std::make_shared<ksn::HostState>();
    context.clock = std::make_shared<NoWaitClock>();
    context.window = std::make_shared<ksn::HeadlessWindow>();
    context.sound = std::make_shared<ksn::SoundSide>();
    context.pads = std::make_shared<NoPads>();
    context.mouse = std::make_shared<ksn::MouseSupport>();
    context.graphics = graphics;
    context.no_audio = true;
    context.state->client_width = 1920;
    context.state->client_height = 1088;
    context.state->pointer_x = 700;
    context.state->pointer_y = 400;
    context.state->pointer_known = true;
    ksn::restart_pacing(context);

    // Check the work once before timing it: every object draws and the tick publishes it.
    tick();
    const auto scene = context.last_scene;
    if (!scene || scene->items.size() < static_cast<std::size_t>(object_count)) {
      std::fprintf(stderr, "host bench: the tick published %zu items\n", scene ? scene->items.size() : 0);
      std::abort();
    }
  }

  void tick() {
    ++vm.tick;
    ksn::game_tick(context, vm);
  }
};

void of_tick(benchmark::State& state) {
  state.counters["of_tick"] = benchmark::Counter(static_cast<double>(state.iterations()) / 60.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void host_game_tick(benchmark::State& state) {
  BusyScene b;
  for (auto _ : state) b.tick();
  of_tick(state);
}
BENCHMARK(host_game_tick)->Unit(benchmark::kMicrosecond);

// Each tick's time less the time inside its wrapped parts, as the iteration's time; the counters
// own and tick are the host's own seconds and the whole tick's, per tick.
void host_own_work(benchmark::State& state) {
  BusyScene b;
  const double parts_at_start = parts_seconds;
  b.tick();
  if (parts_seconds == parts_at_start) {
    state.SkipWithError("the tick's parts were not timed: the link did not wrap them");
    return;
  }
  double own = 0;
  double ticks = 0;
  for (auto _ : state) {
    const double parts_before = parts_seconds;
    const auto start = std::chrono::steady_clock::now();
    b.tick();
    const double tick = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(tick - (parts_seconds - parts_before));
    own += tick - (parts_seconds - parts_before);
    ticks += tick;
  }
  of_tick(state);
  state.counters["own"] = benchmark::Counter(own, benchmark::Counter::kAvgIterations);
  state.counters["tick"] = benchmark::Counter(ticks, benchmark::Counter::kAvgIterations);
}
BENCHMARK(host_own_work)->Unit(benchmark::kMicrosecond)->UseManualTime();

void part_objects_tick_all(benchmark::State& state) {
  BusyScene b;
  for (auto _ : state) b.graphics->tick_all(1);
  of_tick(state);
}
BENCHMARK(part_objects_tick_all)->Unit(benchmark::kMicrosecond);

void part_build_scene(benchmark::State& state) {
  BusyScene b;
  for (auto _ : state) benchmark::DoNotOptimize(b.graphics->build_scene());
  of_tick(state);
}
BENCHMARK(part_build_scene)->Unit(benchmark::kMicrosecond);

void part_pointer_layout(benchmark::State& state) {
  BusyScene b;
  const auto scene = b.context.last_scene;
  for (auto _ : state) benchmark::DoNotOptimize(ksn::pointer_draw_list(*scene));
  of_tick(state);
}
BENCHMARK(part_pointer_layout)->Unit(benchmark::kMicrosecond);

// The present thread's software path on the same scene: layout and raster (render_software) of the
// 960 x 544 frame, then the conversion to the window's blue-green-red frame. Both draw 960 x 544
// whatever the window's size: the stretch to the window (1920 x 1088 here) is the GDI paint, which
// is Windows-only and not timed here.
void present_software_raster_960x544(benchmark::State& state) {
  BusyScene b;
  const auto scene = b.context.last_scene;
  for (auto _ : state) benchmark::DoNotOptimize(ksn::render_software(*scene, true));
  of_tick(state);
}
BENCHMARK(present_software_raster_960x544)->Unit(benchmark::kMicrosecond);

void present_software_convert_960x544(benchmark::State& state) {
  BusyScene b;
  const ksn::Frame rgb = ksn::render_software(*b.context.last_scene, true);
  std::vector<std::uint8_t> bgr;
  for (auto _ : state) {
    ksn::rgb_to_bgr(rgb, bgr);
    benchmark::DoNotOptimize(bgr.data());
  }
  of_tick(state);
}
BENCHMARK(present_software_convert_960x544)->Unit(benchmark::kMicrosecond);

// The console output, then each part's share of the tick and the host's own.
// The tick is a fixed span of time, a budget rather than a reference timed in the run.
class ShareReporter : public ksn::bench::RatioReporter {
 public:
  // The host's own work against the whole of the same ticks: unlike the shares of the fixed tick,
  // a ratio that the machine's load does not move.
  ShareReporter()
      : RatioReporter({ksn::bench::RatioPair::in_turn("host_own_work/manual_time", "own", "tick")},
                      "wall time against the whole game_tick, in the same ticks") {}

  void Finalize() override {
    RatioReporter::Finalize();
    for (const char* name : {"present_software_raster_960x544", "present_software_convert_960x544",
                             "part_objects_tick_all", "part_build_scene", "part_pointer_layout", "host_game_tick"}) {
      std::printf("share of the tick %s, wall time: %s\n", name, share(name).c_str());
    }
    std::printf("share of the tick host_own_work (game_tick less the time inside its parts, in the same ticks), wall "
                "time: %s "
                "(goal: below 10%%)\n",
                share("host_own_work/manual_time").c_str());
  }

 private:
  // The benchmark's time as a percentage of the tick.
  std::string share(const char* name) const {
    return percent_of(name, tick_us * 1e-6);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ShareReporter reporter;
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
