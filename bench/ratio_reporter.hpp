#pragma once
// Console output of Google Benchmark followed by the ratios that matter: absolute times are noise
// on shared machines, but the time of our code against a reference measured in the same run is not.

#include <benchmark/benchmark.h>

#include <cstdio>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ksn::bench {

// Whether a run failed or was skipped. Google Benchmark 1.7 (Debian's, for Linux) names this
// error_occurred; 1.8 and later (built for Windows) name it skipped.
template <class Run>
auto run_failed(const Run& run, int) -> decltype(run.error_occurred, bool()) {
  return run.error_occurred;
}
template <class Run>
bool run_failed(const Run& run, long) {
  return static_cast<bool>(run.skipped);
}

struct RatioPair {
  std::string ours;
  std::string reference;
};

// How a pair's figure is printed: the time of ours over the reference's ("ratio OURS / REFERENCE"),
// or ours's speed as a share of the reference's, the reference's time over ours ("speed of OURS as
// a share of REFERENCE's").
enum class RatioForm { time, speed_share };

// Colour codes only for a terminal: in a file or a pipe they would begin the lines that follow.
inline benchmark::ConsoleReporter::OutputOptions console_options() {
#ifdef _WIN32
  const bool terminal = _isatty(_fileno(stdout)) != 0;
#else
  const bool terminal = isatty(fileno(stdout)) != 0;
#endif
  return terminal ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_Tabular;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // note is printed after each ratio, e.g. " (below 1: faster than zlib)".
  RatioReporter(std::vector<RatioPair> pairs, const char* format, std::string note = {},
                RatioForm form = RatioForm::time)
      : ConsoleReporter(console_options()), pairs_(std::move(pairs)), format_(format), note_(std::move(note)),
        form_(form) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the benchmark: these machines are shared,
    // and one slow repetition must not decide a ratio.
    for (const Run& run : runs) {
      if (run_failed(run, 0)) continue;
      if (run.run_type == Run::RT_Iteration && !medians_.contains(run.run_name.str())) {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_.insert(run.run_name.str());
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const RatioPair& pair : pairs_) {
      const auto x = times_.find(pair.ours);
      const auto y = times_.find(pair.reference);
      if (x == times_.end() || y == times_.end()) continue;
      if (form_ == RatioForm::time) {
        std::printf("ratio %s / %s: ", pair.ours.c_str(), pair.reference.c_str());
        std::printf(format_, x->second / y->second);
      } else {
        std::printf("speed of %s as a share of %s's: ", pair.ours.c_str(), pair.reference.c_str());
        std::printf(format_, y->second / x->second);
      }
      std::printf("%s\n", note_.c_str());
    }
  }

 private:
  std::vector<RatioPair> pairs_;
  const char* format_;
  std::string note_;
  RatioForm form_;
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

// Runs the benchmarks named on the command line and prints the ratios of pairs at the end.
inline int run_with_ratios(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace ksn::bench
