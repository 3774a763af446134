// decode_hca on a 10-second stereo voice line beside ffmpeg decoding the same file to raw PCM
// with one thread, in the same run. ffmpeg's time is the user time its -benchmark line reports
// (which includes its start-up and probing, so the ratio favours ffmpeg a little on short files);
// when ffmpeg is not installed its benchmark is skipped. The ratio printed at the end is the figure.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "sound/hca_decoder.hpp"
#include "support/hca_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

// 431 blocks of 1024 frames at 44100 Hz: ten seconds, stereo with intensity bands and
// high-frequency groups, as voice lines are encoded.
const ksn::Bytes& voice_line() {
  static const ksn::Bytes file = [] {
    ksn::test::HcaWriterOptions o;
    o.channels = 2;
    o.block_count = 431;
    o.total_bands = 128;
    o.base_bands = 64;
    o.stereo_bands = 32;
    o.bands_per_hfr_group = 8;
    o.seed = 10;
    return ksn::test::write_hca(o);
  }();
  return file;
}

void BM_DecodeHca(benchmark::State& state) {
  const ksn::Bytes& file = voice_line();
  std::vector<std::int16_t> samples;
  int rate = 0;
  int channels = 0;
  if (!ksn::decode_hca(file, samples, rate, channels) || samples.size() != 431u * 1024 * 2) {
    state.SkipWithError("the fixture does not decode");
    return;
  }
  for (auto _ : state) {
    ksn::decode_hca(file, samples, rate, channels);
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * samples.size() * 2));
}
BENCHMARK(BM_DecodeHca)->Unit(benchmark::kMillisecond);

// User seconds from ffmpeg's "bench: utime=...s" line, or a negative number.
double run_ffmpeg(const std::string& input) {
  const std::string command = "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i '" + input +
                              "' -f s16le -acodec pcm_s16le -y /dev/null 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  double utime = -1;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    double u = 0;
    if (std::sscanf(line, "bench: utime=%lfs", &u) == 1) utime = u;
  }
  return pclose(pipe) == 0 ? utime : -1;
}

void BM_FfmpegDecode(benchmark::State& state) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg not installed");
    return;
  }
  const ksn::test::TempDir dir("hca_bench");
  const std::string input = dir.write("voice.hca", voice_line());
  if (run_ffmpeg(input) < 0) {
    state.SkipWithError("ffmpeg does not decode the fixture");
    return;
  }
  for (auto _ : state) state.SetIterationTime(run_ffmpeg(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 431 * 1024 * 2 * 2));
}
BENCHMARK(BM_FfmpegDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ksn::bench::RatioReporter reporter({{"BM_DecodeHca", "BM_FfmpegDecode/manual_time"}}, "%.3f",
                                     " (below 1: faster than ffmpeg)");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
