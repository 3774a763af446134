#pragma once
// VAG and HEVAG ADPCM waveforms: 16-byte frames of 28 four-bit samples each.
//
// A frame, as it lies in the file:
//   byte 0       high nibble: predictor, low nibble: shift (0..15)
//   byte 1       flags; in HEVAG frames the high nibble extends the predictor and the low nibble
//                holds the flags
//   bytes 2..15  28 samples of 4 bits, sample k in byte 2 + k / 2 (even k: low nibble)
// Flag bits: 1 = last frame, 2 = the waveform loops (read on the last frame only), 4 = the loop
// starts at this frame. A HEVAG frame whose flag nibble is 7 or more is silence.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ksn {

// The 128 HEVAG filters, weights for the previous four samples, most recent first.
extern const double hevag_coefficients[128][4];

struct VagWaveform {
  std::vector<std::int16_t> samples;  // mono
  bool loop = false;
  std::uint64_t loop_start = 0;  // 0 unless the waveform loops
};

// Decodes the frames from first_frame on until a frame carries the end flag or fewer than 16 bytes
// remain. Never fails: bad or cut-off data only gives fewer samples (and no loop when the end flag
// never came). hevag selects the four-sample variant for the whole call.
VagWaveform decode_vag(std::string_view bytes, std::size_t first_frame, bool hevag);

}  // namespace ksn
