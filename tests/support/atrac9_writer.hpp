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
#include <vector>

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
  // Draw the whole range the format allows: gradient units up to 47 (mode 0) and 31 (modes 1 to
  // 3), and band-extension mode 1. Off keeps the draws of streams written before these were drawn.
  bool full_range = false;
  // Keep out what ffmpeg (5.1, run as a black box) decodes differently from the format, and only
  // that: gradients it works out otherwise (atrac9_independent_gradient) are drawn again, distance-
  // coded scale factors do not wrap past 31 (it refuses the frame), LFE values are not negative (it
  // reads them unsigned), and the scale factors that set the level of band-extension noise (its
  // generator is another) stay low enough to keep the noise below one unit of the output.
  bool avoid_ffmpeg_differences = false;
};

// The gradient of units 0 to unit_count - 1 as ffmpeg's decoder (5.1) works it out, run as a black
// box: it draws the curve also when the start value equals the end value, as if rising, and its
// curve has 6 where the format's has 16 (at index 24). Used to draw only gradients both agree on.
std::array<int, 48> atrac9_independent_gradient(int start_unit, int end_unit, int start_value, int end_value);

// The configuration word and the superframes of a stream.
struct Atrac9Stream {
  std::array<std::uint8_t, 4> config{};
  std::string data;
  std::vector<std::vector<std::size_t>> block_bytes;  // per frame, the bytes of each block
};
Atrac9Stream atrac9_stream(const Atrac9StreamOptions& options);

// The same frames in superframes of 2 to the superframe_index frames of frame_bytes each. A frame
// that was first in its superframe and no longer is loses its first-in-superframe flag (frames
// written first neither reuse band parameters nor refer to the frame before, so they decode alike).
// Throws when the frames do not fit.
Atrac9Stream atrac9_repack(const Atrac9Stream& stream, int superframe_index, int frame_bytes);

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
