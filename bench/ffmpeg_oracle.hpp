#pragma once
// ffmpeg as the independent decoder the sound benchmarks compare with, run as a program only, and
// timed on the processor clock: its own account of its decoding loop, and the kernel's of the
// whole process.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "processor_clock.hpp"

namespace ksn::bench {

// True, with the benchmark marked as skipped and why, when ffmpeg is not on the PATH.
inline bool skip_without_ffmpeg(benchmark::State& state) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") == 0) return false;
  state.SkipWithError("ffmpeg is not installed; tools/setup --bench installs it");
  return true;
}

// One ffmpeg run: the user and system seconds of its "bench: utime=...s stime=...s" line (its
// decoding loop, to the millisecond), and those of the whole process with its start-up (to the
// microsecond); negative when it failed.
struct FfmpegTimes {
  double reported = -1;
  double whole = -1;
};

// ffmpeg decoding input with one thread to the output that output_arguments name (for example
// "-f null -").
inline FfmpegTimes run_ffmpeg(const std::string& input, const std::string& output_arguments) {
  const std::string command = "ffmpeg -nostdin -hide_banner -nostats -benchmark -threads 1 -i '" + input + "' " +
                              output_arguments + " 2>&1";
  const double before = children_processor_seconds();
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  FfmpegTimes times;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    double u = 0;
    double k = 0;
    if (std::sscanf(line, "bench: utime=%lfs stime=%lfs", &u, &k) == 2) times.reported = u + k;
  }
  if (pclose(pipe) != 0) return {};
  times.whole = children_processor_seconds() - before;
  return times;
}

}  // namespace ksn::bench
