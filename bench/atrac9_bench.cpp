// ATRAC9 decoding of a 3-minute stereo 48 kHz track, against ffmpeg's decoder (one thread) on the
// same file in the same run, when ffmpeg is on the PATH, both on the wall clock. A music change
// decodes the whole track on a worker while the old track plays on; its time is also reported as a
// share of the sample queue's cushion (50 ms at first, 150 ms at most), how long a change takes to
// be heard measured against it.
//
// The track repeats superframes that ffmpeg decodes without complaint (the oracle streams of the
// tests), so both decoders do the same work on every superframe.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cushion_share.hpp"
#include "ffmpeg_oracle.hpp"
#include "ratio_reporter.hpp"
#include "sound/atrac9_wav.hpp"
#include "support/atrac9_oracle_cases.hpp"
#include "support/atrac9_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr double kTrackSeconds = 180.0;

const std::string& track() {
  static const std::string file = ksn::test::long_atrac9_track(kTrackSeconds);
  return file;
}

// Two figures. The first decodes into a new DecodedAudio each time, as the game's decode of a
// track does: the decoder's time plus the first touch of every page of its 35 MB of output. On this
// turn's virtual machines a first touch costs some 20 us a page (a bare 35 MB vector filled frame by
// frame takes about 200 ms, longer under load), more than ffmpeg's whole decode, so the second
// figure keeps one DecodedAudio from iteration to iteration, its pages mapped once, as ffmpeg's
// frames (written to the null output) are: that is the decoder's own time.
void decode_track(benchmark::State& state, bool fresh_output) {
  const std::string& file = track();
  ksn::DecodedAudio audio;
  if (!ksn::decode_atrac9_wav(file, audio) ||
      audio.samples.size() != static_cast<std::size_t>(kTrackSeconds * 48000 / 1024) * 1024 * 2) {
    state.SkipWithError("the track did not decode whole");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (fresh_output) {
      ksn::DecodedAudio fresh;
      benchmark::DoNotOptimize(ksn::decode_atrac9_wav(file, fresh));
    } else {
      benchmark::DoNotOptimize(ksn::decode_atrac9_wav(file, audio));
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_realtime"] = kTrackSeconds / (total / static_cast<double>(state.iterations()));
}

void BM_Atrac9DecodeTrack(benchmark::State& state) { decode_track(state, true); }
void BM_Atrac9DecodeTrackKeptOutput(benchmark::State& state) { decode_track(state, false); }

// ffmpeg's own account of its decode loop (-benchmark: real time), so that its start-up is left out.
void BM_FfmpegDecodeTrack(benchmark::State& state) {
  if (ksn::bench::skip_without_ffmpeg(state)) return;
  ksn::test::TempDir dir;
  const std::string path = (dir.path() / "track.at9").string();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(track().data(), 1, track().size(), f);
    std::fclose(f);
  }
  const std::string command =
      "ffmpeg -hide_banner -nostdin -nostats -loglevel info -benchmark -threads 1 -i '" + path + "' -f null - 2>&1";
  for (auto _ : state) {
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
      state.SkipWithError("ffmpeg did not start");
      return;
    }
    char line[512];
    double rtime = -1;
    while (std::fgets(line, sizeof line, p) != nullptr) {
      const char* at = std::strstr(line, "rtime=");
      if (at != nullptr) rtime = std::atof(at + 6);
    }
    pclose(p);
    if (rtime < 0) {
      state.SkipWithError("ffmpeg gave no benchmark line");
      return;
    }
    state.SetIterationTime(rtime);
  }
}

BENCHMARK(BM_Atrac9DecodeTrack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Atrac9DecodeTrackKeptOutput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegDecodeTrack)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The ratios, then each decode's share of the cushion.
class CushionReporter : public ksn::bench::RatioReporter {
 public:
  using RatioReporter::RatioReporter;
  void Finalize() override {
    RatioReporter::Finalize();
    for (const char* name : {"BM_Atrac9DecodeTrack/real_time", "BM_Atrac9DecodeTrackKeptOutput/real_time"}) {
      if (const double* seconds = seconds_of(name)) ksn::bench::print_cushion_share(name, *seconds);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  CushionReporter reporter({{"BM_Atrac9DecodeTrack/real_time", "BM_FfmpegDecodeTrack/iterations:5/manual_time"},
                                      {"BM_Atrac9DecodeTrackKeptOutput/real_time",
                                       "BM_FfmpegDecodeTrack/iterations:5/manual_time"}},
                                     "wall time against ffmpeg's ATRAC9 decoder on the same file, one thread, "
                                     "its decoding's wall time by its own -benchmark line in this run; below 1: "
                                     "faster than ffmpeg");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
