#pragma once
// A game folder with what the sound system reads: the executable's two tables, effect banks as
// extracted folders or cue sheets, and voice lines in an archive with their index table.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/hca_writer.hpp"
#include "support/sound_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/vag_writer.hpp"
#include "support/wav_writer.hpp"

namespace ksn::test {

// Offsets of devices 15 on: device 16 starts at 500 and ends before 620.
inline std::array<std::int32_t, 24> default_line_offsets() {
  std::array<std::int32_t, 24> offsets{};
  for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<std::int32_t>(380 + 120 * i);
  return offsets;
}

inline std::string write_sound_game(const TempDir& dir, const std::vector<std::uint32_t>& music = {3, 0xFFFFFFFFu, 7},
                                    const std::array<std::int32_t, 24>& offsets = default_line_offsets()) {
  dir.write("eboot.bin", sound_executable(music, offsets));
  return dir.text();
}

// A mono effect of n samples of value v at the rate.
inline Bytes effect_wav(std::size_t n, std::int16_t v = 1000, std::uint32_t rate = 44100) {
  return pcm16_wav(1, rate, std::vector<std::int16_t>(n, v));
}

// A VAG file of frames frames (28 samples each) that are not silent.
inline Bytes effect_vag(std::size_t frames, std::uint32_t rate = 44100) {
  std::vector<VagFrame> list(frames, VagFrame::filled(0, 4, 0, 3));
  list.back().flags = 1;
  return vag_file(rate, list, false);
}

// A mono voice line of blocks x 1024 samples.
inline Bytes voice_hca(std::uint32_t blocks = 3, std::uint8_t channels = 1) {
  HcaWriterOptions options;
  options.block_count = blocks;
  options.channels = channels;
  options.sample_rate = 48000;
  return write_hca(options);
}

}  // namespace ksn::test
