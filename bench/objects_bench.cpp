// One game tick of 500 mixed screen objects: tick_all and the emission of their draw items, read
// against the 16.667 ms of a tick ("of_tick" is the share of a tick that one pass takes).
//
// Every kind of object the engine makes is there in equal numbers, each animated: plain rectangles,
// system pictures, backgrounds, snowfalls, balloons, light balls, clocks whose hands are moving,
// navigators (painted every tick with argument 1: each then publishes a new picture), plain and talking event
// pictures, the latter driven by a voice level, actors that blink and talk with the voice (every other
// one hidden under a cut-in window, which then draws it inside itself), font characters in every
// style and cut-in windows. A second run adds an actor with a face never seen before every
// second, and reports its slowest tick. That run keeps the game's pace: each tick lasts 1/60 s
// (the wait is not timed), so that the tasks working ahead have the time they have in the game.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "graphics/event_picture_kind.hpp"
#include "graphics/graphics.hpp"
#include "graphics/object_kinds.hpp"
#include "support/sheet_fixture.hpp"

namespace {

constexpr int object_count = 500;
constexpr int kinds = 13;
constexpr double tick_seconds = 1.0 / 60;
constexpr std::uint32_t appearing_faces = 12;

ksn::test::Sheet bench_sheet() {
  ksn::test::Sheet sheet;
  const int pictures[][4] = {{169, 0, 64, 64},  {169, 1, 64, 64}, {169, 2, 64, 64}, {170, 0, 8, 48},
                             {171, 0, 8, 32},   {202, 0, 48, 48}, {202, 1, 48, 48}, {202, 2, 48, 48},
                             {215, 0, 128, 192}, {215, 1, 128, 192}, {215, 2, 128, 192}, {245, 0, 16, 16},
                             {194, 0, 270, 200}, {321, 0, 64, 64}, {322, 0, 64, 64}};
  for (const auto& p : pictures) {
    sheet.pictures.push_back(ksn::test::sheet_picture(p[0], p[1], static_cast<std::uint32_t>(p[2]),
                                                      static_cast<std::uint32_t>(p[3])));
  }
  sheet.files.push_back(
      ksn::test::picture_file("bg/001_00", {{90, 120, 150, 255}}, 544, [](int x, int y) { return (x ^ y) & 1; }));
  // Character 2: the body "body/ab" and the face "face/cd" with an eye and a mouth region.
  // Character 3 has one face for each of its expressions 0 .. appearing_faces - 1 ("face/f0" ...).
  sheet.tables = [](ksn::test::TableExecutable& exe) {
    exe.put_string(0x810DF000, "ab");
    exe.put_string(0x810DF008, "cd");
    exe.character_row(2, 1);
    exe.character_entry(1, 0, 0, 0x810DF000, 0x810DF008);
    exe.character_row(3, 2);
    for (std::uint32_t e = 0; e < appearing_faces; ++e) {
      exe.put_string(0x810DF100 + 8 * e, std::string("f").append(std::to_string(e)));
      exe.character_entry(2, e, 0, 0x810DF000, 0x810DF100 + 8 * e);
    }
  };
  for (std::uint32_t e = 0; e < appearing_faces; ++e) {
    const std::string face = "face/f" + std::to_string(e);
    sheet.files.push_back(ksn::test::picture_file(face + "x", {{}, {90, 60, static_cast<std::uint8_t>(e * 20), 255}}, 64,
                                                  [](int x, int) { return x < 96 ? 1 : 0; }));
    sheet.files.push_back({face + "z.zb", ksn::test::zb_record(10, 10, 0, 0, 32, 16, 1) +
                                              ksn::test::zb_record(100, 200, 0, 16, 32, 16, 3)});
  }
  sheet.files.push_back(
      ksn::test::picture_file("body/abx", {{}, {200, 100, 50, 255}}, 512, [](int x, int) { return x < 300 ? 1 : 0; }));
  sheet.files.push_back(
      ksn::test::picture_file("face/cdx", {{}, {90, 60, 40, 255}}, 64, [](int x, int) { return x < 96 ? 1 : 0; }));
  sheet.files.push_back({"face/cdz.zb", ksn::test::zb_record(10, 10, 0, 0, 32, 16, 1) + ksn::test::zb_record(100, 200, 0, 16, 32, 16, 3)});
  sheet.files.push_back(
      ksn::test::picture_file("epi/e1_01a0", {{150, 90, 30, 255}}, 544, [](int x, int y) { return (x + y) & 1; }));
  return sheet;
}

std::vector<ksn::ZbRecord> mouth_regions() {
  return {{400, 200, 0, 0, 32, 16, 3}, {400, 200, 32, 0, 32, 16, 3}, {400, 200, 64, 0, 32, 16, 3}};
}

// appearing: a new actor of character 3 shows every 60 ticks, with a face not seen before, its
// pictures preloaded two seconds ahead as the scripts do; the one before it leaves.
void run_500(benchmark::State& state, bool appearing) {
  ksn::test::TempDir dir;
  const std::unique_ptr<ksn::Graphics> engine = ksn::test::open_sheet_engine(dir, bench_sheet());
  ksn::Graphics& g = *engine;
  auto stand = std::make_shared<ksn::Image>();
  stand->width = 96;
  stand->height = 16;
  stand->pixels.assign(96 * 16 * 4, 128);
  int voice = 0;
  g.lip_sync_hook = [&voice](int) { return voice % 3; };

  std::vector<std::int64_t> navis;
  std::vector<std::int64_t> actors;
  std::int64_t window = 0;
  for (int i = 0; i < object_count; ++i) {
    std::int64_t uid = 0;
    const std::int64_t layer = i % 7;
    switch (i % kinds) {
      case 0: uid = g.create_system_object(0, 0, layer); break;
      case 1: uid = g.create_system_object(215, 0, layer); break;
      case 2: uid = g.create_bg(1, 0, 0, layer); break;
      case 3: uid = g.create_snow(60, layer, {4000, 2000, 500, 3000}, 0.5); break;
      case 4: uid = g.create_balloon(i % 12, i % 2 == 0, layer); break;
      case 5: uid = g.create_light_ball(layer); break;
      case 6:
        uid = g.create_clock(layer);
        g.set_clock_time(uid, i % 14, 0);
        g.set_clock_time(uid, (i + 5) % 14, 1e9);
        break;
      case 7:
        uid = g.create_navi(layer);
        navis.push_back(uid);
        break;
      case 8: uid = g.create_event_picture(1, 1, 0, layer); break;
      case 10: {
        auto actor = ksn::make_actor_object(g, layer);
        actor->set_character(2, 0, 0, 5, -4);
        actor->eye_interval = 2;
        actor->hide_under = (i / kinds) % 2 == 0 ? window : 0;
        uid = g.add_object(std::move(actor));
        actors.push_back(uid);
        break;
      }
      case 11: uid = g.create_char(i % 2, 0x889F, (i / kinds) % 5, layer, i % 200 - 100, 10, 1, 1); break;
      case 12: uid = window = g.create_cut_in(layer); break;
      case 9: {
        auto talking = ksn::make_event_picture_ex(&g, stand, mouth_regions());
        talking->picture = g.picture("epi/e1_01a0", 0);
        talking->src_w = 960;
        talking->src_h = 544;
        uid = g.add_object(std::move(talking));
        ksn::set_event_picture_lip_sync(*g.find_object(uid), 1, true);
      }
    }
    ksn::ScreenObject* o = g.find_object(uid);
    o->position.base.start({static_cast<double>(i % 200 - 100), 10.0}, i % 3, 1e9);
    o->zoom.amplitude.start({0.1, 0.1}, 0, 0);
    o->zoom.rate.start({1.0, 2.0}, 0, 0);
    o->spin.start(1, 0.5, 0, 0);
    o->bob_timer = i % 60;
  }
  if (actors.empty() || window == 0) {
    std::fprintf(stderr, "objects bench: no actors or cut-in windows\n");
    std::abort();
  }

  ksn::DrawList list;
  std::int64_t newcomer = 0;
  const bool paint = state.range(0) != 0;
  const auto pass = [&](std::int64_t tick) {
    for (std::size_t k = 0; paint && k < navis.size(); ++k) {
      g.paint_navi_cell(navis[k], (tick * 7 + static_cast<std::int64_t>(k)) % 3000, tick % 9);
    }
    ++voice;
    // Each actor blinks again as soon as its last blink is over.
    for (const std::int64_t uid : actors) {
      ksn::ActorObject* actor = ksn::as_actor(g.find_object(uid));
      if (actor->blink_steps == 0) actor->blink_steps = 4;
    }
    if (appearing && tick % 60 == 0) {
      const std::int64_t k = tick / 60;
      if (k + 2 < appearing_faces) g.preload_actor(3, 0, static_cast<std::uint32_t>(k + 2));
      if (k < appearing_faces) {
        // The actor before it leaves, as characters come and go in a scene.
        if (newcomer != 0) {
          g.objects.erase(newcomer);
          actors.pop_back();
        }
        auto actor = ksn::make_actor_object(g, 3);
        actor->set_character(3, 0, k, 5, -4);
        actor->eye_interval = 2;
        newcomer = g.add_object(std::move(actor));
        actors.push_back(newcomer);
      }
    }
    g.tick_all(1);
    list.clear();
    g.emit_all(list);
  };

  // The first two newcomers were announced before the scene began, two seconds or more ahead as
  // for the ones after them.
  if (appearing) {
    g.preload_actor(3, 0, 0);
    g.preload_actor(3, 0, 1);
    g.tasks.wait();
  }
  // Check the work once before timing it: every object draws, the snowfalls with many flakes.
  for (int t = 0; t < 3; ++t) pass(t);
  if (list.size() < static_cast<std::size_t>(object_count) + 1000) {
    std::fprintf(stderr, "objects bench: only %zu draw items\n", list.size());
    std::abort();
  }

  // The slowest tick after the first one timed, in milliseconds.
  double worst = 0;
  std::int64_t tick = 3;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pass(tick++);
    benchmark::DoNotOptimize(list.data());
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (tick > 4) worst = std::max(worst, took.count());
    if (appearing) {
      state.PauseTiming();
      std::this_thread::sleep_until(start + std::chrono::duration<double>(tick_seconds));
      state.ResumeTiming();
    }
  }
  state.counters["worst_tick_ms"] = worst;
  state.counters["items"] = static_cast<double>(list.size());
  state.counters["of_tick"] = benchmark::Counter(static_cast<double>(state.iterations()) * tick_seconds,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Argument 1: every navigator is painted every tick, so each publishes a new picture; 0: none is.
void tick_and_emit_500(benchmark::State& state) { run_500(state, false); }
BENCHMARK(tick_and_emit_500)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Ten seconds of game time; the figure is worst_tick_ms, which must stay under 16.7.
void actors_appearing_500(benchmark::State& state) { run_500(state, true); }
BENCHMARK(actors_appearing_500)->Arg(0)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
