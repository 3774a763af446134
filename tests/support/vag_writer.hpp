#pragma once
// VAG and HEVAG waveforms: a 48-byte big-endian header ("VAGp", version, data size, sample rate)
// followed by 16-byte frames of 28 four-bit samples.
//
// Frame: byte 0 = predictor (low four bits) << 4 | shift; byte 1 = flags, and in HEVAG frames the
// predictor's high bits in its high nibble; bytes 2..15 = the samples, two a byte, the earlier one
// in the low nibble.

#include <array>
#include <cstdint>
#include <vector>

#include "data/bytes.hpp"

namespace ksn::test {

constexpr std::uint32_t vag_version_standard = 0x20;
constexpr std::uint32_t vag_version_hevag = 0x20001;

struct VagFrame {
  unsigned predictor = 0;  // 0..4 standard (higher values are written as given); 0..255 HEVAG
  unsigned shift = 0;      // 0..15
  unsigned flags = 0;      // 1 end, 2 loops, 4 loop start; the low nibble only in HEVAG frames
  std::array<std::uint8_t, 28> nibbles{};  // each 0..15: the sample's top four bits

  static VagFrame filled(unsigned predictor, unsigned shift, unsigned flags, std::uint8_t nibble) {
    VagFrame f{predictor, shift, flags, {}};
    f.nibbles.fill(nibble);
    return f;
  }
};

// The 16 bytes of one frame.
Bytes vag_frame(const VagFrame& frame, bool hevag);

// Frames back to back.
Bytes vag_frames(const std::vector<VagFrame>& frames, bool hevag);

// A whole file: header, then the frames; hevag picks the version and the frame layout.
Bytes vag_file(std::uint32_t sample_rate, const std::vector<VagFrame>& frames, bool hevag);

}  // namespace ksn::test
