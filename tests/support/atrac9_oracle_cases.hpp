#pragma once
// The streams whose decode by ffmpeg's ATRAC9 decoder (5.1, run as a black box) is kept in
// tests/sound/atrac9_oracle: every sample-rate index, with and without band extension, the channel
// configurations in turn (each at several rates), superframes of 4 frames and of 1. The seeds are
// the case numbers; nothing was chosen by how the decoders agree. Changing a row, or the writer's
// draws, means running tests/sound/atrac9_oracle.sh again.
//
// The writer's draws span the whole format (full_range) except what ffmpeg is known to decode
// differently, each found by decoding random streams with both and explained:
// - it works out a gradient whose start value equals its end value as if it rose (start value + 1
//   from the start unit to the end unit) instead of flat;
// - its gradient curve has 6 at index 24 where the format's has 16 (the codec tables agree on 16);
// - it refuses a gradient end unit above 31, and one equal to its start unit;
// - it does not wrap a distance-coded scale factor past 31 (baseline + value, modulo 32): it
//   refuses the frame;
// - it reads the values of an LFE block as unsigned numbers (a value of -7 in 5 bits is 25);
// - its band-extension noise (modes 0 and 1) comes from another generator: the recovered spectra
//   agree everywhere but in the noise-filled units;
// - it refuses superframes of 2 and of 8 frames ("invalid superframe index").
// The writer's avoid_ffmpeg_differences draws again or keeps out exactly these: gradients ffmpeg
// would work out otherwise, such end units, distance values that wrap, negative LFE values, and
// scale factors above 6 where they set the level of band-extension noise. The test covers 2- and
// 8-frame superframes by repacking the frames of these streams (atrac9_repack), and the noise with
// a case worked out by hand.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sound/atrac9_tables.hpp"
#include "support/atrac9_writer.hpp"

namespace ksn::test {

struct Atrac9OracleCase {
  std::string name;
  Atrac9StreamOptions options;
};

inline std::vector<Atrac9OracleCase> atrac9_oracle_cases() {
  std::vector<Atrac9OracleCase> cases;
  for (int rate = 0; rate < 16; ++rate) {
    for (int bex = 0; bex < 2; ++bex) {
      Atrac9StreamOptions o;
      o.sample_rate_index = rate;
      o.channel_config_index = (2 * rate + bex) % 6;
      const int channels = atrac9::kChannelConfigs[static_cast<std::size_t>(o.channel_config_index)].channel_count;
      const int samples = 1 << atrac9::kRates[static_cast<std::size_t>(rate)].frame_samples_power;
      // Room for the densest frames the writer draws (the benchmark relies on 640 at 48000 Hz stereo).
      o.frame_bytes = std::min(2048, channels * samples * (channels >= 4 ? 8 : 5) / 4);
      o.superframe_index = rate % 4 == 1 ? 0 : 2;
      o.superframes = o.superframe_index == 0 ? 28 : 6;
      o.band_extension = bex == 1;
      o.seed = static_cast<std::uint32_t>(cases.size() + 1);
      o.full_range = true;
      o.avoid_ffmpeg_differences = true;
      // Appended piece by piece: GCC 12 at -O3 takes a literal + std::string for an overlapping
      // copy (-Wrestrict).
      std::string name = "r";
      name += std::to_string(rate);
      name += "_c";
      name += std::to_string(o.channel_config_index);
      if (bex) name += "_bex";
      cases.push_back({std::move(name), o});
    }
  }
  return cases;
}

inline const std::vector<Atrac9OracleCase> kAtrac9OracleCases = atrac9_oracle_cases();

// A stereo 48 kHz track of about `seconds` as an ATRAC9 WAV file, made by repeating the oracle
// streams of that shape (640-byte frames, 4 to a superframe), so that an independent decoder
// accepts every superframe of it: the benchmarks' long tracks.
inline std::string long_atrac9_track(double seconds) {
  std::string pieces;
  Atrac9Stream stream{};
  for (const auto& c : kAtrac9OracleCases) {
    if (c.options.sample_rate_index != 7 || c.options.channel_config_index != 2) continue;
    const auto s = atrac9_stream(c.options);
    stream.config = s.config;
    pieces += s.data;
  }
  const std::size_t superframe = 2560;  // 640 bytes x 4 frames, 1024 samples
  const auto wanted = static_cast<std::size_t>(seconds * 48000 / 1024) * superframe;
  while (stream.data.size() < wanted) stream.data += pieces;
  stream.data.resize(wanted);
  return atrac9_wav(stream);
}

}  // namespace ksn::test
