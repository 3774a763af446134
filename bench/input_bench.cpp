// The gamepads' start with a megabyte of distinct pads in the player's mapping file (SDL's list of
// mappings costs the square of the lines it is given), and the Pad mapping dialog's store of 502
// pasted lines that a 4 MB mapping file already holds. No other program reads these files, so
// there is no reference to run beside them: the figure is the time itself, against the about a
// second per megabyte that every reader of the player's files is held to.

#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <string>

#include "input/gamepad.hpp"
#include "support/costly_mappings.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

struct UserMappings {
  ksn::test::TempDir data{"bench-pad-mappings"};
  ksn::test::ScopedEnv appdata{"APPDATA", data.text()};
};

void BM_StartPadsWithAMegabyteOfPads(benchmark::State& state) {
  UserMappings user;
  const std::string file = ksn::test::distinct_pad_mappings(1 << 20, SDL_GetPlatform());
  user.data.write("tidewell/gamecontrollerdb.txt", file);
  for (auto _ : state) {
    if (!ksn::start_pads({}, "")) state.SkipWithError("the pads do not start");
    ksn::stop_pads();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_StartPadsWithAMegabyteOfPads)->Unit(benchmark::kMillisecond);

void BM_PasteSavedLinesOverFourMegabytes(benchmark::State& state) {
  UserMappings user;
  const std::string platform = SDL_GetPlatform();
  const std::string file = ksn::test::distinct_pad_mappings(4 << 20, platform);
  user.data.write("tidewell/gamecontrollerdb.txt", file);
  // Lines from all over the file, so that a search of the file meets each late.
  std::string paste;
  const std::uint64_t lines = file.size() / ksn::test::distinct_pad_line(0, platform).size();
  for (std::uint64_t n = 0; n < 502; ++n)
    paste += ksn::test::distinct_pad_line(lines - 1 - n * (lines / 502), platform);
  for (auto _ : state) {
    std::string message;
    if (ksn::add_pad_mappings(paste, message) != 0) state.SkipWithError("the pasted lines are taken for new ones");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_PasteSavedLinesOverFourMegabytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
