#pragma once
// Writes HCA files from chosen parameters: a header of the chunks the format knows, and blocks of
// valid but arbitrary content (seeded scale factors, intensities, high-frequency scales and
// coefficients) with correct checksums and the chosen cipher. Written from the format's layout:
// the writer does its own bit allocation to know how wide each coefficient code is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/bytes.hpp"

namespace ksn::test {

struct HcaLoopChunk {
  std::uint32_t start_block = 0;
  std::uint32_t end_block = 0;
  std::uint16_t start_delay = 0;
  std::uint16_t end_tail = 0;
};

struct HcaVbrChunk {
  std::uint16_t max_block_size = 0;
  std::uint16_t noise_level = 0;
};

enum class HcaContent {
  random,  // seeded scale factors, resolutions and coefficients
  silent,  // every channel's scale-factor delta is 0: all coefficients 0
};

struct HcaWriterOptions {
  std::uint16_t version = 0x200;
  bool high_bit_tags = false;  // every tag byte stored with its top bit set
  std::uint8_t channels = 1;
  std::uint32_t sample_rate = 44100;  // 24 bits
  std::uint32_t block_count = 3;
  std::uint16_t encoder_delay = 0;
  std::uint16_t encoder_tail = 0;

  // Compression chunk: "comp" (form 1) or "dec" (form 2, which stores total - 1, base - 1, the
  // track count and channel configuration in 4 bits each, and the stereo type).
  bool form2 = false;
  std::uint16_t block_size = 0;  // 0: the smallest size that holds every block
  std::uint8_t min_resolution = 1;
  std::uint8_t max_resolution = 15;
  std::uint8_t track_count = 1;
  std::uint8_t channel_config = 0;
  std::uint8_t total_bands = 128;
  std::uint8_t base_bands = 128;
  std::uint8_t stereo_bands = 0;         // form 1 only
  std::uint8_t bands_per_hfr_group = 0;  // form 1 only
  std::uint8_t ms_stereo = 0;            // form 1 only
  std::uint8_t stereo_type = 0;          // form 2 only

  std::optional<HcaVbrChunk> vbr = std::nullopt;
  std::optional<std::uint16_t> ath_type = std::nullopt;
  std::optional<HcaLoopChunk> loop = std::nullopt;
  std::optional<std::uint16_t> cipher_type = std::nullopt;
  std::optional<float> volume = std::nullopt;
  std::optional<std::string> comment = std::nullopt;

  HcaContent content = HcaContent::random;
  // Every block's noise level instead of a seeded one from 1 to 24. Higher levels give coarser
  // coefficients and smaller blocks: about 150 gives the block sizes of voice lines.
  std::optional<std::uint16_t> noise_level = std::nullopt;
  // Every stereo secondary channel's intensities (0 to 14) instead of seeded ones.
  std::optional<std::uint8_t> intensity = std::nullopt;
  std::uint32_t seed = 1;
};

// The header alone, its checksum in its last two bytes; block_size replaces the option's.
Bytes hca_header(const HcaWriterOptions& options, std::uint16_t block_size);
inline Bytes hca_header(const HcaWriterOptions& options) { return hca_header(options, options.block_size); }

// A whole file: header and block_count blocks.
Bytes write_hca(const HcaWriterOptions& options);

// CRC-16/UMTS (polynomial 0x8005, initial 0, unreflected), bit by bit.
std::uint16_t hca_writer_crc16(std::string_view bytes);

// Stores the checksum of bytes [offset, offset + length - 2) in the range's last two bytes.
void hca_seal(Bytes& bytes, std::size_t offset, std::size_t length);

}  // namespace ksn::test
