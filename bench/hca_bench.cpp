// decode_hca on a 10-second stereo voice line beside ffmpeg decoding the same file to raw PCM
// with one thread, in the same run, both on the processor clock: our decode's time is the
// processor time of the thread that decodes (user and system), ffmpeg's the user and system time
// its -benchmark line reports, so that a busy machine, which stretches wall time, leaves the ratio
// alone. That time holds some start-up work too, so a second figure takes ffmpeg's whole processor
// time for a file of one block off its whole time for the line, leaving its decoding alone. When ffmpeg is not installed (tools/setup
// --bench installs it) its benchmarks are skipped and the ratios say so. The ratios printed at the
// end are the figures.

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
    const double start = thread_processor_seconds();
    ksn::decode_hca(file, samples, rate, channels);
    benchmark::DoNotOptimize(samples.data());
    state.SetIterationTime(thread_processor_seconds() - start);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * samples.size() * 2));
}
BENCHMARK(BM_DecodeHca)->UseManualTime()->Unit(benchmark::kMillisecond);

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

void BM_FfmpegDecode(benchmark::State& state) {
  if (ksn::bench::skip_without_ffmpeg(state)) return;
  const ksn::test::TempDir dir("hca_bench");
  const std::string input = dir.write("voice.hca", voice_line());
  if (run_ffmpeg(input).reported < 0) {
    state.SkipWithError("ffmpeg does not decode the fixture");
    return;
  }
  for (auto _ : state) state.SetIterationTime(run_ffmpeg(input).reported);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 431 * 1024 * 2 * 2));
}
BENCHMARK(BM_FfmpegDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

// ffmpeg's whole time for the voice line less its whole time for one block of it, both in each
// iteration: its start-up falls out, to the microsecond.
void BM_FfmpegDecodeLessStartup(benchmark::State& state) {
  if (ksn::bench::skip_without_ffmpeg(state)) return;
  const ksn::test::TempDir dir("hca_bench");
  const std::string input = dir.write("voice.hca", voice_line());
  const std::string small = dir.write("one_block.hca", voice_line_of(1));
  if (run_ffmpeg(input).whole < 0 || run_ffmpeg(small).whole < 0) {
    state.SkipWithError("ffmpeg does not decode the fixture");
    return;
  }
  for (auto _ : state) {
    state.SetIterationTime(std::max(1e-6, run_ffmpeg(input).whole - run_ffmpeg(small).whole));
  }
}
BENCHMARK(BM_FfmpegDecodeLessStartup)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ksn::bench::RatioReporter reporter(
      {{"BM_DecodeHca/manual_time", "BM_FfmpegDecode/manual_time",
        "processor time against ffmpeg's decoding the same voice line to raw PCM, one thread, its user and "
        "system time in this run; below 1: faster than ffmpeg"},
       {"BM_DecodeHca/manual_time", "BM_FfmpegDecodeLessStartup/manual_time",
        "processor time against ffmpeg's whole run on the line less its whole run on one block of it, user "
        "and system time as the kernel counts them, so its decoding alone; below 1: faster than ffmpeg"}},
      "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
