// decode_hca on a 10-second stereo voice line beside ffmpeg decoding the same file to raw PCM
// with one thread, in the same run, both on the processor clock and timed in turn: our decode's
// time is the processor time of the thread that decodes (user and system), ffmpeg's the user and
// system time its -benchmark line reports, so that a busy machine, which stretches wall time,
// leaves the ratio alone. That time holds some start-up work too, so a second figure takes
// ffmpeg's whole processor time for a file of one block off its whole time for the line, leaving
// its decoding alone. When ffmpeg is not installed (tools/setup --bench installs it) the
// benchmark is skipped and the ratios say so. The ratios printed at the end are the figures.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ffmpeg_oracle.hpp"
#include "ratio_reporter.hpp"
#include "sound/hca_decoder.hpp"
#include "support/hca_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

// 431 blocks of 1024 frames at 44100 Hz: ten seconds, stereo with intensity bands and
// high-frequency groups, as voice lines are encoded.
ksn::Bytes voice_line_of(std::uint32_t blocks) {
  ksn::test::HcaWriterOptions o;
  o.channels = 2;
  o.block_count = blocks;
  o.total_bands = 128;
  o.base_bands = 64;
  o.stereo_bands = 32;
  o.bands_per_hfr_group = 8;
  o.noise_level = 150;  // about 600 bytes a block, as voice lines have
  o.seed = 10;
  return ksn::test::write_hca(o);
}

const ksn::Bytes& voice_line() {
  static const ksn::Bytes file = voice_line_of(431);
  return file;
}

// ffmpeg decoding the file to raw PCM.
ksn::bench::FfmpegTimes run_ffmpeg(const std::string& input) {
  return ksn::bench::run_ffmpeg(input, "-f s16le -acodec pcm_s16le -y /dev/null");
}

// Our decode and ffmpeg's in turn, each iteration one of each: BM_DecodeHca (the decoding thread's
// processor time), BM_FfmpegDecode (ffmpeg's processor time for its decoding loop, by its own
// account) and BM_FfmpegDecodeLessStartup (ffmpeg's whole processor time for the line less that
// for one block of it). The machine's load then falls on both decoders alike.
void BM_HcaInTurn(benchmark::State& state) {
  const ksn::Bytes& file = voice_line();
  std::vector<std::int16_t> samples;
  int rate = 0;
  int channels = 0;
  if (!ksn::decode_hca(file, samples, rate, channels) || samples.size() != 431u * 1024 * 2) {
    state.SkipWithError("the fixture does not decode");
    return;
  }
  if (ksn::bench::skip_without_ffmpeg(state)) return;
  const ksn::test::TempDir dir("hca_bench");
  const std::string input = dir.write("voice.hca", voice_line());
  const std::string small = dir.write("one_block.hca", voice_line_of(1));
  if (run_ffmpeg(input).reported < 0 || run_ffmpeg(small).whole < 0) {
    state.SkipWithError("ffmpeg does not decode the fixture");
    return;
  }
  ksn::bench::InTurn sides;
  sides.add_on_thread("BM_DecodeHca", [&] {
    ksn::decode_hca(file, samples, rate, channels);
    benchmark::DoNotOptimize(samples.data());
  });
  sides.add_timed("BM_FfmpegDecode", [&] { return run_ffmpeg(input).reported; });
  sides.add_timed("BM_FfmpegDecodeLessStartup",
                  [&] { return std::max(1e-6, run_ffmpeg(input).whole - run_ffmpeg(small).whole); });
  sides.run(state);
}
BENCHMARK(BM_HcaInTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  using ksn::bench::RatioPair;
  ksn::bench::RatioReporter reporter(
      {RatioPair::in_turn("BM_HcaInTurn/min_time:2.000/manual_time", "BM_DecodeHca", "BM_FfmpegDecode",
                          "processor time against ffmpeg's decoding the same voice line to raw PCM, one "
                          "thread, its user and system time, timed in turn; below 1: faster than ffmpeg"),
       RatioPair::in_turn("BM_HcaInTurn/min_time:2.000/manual_time", "BM_DecodeHca", "BM_FfmpegDecodeLessStartup",
                          "processor time against ffmpeg's whole run on the line less its whole run on one "
                          "block of it, user and system time as the kernel counts them, so its decoding "
                          "alone, timed in turn; below 1: faster than ffmpeg")},
      "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
