#pragma once
// ffmpeg as the independent decoder the sound benchmarks compare with, run as a program only.

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace ksn::bench {

// True, with the benchmark marked as skipped and why, when ffmpeg is not on the PATH.
inline bool skip_without_ffmpeg(benchmark::State& state) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") == 0) return false;
  state.SkipWithError("ffmpeg is not installed; tools/setup --bench installs it");
  return true;
}

}  // namespace ksn::bench
