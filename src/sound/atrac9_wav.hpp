#pragma once
// The ATRAC9 RIFF reader: walks a RIFF WAVE file whose data is ATRAC9 and decodes it whole.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace ksn {

struct DecodedAudio {
  std::vector<std::int16_t> samples;  // interleaved, channel after channel in each sample frame
  std::int32_t channels = 0;
  std::int32_t sample_rate = 0;
  bool loop = false;
  std::uint32_t loop_start = 0;  // sample frames, as the "smpl" chunk states them
  std::uint32_t loop_end = 0;
};

// Decodes the ATRAC9 RIFF file in bytes into out (which the caller passes zeroed). True when at
// least one sample resulted. The samples keep the codec's start-up delay at their beginning and
// the loop points are the "smpl" chunk's own. A superframe whose frame is rejected loses the
// frames from that one to its end; decoding goes on with the next superframe, and loop points
// after the lost frames move up with the samples. Never throws for bad input: a file without a
// usable configuration or data gives false.
// A file whose samples would take more than kAtrac9MostSamplesPerDataByte for each byte of its
// ATRAC9 data is refused.
// stop, when given, is asked before each superframe; once it answers true the decode ends there and
// gives false (a track change that came meanwhile does not wait for the rest of the old track).
bool decode_atrac9_wav(std::string_view bytes, DecodedAudio& out, const std::function<bool()>& stop = {});

inline constexpr std::uint64_t kAtrac9MostSamplesPerDataByte = 32;

}  // namespace ksn
