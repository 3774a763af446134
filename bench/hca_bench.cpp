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
#include <ctime>
#include <string>
#include <vector>

#include <sys/resource.h>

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

// The calling thread's processor time (user and system), in seconds.
double thread_processor_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The user and system seconds of the processes this one has waited for, as the kernel counts them.
double children_processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One ffmpeg run on the file: the user and system seconds of its "bench: utime=...s stime=...s"
// line (its decoding loop, to the millisecond), and those of the whole process with its start-up
// (to the microsecond); negative when it failed.
struct FfmpegTimes {
  double reported = -1;
  double whole = -1;
};

FfmpegTimes run_ffmpeg(const std::string& input) {
  const std::string command = "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i '" + input +
                              "' -f s16le -acodec pcm_s16le -y /dev/null 2>&1";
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
  sides.add_timed("BM_DecodeHca", [&] {
    const double start = thread_processor_seconds();
    ksn::decode_hca(file, samples, rate, channels);
    benchmark::DoNotOptimize(samples.data());
    return thread_processor_seconds() - start;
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
