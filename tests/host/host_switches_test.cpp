// The test switches read from their texts, the splash fade's timing, the warm-up list file and the
// save files moved aside after a save reader failed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>

#include "data/text_path.hpp"
#include "host/game_host.hpp"
#include "host/host_platform.hpp"
#include "host/sampler.hpp"
#include "host/screenshots.hpp"
#include "host_fakes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::Pair;

// Items are parted at semicolons and split at their first colon, so "-5:c:d.png" keeps "c:d.png"
// as its path. Empty items and "x", which has no colon, are dropped. A tick without digits is not
// dropped: "q:g.png" lands on tick 0. The second item for tick 120 replaces the first, and the
// result is in tick order.
TEST(ShotList, TakesTickAndPathItemsAndSkipsTheRest) {
  VM vm;
  parse_shot_list("120:a.png;;300:b.png;x;-5:c:d.png; 7:e.png;120:f.png;q:g.png", vm);
  EXPECT_THAT(vm.shots, ElementsAre(Pair(-5, "c:d.png"), Pair(0, "g.png"), Pair(7, "e.png"), Pair(120, "f.png"),
                                    Pair(300, "b.png")));
}

// An item is tick:bits[:count]. Without a count the press holds for three ticks, so 60 gives 60 to
// 62. The bits follow C prefixes: 0x20 is hexadecimal, 010 is octal 8 and 64 is decimal. Unlike in
// the shot list, a tick that is no number drops the item.
TEST(ScriptedPresses, ReadTickBitsAndCount) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  struct Row {
    const char* item;
    bool kept;
    std::uint32_t bits;
    std::int64_t first, last;
  };
  // The last tick is first + count - 1, worked out without overflow. A start of 5 with the least
  // count gives least + 4, which still fits, although count - 1 alone would not. The least tick
  // with count 0 would end one below the range and stays at least.
  for (const Row& r : {Row{"60:0x20", true, 0x20, 60, 62}, Row{"60:0x20:1", true, 0x20, 60, 60},
                       Row{"60", false, 0, 0, 0}, Row{"10:010:2", true, 8, 10, 11}, Row{"5:64", true, 64, 5, 7},
                       Row{"", false, 0, 0, 0}, Row{"x:1", false, 0, 0, 0},
                       // Ends past the 64-bit range are held at its ends.
                       Row{"9223372036854775807:1", true, 1, most, most},
                       Row{"9223372036854775806:1:9223372036854775807", true, 1, most - 1, most},
                       Row{"-9223372036854775808:1:0", true, 1, least, least},
                       Row{"5:1:-9223372036854775808", true, 1, 5, least + 4},
                       Row{"-9223372036854775808:1:-9223372036854775808", true, 1, least, least}}) {
    const std::vector<ScriptedPress> got = parse_scripted_presses(r.item);
    // This has to stop the test on a mismatch, because got[0] is read below.
    ASSERT_EQ(got.size(), r.kept ? 1u : 0u) << r.item;
    if (!r.kept) continue;
    EXPECT_EQ(got[0].bits, r.bits) << r.item;
    EXPECT_EQ(got[0].first_tick, r.first) << r.item;
    EXPECT_EQ(got[0].last_tick, r.last) << r.item;
  }
  EXPECT_EQ(parse_scripted_presses("1:2;3:4:5;6").size(), 2u);
}

TEST(SplashTiming, EndsAtFourSecondsOrSoonAfterTheFirstInput) {
  struct Row {
    double input_at;  // below 0: no input
    double end;
    double t, alpha;
  };
  for (const Row& r : {Row{-1, 4.0, 3.5, 1.0}, Row{-1, 4.0, 3.75, 0.5}, Row{0.5, 4.0, 3.75, 0.5},
                       Row{1.0, 1.3, 1.15, 0.5}, Row{1.0, 1.3, 1.0, 1.0}, Row{3.9, 4.0, 3.95, 0.05 / 0.3}}) {
    SplashTiming timing;
    if (r.input_at >= 0) {
      timing.see(r.input_at - 0.1, false);
      timing.see(r.input_at, true);
    }
    EXPECT_DOUBLE_EQ(timing.end(), r.end) << "input at " << r.input_at;
    EXPECT_NEAR(timing.alpha(r.t), r.alpha, 1e-9) << "input at " << r.input_at << ", t " << r.t;
  }
}

TEST(SplashFade, PublishesTheFadingSplashUntilItsEnd) {
  using namespace std::chrono_literals;
  struct Row {
    double input_at;
    double end;
  };
  // 32 bytes are 4 x 2 pixels of four bytes each.
  const auto picture = std::make_shared<Image>(Image{4, 2, 0, std::vector<std::uint8_t>(32, 128)});
  for (const Row& r : {Row{-1, 4.0}, Row{1.0, 1.3}}) {
    HostState state;
    test::FakeClock clock;
    const HostTime start = clock.now();
    // Starts above the limit checked below, so a fade that publishes nothing cannot pass.
    double last_alpha = 2;
    int published = 0;
    // The callback is both the input and the probe: whenever the fade asks for input, it notes the
    // alpha of the newest scene published so far. Time passes only through the fake clock, so four
    // seconds take no real waiting.
    fade_splash(state, clock, start, picture, [&] {
      const double t = std::chrono::duration<double>(clock.now() - start).count();
      if (ScenePtr scene = state.newest_scene) {
        last_alpha = scene->items.at(0).alpha;
        ++published;
      }
      return r.input_at >= 0 && t >= r.input_at;
    });
    const double ended = std::chrono::duration<double>(clock.now() - start).count();
    EXPECT_GE(ended, r.end);
    // The fade may overrun its end by less than about one frame at 60 Hz.
    EXPECT_LT(ended, r.end + 0.017);
    EXPECT_GT(published, 0);
    EXPECT_LT(last_alpha, 0.1) << "input at " << r.input_at;
    ScenePtr last = state.newest_scene;
    ASSERT_TRUE(last);
    ASSERT_EQ(last->items.size(), 1u);
    EXPECT_EQ(last->items[0].picture, picture);
    EXPECT_EQ(last->items[0].src_w, 4);
    EXPECT_EQ(last->frame, 0);
  }
}

// Odd lines end in a space and CR LF, and an empty line follows bg/3. Reading has to trim the
// names and skip the blank, or the entries up to bg/11 would shift.
TEST(WarmList, KeepsTwelveNamesAndRewritesSlowOnesFirst) {
  test::TempDir dir;
  std::string text;
  for (int i = 0; i < 20; ++i) text += "bg/" + std::to_string(i) + (i % 2 ? " \r\n" : "\n") + (i == 3 ? "\n" : "");
  const std::string path = dir.write("warm.txt", text);
  const std::vector<std::string> start = read_warm_list(path);
  ASSERT_EQ(start.size(), 12u);
  EXPECT_EQ(start[1], "bg/1");
  EXPECT_EQ(start[11], "bg/11");
  EXPECT_TRUE(read_warm_list(dir.file("missing.txt")).empty());

  // The slow names go first and the old list fills the rest without repeating bg/2. Two slow names
  // leave room for ten old ones, 0, 1 and 3 to 10, so bg/11 falls off.
  write_warm_list(path, {"bg/slow", "bg/2"}, start);
  const std::vector<std::string> again = read_warm_list(path);
  ASSERT_EQ(again.size(), 12u);
  EXPECT_EQ(again[0], "bg/slow");
  EXPECT_EQ(again[1], "bg/2");
  EXPECT_EQ(again[2], "bg/0");
  EXPECT_EQ(again[11], "bg/10");
}

TEST(WarmList, WithoutADataFolderThereIsNoListFile) {
  test::ScopedEnv appdata("APPDATA", std::nullopt);
  EXPECT_EQ(warm_list_path(), "");
  test::TempDir data;
  test::ScopedEnv with("APPDATA", data.text());
  EXPECT_EQ(path_from_text(warm_list_path()), data.path() / "tidewell" / "warm.txt");
}

// Both requests are cleared by the one tick, even though the picture cannot be taken without an
// engine; otherwise they would still be pending on the next tick.
TEST(DebugKeys, F10WritesTheThreadDumpAndF9NeedsAnEngine) {
  test::TempDir dir;
  test::TickRig rig;
  rig.context.debug_folder = dir.text();
  VM vm;
  vm.tick = 3;
  rig.state->dump_request = true;
  rig.state->shot_request = true;
  game_tick(rig.context, vm);
  std::string text = test::read_file(dir.path() / "threads.txt");
  std::erase(text, '\r');
  EXPECT_EQ(text, "tick 3\n");
  EXPECT_FALSE(rig.state->dump_request.load());
  EXPECT_FALSE(rig.state->shot_request.load());
  EXPECT_FALSE(fs::exists(dir.path() / "shot.png"));
}

// Only the "at Class.method" lines decide, at whatever depth, and names must match whole. A reader
// named in the error message does not count, nor do restoreMenu or MyMemoryCardCheck, which merely
// contain a reader's name.
TEST(SaveRecovery, OnlyFramesOfTheSaveReadersCount) {
  struct Row {
    const char* fatal;
    bool from_readers;
  };
  for (const Row& r : {
           Row{"uncaught script exception in thread main: Error: bad\n    at GameParam.restore (instruction 2)\n"
               "    at Title.run (instruction 9)",
               true},
           Row{"uncaught script exception in thread main: Error: x\n    at Helper.read (instruction 1)\n"
               "    at ShioriData.restore (instruction 4)",
               true},
           Row{"interpreter error in thread main: bad index\n    at MemoryCardCheck.check (instruction 0)", true},
           Row{"uncaught script exception in thread main: Error: GameParam.restore failed\n    at A.b (instruction 1)",
               false},
           Row{"missing native: MemoryCardCheck 3", false},
           Row{"uncaught script exception in thread main: Error\n    at GameParam.restoreMenu (instruction 1)", false},
           Row{"uncaught script exception in thread main: Error\n    at MyMemoryCardCheck.run (instruction 1)", false},
       }) {
    EXPECT_EQ(error_from_save_readers(r.fatal), r.from_readers) << r.fatal;
  }
}

// A file must be a regular one with the vita_ prefix to move; the directory vita_folder stays. The
// folder name holds UTF-8 text beyond ASCII, so the paths must be converted rather than used as
// raw bytes.
TEST(SaveRecovery, MovesOnlyTheVitaFiles) {
  test::TempDir dir{"saves-\xE3\x82\xBB"};
  dir.write("vita_system.bin", "s");
  dir.write("vita_slot3.body", "b");
  dir.write("notes.txt", "n");
  fs::create_directories(dir.path() / "vita_folder");
  const std::string moved = move_saves_aside(dir.text(), 1234);
  EXPECT_EQ(path_from_text(moved), dir.path() / "unreadable-1234");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "unreadable-1234" / "vita_system.bin"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "unreadable-1234" / "vita_slot3.body"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "vita_folder"));

  // With nothing to move, no folder is made and the result is empty, the same as for a missing
  // save folder.
  test::TempDir empty;
  EXPECT_EQ(move_saves_aside(empty.text(), 1), "");
  EXPECT_FALSE(fs::exists(empty.path() / "unreadable-1"));
  EXPECT_EQ(move_saves_aside(empty.file("missing"), 1), "");
}

// 41 printed lines push out p1, leaving p2 to p41. Of 14 frames the newest 12 are listed,
// innermost first, from instruction 13 down to 2. The idle thread, which has no frames here, is
// left out.
TEST(ThreadDump, ShowsTheTickTheLast40LinesAndEachThreadsFrames) {
  VM vm;
  vm.tick = 77;
  for (int i = 1; i <= 41; ++i) vm.print("p" + std::to_string(i));
  auto cls = make_ref<ClassObj>();
  cls->name = "Title";
  auto method = make_ref<Method>();
  // The owner and the frames below hold plain pointers, so cls and method must stay alive until
  // the dump is made.
  method->owner = cls.get();
  method->name = "run";
  Thread* idle = vm.spawn(Value{}, "run", {}, "idle");
  (void)idle;
  Thread* main = vm.spawn(Value{}, "run", {}, "main");
  main->wake_tick = 80;
  for (int pc = 0; pc < 14; ++pc) main->frames.push_back({method.get(), pc, 0});
  std::string expected = "tick 77\n";
  for (int i = 2; i <= 41; ++i) expected += "out: p" + std::to_string(i) + "\n";
  expected += "thread main (wake at 80):\n";
  for (int pc = 13; pc >= 2; --pc) expected += "    at Title.run (instruction " + std::to_string(pc) + ")\n";
  EXPECT_EQ(thread_dump(vm), expected);
}

// The C function freopen closes the old stream even when the new file cannot be opened, so a
// failed redirect must be noticed before stderr is given up.
TEST(ProfilePrims, AMissingLogFolderKeepsTheErrorStream) {
  test::TempDir dir;
  EXPECT_FALSE(redirect_stderr_to(dir.file("missing/slowprim.log")));
  EXPECT_GT(std::fprintf(stderr, "the error stream is still open\n"), 0);
  EXPECT_EQ(std::ferror(stderr), 0);
}

TEST(Sampler, KeepsSamplesOnlyInRoomMadeBeforehand) {
  SampleStore store;
  // Before make_room a sample is refused, not stored by growing the store.
  EXPECT_FALSE(store.push(1));
  store.make_room();
  for (std::uint32_t i = 0; i < 64; ++i) EXPECT_TRUE(store.push(i));
  EXPECT_EQ(store.samples().size(), 64u);

  test::TempDir dir;
  write_samples(dir.file("samples.txt"), {0x1a2b, 0, 0xffffffff});
  std::string text = test::read_file(dir.path() / "samples.txt");
  std::erase(text, '\r');
  EXPECT_EQ(text, "1a2b\n0\nffffffff\n");

  // The path is UTF-8 text, also in a folder whose name is not ASCII.
  fs::create_directories(dir.path() / path_from_text("Donn\xC3\xA9\x65s \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"));
  // The e after \xA9 is written as \x65 because a hex escape takes in every hex digit that follows
  // it, and e is one.
  const std::string wide = dir.file("Donn\xC3\xA9\x65s \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/samples.txt");
  write_samples(wide, {0xbeef});
  text = test::read_file(path_from_text(wide));
  std::erase(text, '\r');
  EXPECT_EQ(text, "beef\n");
}

TEST(Sampler, SamplesTheThreadThatStartedIt) {
  test::TempDir dir;
  const std::string path = dir.file("samples.txt");
  std::unique_ptr<Sampler> sampler = Sampler::start(path);
  if (!sampler) GTEST_SKIP() << "this platform has no sampling profiler";
  // Volatile keeps the compiler from removing the busy loop, which gives the sampler 200 ms of
  // running code to sample.
  volatile std::uint64_t sink = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until) sink = sink + 1;
  sampler->stop();
  const std::string text = test::read_file(path);
  // Needed beside the next check, which an empty file would pass.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef\r\n"), std::string::npos);
}

}  // namespace
}  // namespace ksn
