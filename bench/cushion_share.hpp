#pragma once
// The sound code's cushion as a span of time for the sound benchmarks' shares: the depth of the
// sample queue below which the host mixes ahead starts at 50 ms and grows, after underruns, to at
// most 150 ms. How long a change takes to be heard is measured against both.

#include <cstdio>
#include <string>

#include "ratio_reporter.hpp"
#include "sound/sample_queue.hpp"

namespace ksn::bench {

// Seconds of a count of interleaved stereo samples at 44100 Hz.
inline double queue_seconds(std::size_t samples) { return static_cast<double>(samples) / 2 / 44100.0; }

// "share of the 50 ms sound cushion NAME, CLOCK: X% (of the 150 ms it grows to at most: Y%)", or
// the line's "not measured (...)" when seconds is null.
inline void print_cushion_share(const std::string& name, const double* seconds, const std::string& clock,
                                const std::string& not_measured) {
  const double first = queue_seconds(SampleQueue::initial_cushion);
  const double most = queue_seconds(SampleQueue::max_cushion);
  std::printf("share of the %.0f ms sound cushion %s, %s: ", 1000 * first, name.c_str(), clock.c_str());
  if (!seconds) {
    std::printf("%s\n", not_measured.c_str());
    return;
  }
  std::printf("%s%% (of the %.0f ms it grows to at most: %s%%)\n", ratio_text(100 * *seconds / first).c_str(),
              1000 * most, ratio_text(100 * *seconds / most).c_str());
}

}  // namespace ksn::bench
