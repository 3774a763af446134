#pragma once
// Console output of Google Benchmark followed by the ratios that matter: absolute times are noise
// on shared machines, but the time of our code against a reference measured in the same run is not.
// Every reference is a benchmark of its own in the same program, timed beside ours, or a side of one
// benchmark that times ours and the reference in turn (InTurn); a ratio whose two sides were not
// both measured says so, and why, instead of being left out.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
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

#include "processor_clock.hpp"

namespace ksn::bench {

// Whether a run failed or was skipped, and the message it gave. Google Benchmark 1.7 (Debian's,
// for Linux) names these error_occurred and error_message; 1.8 and later (built for Windows) name
// them skipped and skip_message.
template <class Run>
auto run_failed(const Run& run, int) -> decltype(run.error_occurred, bool()) {
  return run.error_occurred;
}
template <class Run>
bool run_failed(const Run& run, long) {
  return static_cast<bool>(run.skipped);
}
template <class Run>
auto run_message(const Run& run, int) -> decltype(run.error_message, std::string()) {
  return run.error_message;
}
template <class Run>
std::string run_message(const Run& run, long) {
  return run.skip_message;
}

// One ratio: a benchmark of ours over the reference's benchmark of the same program. note names
// what the reference is and how to read the figure, e.g. "zlib's raw inflate of the same stream;
// below 1: faster"; a pair without one takes the reporter's.
// A side of an InTurn benchmark is named "RUN:SIDE", RUN being the benchmark's run name as printed.
struct RatioPair {
  RatioPair(std::string ours_name, std::string reference_name, std::string pair_note = {})
      : ours(std::move(ours_name)), reference(std::move(reference_name)), note(std::move(pair_note)) {}
  // Two sides of the InTurn benchmark whose run is named run.
  static RatioPair in_turn(const std::string& run, const std::string& ours_side, const std::string& reference_side,
                           std::string pair_note = {}) {
    return {run + ":" + ours_side, run + ":" + reference_side, std::move(pair_note)};
  }
  std::string ours;
  std::string reference;
  std::string note;
};

// How a pair's figure is printed: the time of ours over the reference's ("ratio OURS / REFERENCE"),
// or ours's speed as a share of the reference's, the reference's time over ours ("speed of OURS as
// a share of REFERENCE's").
enum class RatioForm { time, speed_share };

// Sides of a ratio timed in turn inside one benchmark: each iteration runs every side once, so that
// a change in the machine's load (other builds starting or ending) falls on all of them alike
// instead of on whichever benchmark ran at the time. Each iteration starts one side further on, so
// that every side takes every place in the order in turn. Register the benchmark with
// UseManualTime: its iteration time is that of all sides together. Each side's median seconds
// over the iterations become the counter of its name, which the reporter reads as "RUN:SIDE": on a
// machine with more threads ready than cores, a side that waits a time slice now and then would
// otherwise count that wait, many times its own length for a short side, in its mean.
//
// Which clock a side is on is the caller's choice, and its pair's note names it:
// - add_on_thread: work on the calling thread alone, on that thread's processor time, which a busy
//   machine does not stretch. A call shorter than a batch is repeated to fill one, so that reading
//   the clock stays small beside it; the side's seconds are those of one call.
// - add_threaded: work on several threads, on the wall clock, since no one thread's clock holds it.
//   Every such side of the benchmark is repeated as often as makes it last about as long as the
//   longest of them, so that a busy spell falls on each for as long; the side's seconds are those
//   of one call.
// - add: once an iteration on the wall clock; add_timed: a side that times itself.
class InTurn {
 public:
  void add(std::string side, std::function<void()> body) {
    add_timed(std::move(side), [body = std::move(body)] {
      const auto start = std::chrono::steady_clock::now();
      body();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  }

  // A side that times itself, on another clock (a processor's, or a program's own account), and
  // returns its seconds.
  void add_timed(std::string side, std::function<double()> body) {
    sides_.push_back({std::move(side), Clock::own, {}, std::move(body), 1, {}});
  }

  void add_on_thread(std::string side, std::function<void()> body) {
    sides_.push_back({std::move(side), Clock::thread, std::move(body), {}, 1, {}});
  }

  void add_threaded(std::string side, std::function<void()> body) {
    sides_.push_back({std::move(side), Clock::wall, std::move(body), {}, 1, {}});
  }

  // The processor time a batch of add_on_thread calls fills at least: on Windows a thread's count
  // moves in the scheduler's ticks, 1/64 s on some systems.
#ifdef _WIN32
  static constexpr double thread_batch_seconds = 0.1;
#else
  static constexpr double thread_batch_seconds = 0.002;
#endif

  void run(benchmark::State& state) {
    calibrate();
    std::size_t first = 0;
    for (auto _ : state) {
      double iteration = 0;
      for (std::size_t k = 0; k < sides_.size(); ++k) {
        Side& side = sides_[(first + k) % sides_.size()];
        const double seconds = side.once();
        side.seconds.push_back(seconds / static_cast<double>(side.repeats));
        iteration += seconds;
      }
      state.SetIterationTime(iteration);
      first = (first + 1) % sides_.size();
    }
    for (Side& side : sides_) {
      if (side.seconds.empty()) continue;
      const auto middle = side.seconds.begin() + static_cast<std::ptrdiff_t>(side.seconds.size() / 2);
      std::nth_element(side.seconds.begin(), middle, side.seconds.end());
      state.counters[side.name] = *middle;
    }
  }

 private:
  enum class Clock { own, thread, wall };
  struct Side {
    std::string name;
    Clock clock;
    std::function<void()> body;  // thread and wall
    std::function<double()> timed;  // own
    std::size_t repeats;
    std::vector<double> seconds;  // one per iteration, of one call

    // The seconds of one batch of repeats calls.
    double once() {
      if (clock == Clock::own) return timed();
      if (clock == Clock::thread) {
        const double start = thread_processor_seconds();
        for (std::size_t r = 0; r < repeats; ++r) body();
        return thread_processor_seconds() - start;
      }
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t r = 0; r < repeats; ++r) body();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  };

  // The batches: a thread side's doubles until it fills thread_batch_seconds; the wall sides' are
  // set from the least of two calls each (the one a busy spell fell on less; one call of a tenth of
  // a second or more is long enough alone), the longest side's length over each one's.
  void calibrate() {
    std::vector<std::pair<Side*, double>> walls;
    double longest = 0;
    for (Side& side : sides_) {
      side.repeats = 1;
      if (side.clock == Clock::thread) {
        while (side.once() < thread_batch_seconds && side.repeats < (std::size_t{1} << 30)) side.repeats *= 2;
      } else if (side.clock == Clock::wall) {
        double call = side.once();
        if (call < 0.1) call = std::min(call, side.once());
        walls.emplace_back(&side, call);
        longest = std::max(longest, call);
      }
    }
    for (auto& [side, call] : walls) {
      side->repeats = static_cast<std::size_t>(std::max(1.0, std::round(longest / std::max(call, 1e-9))));
    }
  }

  std::vector<Side> sides_;
};

// Three significant digits whatever the size, so that a share of a thousandth does not print as 0.00
// and a ratio of twenty does not claim a precision the run does not have.
inline std::string ratio_text(double value) {
  char text[64];
  if (value == 0 || !std::isfinite(value)) {
    std::snprintf(text, sizeof text, "%g", value);
  } else {
    const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    std::snprintf(text, sizeof text, "%.*f", std::clamp(2 - magnitude, 0, 12), value);
  }
  return text;
}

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
  // note is printed after each ratio whose pair has none of its own.
  RatioReporter(std::vector<RatioPair> pairs, std::string note, RatioForm form = RatioForm::time)
      : ConsoleReporter(console_options()), pairs_(std::move(pairs)), note_(std::move(note)), form_(form) {}

  // Set by run_with_ratios: a benchmark that did not run was then most likely left out by the filter.
  void set_filtered(bool filtered) { filtered_ = filtered; }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the benchmark: these machines are shared,
    // and one slow repetition must not decide a ratio.
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      if (run_failed(run, 0)) {
        failures_[name] = run_message(run, 0);
        continue;
      }
      // Seconds, whatever unit each benchmark prints in; an InTurn side's are its counter's.
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((run.run_type == Run::RT_Iteration && !medians_.contains(name)) || median) {
        if (median) medians_.insert(name);
        seconds_[name] = seconds;
        processor_seconds_[name] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto& [side, counter] : run.counters) seconds_[name + ":" + side] = counter.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const RatioPair& pair : pairs_) {
      // Two sides of one InTurn run are printed as "RUN OURS / REFERENCE".
      std::string ours = pair.ours;
      std::string reference = pair.reference;
      const std::size_t colon = ours.rfind(':');
      if (colon != std::string::npos && ours.find('/', colon) == std::string::npos &&
          reference.compare(0, colon + 1, ours, 0, colon + 1) == 0) {
        reference.erase(0, colon + 1);
        ours[colon] = ' ';
      }
      if (form_ == RatioForm::time) {
        std::printf("ratio %s / %s: ", ours.c_str(), reference.c_str());
      } else {
        std::printf("speed of %s as a share of %s's: ", ours.c_str(), reference.c_str());
      }
      const auto x = seconds_.find(pair.ours);
      const auto y = seconds_.find(pair.reference);
      if (x == seconds_.end() || y == seconds_.end()) {
        std::printf("not measured (%s)\n", why_not_measured(pair).c_str());
        continue;
      }
      const double figure = form_ == RatioForm::time ? x->second / y->second : y->second / x->second;
      const std::string& note = pair.note.empty() ? note_ : pair.note;
      std::printf("%s%s%s%s\n", ratio_text(figure).c_str(), note.empty() ? "" : " (", note.c_str(), note.empty() ? "" : ")");
    }
  }

 protected:
  // The seconds a benchmark took (its median with repetitions); null when it gave no time.
  const double* seconds_of(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() ? nullptr : &it->second;
  }

  // The same on the processor clock of the thread that ran it; null when it gave no time.
  const double* processor_seconds_of(const std::string& name) const {
    const auto it = processor_seconds_.find(name);
    return it == processor_seconds_.end() ? nullptr : &it->second;
  }

  // A share line's figure: seconds, a benchmark's or side's (processor seconds when on_processor, of
  // a plain benchmark), as a percentage of span seconds, or its "not measured (why)".
  std::string percent_of(const std::string& name, double span, bool on_processor = false) const {
    const double* seconds = on_processor ? processor_seconds_of(name) : seconds_of(name);
    return seconds ? ratio_text(100 * *seconds / span) + "%" : not_measured(name);
  }

  // "not measured (why)" for a benchmark or side that gave no time: a failure and its message, or
  // that it did not run, and whether --benchmark_filter left it out.
  std::string not_measured(const std::string& name) const { return "not measured (" + why_not(name) + ")"; }

 private:
  std::string why_not(const std::string& name) const {
    const auto failure = failures_.find(name);
    if (failure != failures_.end()) return name + " gave no time: " + (failure->second.empty() ? "it failed" : failure->second);
    // A side of an InTurn run that failed is named by the run's failure.
    const std::size_t colon = name.rfind(':');
    if (colon != std::string::npos) {
      const auto run = failures_.find(name.substr(0, colon));
      if (run != failures_.end()) {
        return name + " gave no time: " + (run->second.empty() ? "its run failed" : run->second);
      }
    }
    return name + " did not run" + (filtered_ ? ", left out by --benchmark_filter" : "");
  }

  std::string why_not_measured(const RatioPair& pair) const {
    std::string why;
    for (const std::string* name : {&pair.ours, &pair.reference}) {
      if (seconds_.contains(*name)) continue;
      if (!why.empty()) why += "; ";
      why += why_not(*name);
    }
    return why;
  }

  std::vector<RatioPair> pairs_;
  std::string note_;
  RatioForm form_;
  bool filtered_ = false;
  std::map<std::string, double> seconds_;
  std::map<std::string, double> processor_seconds_;
  std::map<std::string, std::string> failures_;
  std::set<std::string> medians_;
};

// Runs the benchmarks named on the command line and prints the ratios of pairs at the end.
inline int run_with_ratios(int argc, char** argv, RatioReporter& reporter) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_filter", 18) == 0) reporter.set_filtered(true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace ksn::bench
