#pragma once
// RIFF WAVE files as the sound readers take them: "RIFF", a size, "WAVE", then chunks of a 4-byte
// tag, a 32-bit little-endian size and the data, each padded to an even length.

#include <cstdint>
#include <string>
#include <vector>

#include "data/bytes.hpp"

namespace ksn::test {

struct RiffChunk {
  std::string tag;  // four characters
  Bytes data;
  // The size field as written; by default the data's length. A larger value makes a chunk that
  // claims more than the file holds.
  std::int64_t stated_size = -1;
};

// The whole file. Odd-sized chunks get their pad byte, except a last chunk whose stated size is not
// its data's (a file cut off inside that chunk).
Bytes riff_wave(const std::vector<RiffChunk>& chunks);

// The 16 bytes of a "fmt " chunk: format tag, channels, sample rate, byte rate, block align, bits.
Bytes wav_fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t format_tag = 1);

// Samples as little-endian 16-bit values: a "data" chunk of 16-bit PCM.
Bytes wav_pcm16(const std::vector<std::int16_t>& samples);

struct SamplerLoop {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// A "smpl" chunk: 36 bytes of sampler fields with the loop count at 28, then 24 bytes a loop
// (cue id, type, start, end, fraction, play count), so the first loop's start lies at 44.
Bytes wav_smpl(const std::vector<SamplerLoop>& loops);

// A plain 16-bit PCM file: "fmt " then "data", and a "smpl" chunk when loops are given.
Bytes pcm16_wav(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& samples,
                const std::vector<SamplerLoop>& loops = {});

}  // namespace ksn::test
