// One game tick of 500 mixed screen objects: tick_all and the emission of their draw items, to be
// read against the 16.667 ms of a tick.

#include <benchmark/benchmark.h>

#include "graphics/graphics.hpp"
#include "support/picture_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

void tick_and_emit_500(benchmark::State& state) {
  ksn::test::TempDir dir;
  std::vector<ksn::test::ArchiveFile> files;
  files.push_back({std::string(ksn::test::font0_file), ksn::test::FontTexture(42).file()});
  files.push_back({std::string(ksn::test::font1_file), ksn::test::FontTexture(42).file()});
  const std::string root = ksn::test::write_game_folder(dir, ksn::test::graph_archive(files),
                                                        ksn::test::minimal_executable());
  ksn::Graphics engine(root);
  for (int i = 0; i < 500; ++i) {
    const std::int64_t uid = i % 2 == 0 ? engine.create_system_object(0, 0, i % 7) : engine.create_bg(i, 0, 0, i % 5);
    ksn::ScreenObject* o = engine.find_object(uid);
    o->position.base.start({static_cast<double>(i), 10.0}, i % 3, 1e9);
    o->zoom.amplitude.start({0.1, 0.1}, 0, 0);
    o->zoom.rate.start({1.0, 2.0}, 0, 0);
    o->spin.start(1, 0.5, 0, 0);
    o->bob_timer = i % 60;
  }
  ksn::DrawList list;
  for (auto _ : state) {
    engine.tick_all(1);
    list.clear();
    engine.emit_all(list);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(tick_and_emit_500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
