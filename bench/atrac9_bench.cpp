// ATRAC9 decoding of a 3-minute stereo 48 kHz track, against ffmpeg's decoder (one thread) on the
// same file in the same run, when ffmpeg is on the PATH, timed in turn on the processor clock. A
// music change decodes the whole track on a worker while the old track plays on; its processor
// time is also reported as a share of the sample queue's cushion (50 ms at first, 150 ms at most),
// how long a change takes to be heard on a free core measured against it.
//
// The track repeats superframes that ffmpeg decodes without complaint (the oracle streams of the
// tests), so both decoders do the same work on every superframe.

#include <benchmark/benchmark.h>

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

// Our decoder and ffmpeg's in turn, on the processor clock. Two figures of ours. The first decodes
// into a new DecodedAudio each time, as the game's decode of a track does: the decoder's time plus
// the first touch of every page of its 35 MB of output, which glibc maps fresh for a block that
// large. On this turn's virtual machines a first touch costs some 20 us a page (a bare 35 MB vector
// filled frame by frame takes about 200 ms), more than ffmpeg's whole decode, so the second keeps
// one DecodedAudio from iteration to iteration, its pages mapped once, as ffmpeg's frames (written
// to the null output) are: that is the decoder's own time. Ours is the decoding thread's processor
// time; ffmpeg's the user and system time of its decoding loop by its own -benchmark line, so that
// its start-up is left out.
void BM_Atrac9InTurn(benchmark::State& state) {
  const std::string& file = track();
  ksn::DecodedAudio audio;
  if (!ksn::decode_atrac9_wav(file, audio) ||
      audio.samples.size() != static_cast<std::size_t>(kTrackSeconds * 48000 / 1024) * 1024 * 2) {
    state.SkipWithError("the track did not decode whole");
    return;
  }
  if (ksn::bench::skip_without_ffmpeg(state)) return;
  const ksn::test::TempDir dir("atrac9_bench");
  const std::string path = dir.write("track.at9", file);
  if (ksn::bench::run_ffmpeg(path, "-f null -").reported < 0) {
    state.SkipWithError("ffmpeg gave no benchmark line for the track");
    return;
  }
  ksn::bench::InTurn sides;
  sides.add_on_thread("decode_track", [&] {
    ksn::DecodedAudio fresh;
    benchmark::DoNotOptimize(ksn::decode_atrac9_wav(file, fresh));
  });
  sides.add_on_thread("decode_track_kept_output", [&] { benchmark::DoNotOptimize(ksn::decode_atrac9_wav(file, audio)); });
  sides.add_timed("ffmpeg_decode_track", [&] { return ksn::bench::run_ffmpeg(path, "-f null -").reported; });
  sides.run(state);
  if (state.counters.contains("decode_track")) {
    state.counters["x_realtime"] = kTrackSeconds / state.counters["decode_track"].value;
  }
}
BENCHMARK(BM_Atrac9InTurn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

constexpr const char* in_turn_run = "BM_Atrac9InTurn/iterations:5/manual_time";

// The ratios, then each decode's share of the cushion.
class CushionReporter : public ksn::bench::RatioReporter {
 public:
  using RatioReporter::RatioReporter;
  void Finalize() override {
    RatioReporter::Finalize();
    for (const char* side : {"decode_track", "decode_track_kept_output"}) {
      const std::string name = std::string(in_turn_run) + ":" + side;
      ksn::bench::print_cushion_share(name, seconds_of(name), "processor time", not_measured(name));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  using ksn::bench::RatioPair;
  const char* note =
      "processor time against ffmpeg's ATRAC9 decoder on the same file, one thread, its decoding loop's user and "
      "system time by its own -benchmark line, timed in turn; below 1: faster than ffmpeg";
  CushionReporter reporter({RatioPair::in_turn(in_turn_run, "decode_track", "ffmpeg_decode_track", note),
                            RatioPair::in_turn(in_turn_run, "decode_track_kept_output", "ffmpeg_decode_track", note)},
                           "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
