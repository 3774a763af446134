#pragma once
// Writes ATRAC9 streams for tests: valid configuration words and frames of valid but arbitrary
// content, drawn from a seed, wrapped in RIFF WAVE files with or without a sampler loop.
//
// Configuration word, most significant bit first:
//   8 sync 0xFE | 4 sample-rate index | 3 channel configuration | 1 zero | 11 frame bytes - 1 |
//   2 superframe index (2 to this power frames a superframe) | 3 unused
// A superframe holds its frames back to back, each block of a frame aligned to a byte, then zero
// padding up to frame bytes x frames. The RIFF file's "fmt " chunk is a 52-byte extensible
// format whose sub-format is ATRAC9, with the configuration word at offset 44.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ksn::test {

std::array<std::uint8_t, 4> atrac9_config_word(int sample_rate_index, int channel_config_index, int frame_bytes,
                                               int superframe_index);

struct Atrac9StreamOptions {
  int sample_rate_index = 7;
  int channel_config_index = 2;
  int frame_bytes = 384;  // per frame; a superframe that does not fit is drawn again
  int superframe_index = 2;
  int superframes = 8;
  bool band_extension = false;  // blocks draw band counts that band extension covers and use it
  std::uint32_t seed = 1;
};

// The configuration word and the superframes of a stream.
struct Atrac9Stream {
  std::array<std::uint8_t, 4> config{};
  std::string data;
};
Atrac9Stream atrac9_stream(const Atrac9StreamOptions& options);

struct Atrac9Loop {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

struct Atrac9WavOptions {
  std::optional<Atrac9Loop> loop;  // a "smpl" chunk with one loop
  std::uint32_t fact_samples = 0;  // "fact": samples after the delay, then the encoder delay
  std::uint32_t fact_delay = 0;
};

// sample_rate and channels fill the "fmt " fields that a reader takes from the configuration.
std::string atrac9_wav(const Atrac9Stream& stream, const Atrac9WavOptions& options = {});

}  // namespace ksn::test
