#pragma once
// Console output of Google Benchmark followed by the ratios that matter: absolute times are noise
// on shared machines, but the time of our code against a reference measured in the same run is not.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // note is printed after each ratio, e.g. " (below 1: faster than zlib)".
  RatioReporter(std::vector<RatioPair> pairs, const char* format, std::string note = {})
      : pairs_(std::move(pairs)), format_(format), note_(std::move(note)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run_failed(run, 0) && run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const RatioPair& pair : pairs_) {
      const auto x = times_.find(pair.ours);
      const auto y = times_.find(pair.reference);
      if (x == times_.end() || y == times_.end()) continue;
      std::printf("ratio %s / %s: ", pair.ours.c_str(), pair.reference.c_str());
      std::printf(format_, x->second / y->second);
      std::printf("%s\n", note_.c_str());
    }
  }

 private:
  std::vector<RatioPair> pairs_;
  const char* format_;
  std::string note_;
  std::map<std::string, double> times_;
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
