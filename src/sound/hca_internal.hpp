#pragma once
// The HCA decoder's state and helpers, shared by the header reader (hca_decoder.cpp), the block
// decoder (hca_block.cpp) and the fixed tables (hca_tables.cpp). Not for use outside src/sound.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sound/hca_decoder.hpp"

namespace ksn {

constexpr int hca_max_channels = 16;
constexpr int hca_subframes = 8;
constexpr int hca_coefficients = 128;

struct HcaChannel {
  std::int32_t type = 0;  // 0 discrete, 1 stereo primary, 2 stereo secondary
  std::uint32_t coded_count = 0;
  std::uint8_t intensity[hca_subframes] = {};
  std::uint8_t scalefactors[hca_coefficients] = {};
  std::uint8_t resolution[hca_coefficients] = {};
  // Resolution-0 coefficients from the front, coded ones from the back (the first at 127).
  std::uint8_t noises[hca_coefficients] = {};
  std::uint32_t noise_count = 0;
  std::uint32_t valid_count = 0;
  float gain[hca_coefficients] = {};
  float spectra[hca_subframes][hca_coefficients] = {};
  float temp[hca_coefficients] = {};
  float imdct_previous[hca_coefficients] = {};
  float wave[hca_subframes][hca_coefficients] = {};
};

struct HcaDecoder {
  bool valid = false;
  std::uint32_t version = 0;
  std::uint32_t header_size = 0;
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t block_count = 0;
  std::uint32_t encoder_delay = 0;
  std::uint32_t encoder_tail = 0;
  std::uint32_t block_size = 0;
  std::uint32_t min_resolution = 0;
  std::uint32_t max_resolution = 0;
  std::uint32_t track_count = 0;
  std::uint32_t channel_config = 0;
  std::uint32_t stereo_type = 0;
  std::uint32_t total_band_count = 0;
  std::uint32_t base_band_count = 0;
  std::uint32_t stereo_band_count = 0;
  std::uint32_t bands_per_hfr_group = 0;
  std::uint32_t ms_stereo = 0;
  std::uint32_t reserved = 0;
  std::uint32_t vbr_max_block_size = 0;
  std::uint32_t vbr_noise_level = 0;
  std::uint32_t ath_type = 0;
  std::uint32_t loop_start_block = 0;
  std::uint32_t loop_end_block = 0;
  std::uint32_t loop_start_delay = 0;
  std::uint32_t loop_end_tail = 0;
  std::uint32_t loop_flag = 0;
  std::uint32_t cipher_type = 0;
  std::uint64_t key_code = 0;
  float rva_volume = 1.0f;
  char comment[256] = {};
  std::uint32_t hfr_group_count = 0;
  std::uint8_t ath_curve[hca_coefficients] = {};
  std::uint8_t cipher_table[256] = {};
  std::uint32_t random = 0;
  HcaChannel channel_state[hca_max_channels];
};

// Reads a byte string of size_bits bits, most significant bit first. A peek that would run past
// the end gives 0 and reads nothing, so a crafted size can never make the decoder leave its
// buffer; callers still advance, which keeps every later peek past the end as well.
class HcaBitReader {
 public:
  HcaBitReader(const std::uint8_t* bytes, std::size_t size_bytes)
      : bytes_(bytes), size_bits_(static_cast<std::uint64_t>(size_bytes) * 8) {}

  std::uint32_t peek(int count) const {
    if (count <= 0 || position_ + static_cast<std::uint64_t>(count) > size_bits_) return 0;
    const std::uint64_t first = position_ >> 3;
    if (position_ + 64 <= size_bits_) {
      // Eight whole bytes lie inside the buffer: one load, then the wanted bits from its top.
      std::uint64_t v;
      std::memcpy(&v, bytes_ + first, 8);
      v = __builtin_bswap64(v) << (position_ & 7);
      return static_cast<std::uint32_t>(v >> (64 - count));
    }
    // Near the end: gather the (at most five) bytes that hold the bits.
    const std::uint64_t last = (position_ + count - 1) >> 3;
    std::uint64_t v = 0;
    for (std::uint64_t i = first; i <= last; ++i) v = (v << 8) | bytes_[i];
    const int drop = static_cast<int>((last + 1) * 8 - (position_ + count));
    return static_cast<std::uint32_t>((v >> drop) & ((std::uint64_t{1} << count) - 1));
  }
  std::uint32_t read(int count) {
    const std::uint32_t v = peek(count);
    position_ += static_cast<std::uint64_t>(count);
    return v;
  }
  void skip(int count) { position_ += static_cast<std::int64_t>(count); }
  std::uint64_t position() const { return position_; }
  // True when the eight bytes from bit position p's byte on lie inside the buffer, so that
  // window_at(p) may be used.
  bool can_load(std::uint64_t p) const { return p + 64 <= size_bits_; }
  // The 57 to 64 bits from position p on, the first one at the top, with no check: for loops
  // that called can_load(p).
  std::uint64_t window_at(std::uint64_t p) const {
    std::uint64_t v;
    std::memcpy(&v, bytes_ + (p >> 3), 8);
    return __builtin_bswap64(v) << (p & 7);
  }
  void set_position(std::uint64_t p) { position_ = p; }

 private:
  const std::uint8_t* bytes_;
  std::uint64_t size_bits_;
  std::uint64_t position_ = 0;
};

// Fixed tables; built once, constant afterwards, shared by all decoders and threads.
struct HcaTables {
  std::uint8_t resolution_curve[66];
  float scaling[64];
  float range[16];
  float conversion[128];
  float intensity_ratio[16];
  std::uint8_t max_bits[16];
  std::uint8_t read_bits[8 * 16];
  std::int8_t read_values[8 * 16];
  float read_values_float[8 * 16];
  // read_bits of each resolution to 7 as sixteen 4-bit fields, code 0 lowest.
  std::uint64_t read_bits_packed[8];
  float imdct_cos[7][64];
  float imdct_sin[7][64];
  float imdct_window[128];
  std::uint8_t cipher_type1[256];
};
const HcaTables& hca_tables();

constexpr int hca_ath_base_size = 654;
extern const std::uint8_t hca_ath_base[hca_ath_base_size];

// Block halves (hca_block.cpp).
int hca_unpack_block(HcaDecoder& d, std::uint8_t* block, std::size_t size);
void hca_synthesise(HcaDecoder& d);

}  // namespace ksn
