// One HCA block: checked, deciphered, unpacked into eight subframes of 128 coefficients per
// channel, then synthesised through a 128-point inverse MDCT with overlap.
//
// Block layout after the sync value 0xFFFF, all fields most significant bit first:
//   noise_level:9 boundary:7
//   per channel:  delta:3 scale factors (6-bit first value, then delta-bit steps; 6 or 7 means
//                 plain 6-bit values, 0 means silence), then for a stereo secondary channel its
//                 eight intensities, for the others (older versions) the high-frequency scales
//   per subframe, per channel: one code per coded coefficient, its width set by the resolution
//   padding, then the 16-bit checksum
// The resolution of each coefficient is not stored: it follows from its scale factor, the
// hearing-threshold curve and the block's noise level and boundary.

#include <bit>
#include <cstring>
#include <utility>

#include "sound/hca_internal.hpp"

namespace ksn {

namespace {

int read_scalefactors(const HcaDecoder& d, HcaChannel& c, HcaBitReader& r) {
  const std::uint32_t delta = r.read(3);
  const std::uint32_t extra =
      (d.version > 0x200 && c.type != 2 && d.hfr_group_count > 0) ? d.hfr_group_count : 0;
  const std::uint32_t count = c.coded_count + extra;
  if (delta == 0) {
    std::memset(c.scalefactors, 0, sizeof c.scalefactors);
  } else if (delta >= 6) {
    for (std::uint32_t i = 0; i < count; ++i) c.scalefactors[i] = static_cast<std::uint8_t>(r.read(6));
  } else if (count > 0) {
    const std::int32_t escape = (1 << delta) - 1;
    std::int32_t value = static_cast<std::int32_t>(r.read(6));
    c.scalefactors[0] = static_cast<std::uint8_t>(value);
    for (std::uint32_t i = 1; i < count; ++i) {
      const std::int32_t step = static_cast<std::int32_t>(r.read(static_cast<int>(delta)));
      if (step == escape) {
        value = static_cast<std::int32_t>(r.read(6));
      } else {
        const std::int32_t t = value + step - (escape >> 1);
        if (t < 0 || t > 63) return hca_error_data;
        value = t;
      }
      c.scalefactors[i] = static_cast<std::uint8_t>(value);
    }
  }
  // The high-frequency scales travel after the coded ones; they are kept at the top.
  for (std::uint32_t j = extra; j-- > 0;) {
    c.scalefactors[hca_coefficients - extra + j] = c.scalefactors[c.coded_count + j];
  }
  return hca_ok;
}

int read_intensities(const HcaDecoder& d, HcaChannel& c, HcaBitReader& r) {
  if (d.version <= 0x200) {
    // A first value of 15 means "as in the last block"; its bits then belong to what follows.
    c.intensity[0] = static_cast<std::uint8_t>(r.peek(4));
    if (c.intensity[0] == 15) return hca_ok;
    r.skip(4);
    for (int i = 1; i < hca_subframes; ++i) c.intensity[i] = static_cast<std::uint8_t>(r.read(4));
    return hca_ok;
  }
  std::uint32_t x = r.read(4);
  if (x == 15) {
    std::memset(c.intensity, 7, sizeof c.intensity);
    return hca_ok;
  }
  const std::uint32_t b = r.read(2);
  c.intensity[0] = static_cast<std::uint8_t>(x);
  if (b == 3) {
    for (int i = 1; i < hca_subframes; ++i) c.intensity[i] = static_cast<std::uint8_t>(r.read(4));
    return hca_ok;
  }
  const std::uint32_t bmax = (2u << b) - 1;
  for (int i = 1; i < hca_subframes; ++i) {
    const std::uint32_t step = r.read(static_cast<int>(b) + 1);
    if (step == bmax) {
      x = r.read(4);
    } else {
      x = (x - (bmax >> 1) + step) & 0xFF;
      if (x > 15) return hca_error_data;
    }
    c.intensity[i] = static_cast<std::uint8_t>(x);
  }
  return hca_ok;
}

void assign_resolutions(const HcaDecoder& d, HcaChannel& c, std::int32_t packed) {
  const HcaTables& t = hca_tables();
  c.noise_count = 0;
  c.valid_count = 0;
  for (std::uint32_t i = 0; i < c.coded_count; ++i) {
    const std::int32_t s = c.scalefactors[i];
    std::uint32_t res = 0;
    if (s != 0) {
      const std::uint32_t shifted = (static_cast<std::uint32_t>(packed) + i) >> 8;
      const std::int32_t position =
          static_cast<std::int32_t>(d.ath_curve[i] + shifted + 1 - static_cast<std::uint32_t>((5 * s) >> 1));
      res = position < 0 ? 15 : position > 65 ? 0 : t.resolution_curve[position];
      if (res > d.max_resolution) {
        res = d.max_resolution;
      } else if (res < d.min_resolution) {
        res = d.min_resolution;
      }
      if (res == 0) {
        c.noises[c.noise_count++] = static_cast<std::uint8_t>(i);
      } else {
        c.noises[hca_coefficients - 1 - c.valid_count++] = static_cast<std::uint8_t>(i);
      }
    }
    c.resolution[i] = static_cast<std::uint8_t>(res);
    c.gain[i] = t.range[res] * t.scaling[s];
  }
  std::memset(c.resolution + c.coded_count, 0, hca_coefficients - c.coded_count);
}

// Codes are at most 12 bits. While whole eight-byte loads fit before the end of the block, the
// bits ahead are kept in a register and refilled when fewer than a code's worth are left; the
// codes at the very end of a block take the careful loop.
constexpr int hca_longest_code = 12;

void dequantise(HcaChannel& c, float* out, HcaBitReader& r) {
  const HcaTables& t = hca_tables();
  const std::uint32_t count = c.coded_count;
  std::uint32_t i = 0;
  std::uint64_t p = r.position();
  if (r.can_load(p)) {
    std::uint64_t window = r.window_at(p);
    int left = 64 - static_cast<int>(p & 7);
    for (; i < count; ++i) {
      if (left < hca_longest_code) {
        if (!r.can_load(p)) break;
        window = r.window_at(p);
        left = 64 - static_cast<int>(p & 7);
      }
      const std::uint32_t res = c.resolution[i];
      const int bits = t.max_bits[res];
      const std::uint32_t code = static_cast<std::uint32_t>((window >> (63 - bits)) >> 1);
      // Both code forms are worked out and the resolution picks one, with masks: as a
      // conditional, the compiler turns the choice into a branch on every code.
      const std::uint32_t index = (res & 7) * 16 + (code & 15);
      const std::int32_t magnitude = static_cast<std::int32_t>(code >> 1);
      const int long_bits = bits - (magnitude == 0 ? 1 : 0);  // a zero has no sign bit
      // The magnitude (below 2^23) becomes a float by its bits, sparing a conversion in the loop;
      // a zero keeps a positive sign.
      const std::uint32_t sign = (code & 1u & static_cast<std::uint32_t>(magnitude != 0)) << 31;
      const float long_value = std::bit_cast<float>(
          std::bit_cast<std::uint32_t>(std::bit_cast<float>(0x4B000000u | static_cast<std::uint32_t>(magnitude)) - 8388608.0f) |
          sign);
      const int short_bits = static_cast<int>((t.read_bits_packed[res & 7] >> (4 * (code & 15))) & 15);
      const float short_value = t.read_values_float[index];
      const std::uint32_t pick_long = 0u - static_cast<std::uint32_t>(res > 7);
      const int taken = short_bits + ((long_bits - short_bits) & static_cast<int>(pick_long));
      const float value = std::bit_cast<float>((std::bit_cast<std::uint32_t>(long_value) & pick_long) |
                                               (std::bit_cast<std::uint32_t>(short_value) & ~pick_long));
      window <<= taken;
      left -= taken;
      p += static_cast<std::uint64_t>(taken);
      out[i] = value * c.gain[i];
    }
    r.set_position(p);
  }
  for (; i < count; ++i) {
    const std::uint32_t res = c.resolution[i];
    const int bits = t.max_bits[res];
    const std::uint32_t code = r.peek(bits);
    float value;
    if (res > 7) {
      r.skip(bits);
      const std::int32_t magnitude = static_cast<std::int32_t>(code >> 1);
      if (magnitude == 0) r.skip(-1);  // a zero has no sign bit
      value = static_cast<float>((code & 1) ? -magnitude : magnitude);
    } else {
      const std::uint32_t index = res * 16 + code;
      r.skip(t.read_bits[index]);
      value = t.read_values_float[index];
    }
    out[i] = value * c.gain[i];
  }
  std::memset(out + count, 0, sizeof(float) * (hca_coefficients - count));
}

void noise_fill(HcaDecoder& d, HcaChannel& c, float* spectrum) {
  const HcaTables& t = hca_tables();
  for (std::uint32_t k = 0; k < c.noise_count; ++k) {
    d.random = d.random * 0x343FDu + 0x269EC3u;
    const std::uint32_t r = (d.random >> 16) & 0x7FFF;
    const std::uint32_t pick = hca_coefficients - c.valid_count + ((r * c.valid_count) >> 15);
    const std::uint32_t n = c.noises[k];
    const std::uint32_t w = c.noises[pick];
    std::int32_t index = static_cast<std::int32_t>(c.scalefactors[n]) - c.scalefactors[w] + 62;
    if (index < 0) index = 0;
    spectrum[n] = t.conversion[index] * spectrum[w];
  }
}

void reconstruct_high_frequencies(const HcaDecoder& d, const HcaChannel& c, float* spectrum) {
  const HcaTables& t = hca_tables();
  std::int32_t high = static_cast<std::int32_t>(d.stereo_band_count + d.base_band_count);
  std::int32_t low = high - 1;
  const std::uint32_t groups = d.hfr_group_count;
  const std::uint32_t limit = d.version > 0x200 ? groups >> 1 : groups;
  const std::int32_t total = static_cast<std::int32_t>(d.total_band_count);
  for (std::uint32_t g = 0; g < groups; ++g) {
    const std::int32_t step = g < limit ? -1 : 1;
    for (std::uint32_t band = 0; band < d.bands_per_hfr_group; ++band) {
      if (high >= total || low < 0) goto done;
      std::int32_t index = static_cast<std::int32_t>(c.scalefactors[hca_coefficients - groups + g]) -
                           c.scalefactors[low] + 63;
      if (index < 0) index = 0;
      spectrum[high] = t.conversion[index] * spectrum[low];
      ++high;
      low += step;
    }
  }
done:
  spectrum[high - 1] = 0.0f;
}

// One butterfly pass: the source read in consecutive pairs, sums to the low half of each group of
// 2 x C2 entries, differences to the high half. The sizes are template arguments so that every
// pass compiles to straight vector code.
template <int C2>
inline void butterfly_pass(const float* __restrict src, float* __restrict dst) {
  constexpr int c1 = 64 / C2;
  for (int j = 0; j < c1; ++j) {
    for (int k = 0; k < C2; ++k) {
      const float a = src[2 * (j * C2 + k)];
      const float b = src[2 * (j * C2 + k) + 1];
      dst[j * 2 * C2 + k] = a + b;
      dst[j * 2 * C2 + C2 + k] = a - b;
    }
  }
}

// One rotation pass: each group's halves rotated by the pass's angles, the second result
// written from the group's end backwards.
template <int C2>
inline void rotation_pass(const float* __restrict src, float* __restrict dst, const float* cosines,
                          const float* sines) {
  constexpr int c1 = 64 / C2;
  for (int j = 0; j < c1; ++j) {
    for (int k = 0; k < C2; ++k) {
      const float a = src[j * 2 * C2 + k];
      const float b = src[j * 2 * C2 + C2 + k];
      const float c = cosines[j * C2 + k];
      const float s = sines[j * C2 + k];
      dst[j * 2 * C2 + k] = a * c - b * s;
      dst[j * 2 * C2 + 2 * C2 - 1 - k] = a * s + b * c;
    }
  }
}

// The inverse transform of one subframe: seven butterfly passes from the coefficients into the
// work buffer and back (ending in the work buffer), seven rotation passes ending in the
// coefficients, then the window with the overlap of the last subframe.
void inverse_transform(HcaChannel& c, int subframe, const HcaTables& t) {
  float* x = c.spectra[subframe];
  float* y = c.temp;
  butterfly_pass<64>(x, y);
  butterfly_pass<32>(y, x);
  butterfly_pass<16>(x, y);
  butterfly_pass<8>(y, x);
  butterfly_pass<4>(x, y);
  butterfly_pass<2>(y, x);
  butterfly_pass<1>(x, y);
  rotation_pass<1>(y, x, t.imdct_cos[0], t.imdct_sin[0]);
  rotation_pass<2>(x, y, t.imdct_cos[1], t.imdct_sin[1]);
  rotation_pass<4>(y, x, t.imdct_cos[2], t.imdct_sin[2]);
  rotation_pass<8>(x, y, t.imdct_cos[3], t.imdct_sin[3]);
  rotation_pass<16>(y, x, t.imdct_cos[4], t.imdct_sin[4]);
  rotation_pass<32>(x, y, t.imdct_cos[5], t.imdct_sin[5]);
  rotation_pass<64>(y, x, t.imdct_cos[6], t.imdct_sin[6]);

  const float* w = t.imdct_window;
  const float* d = x;
  float* p = c.imdct_previous;
  float* wave = c.wave[subframe];
  for (int i = 0; i < 64; ++i) {
    wave[i] = w[i] * d[64 + i] + p[i];
    wave[64 + i] = w[64 + i] * d[127 - i] - p[64 + i];
  }
  for (int i = 0; i < 64; ++i) {
    p[i] = w[127 - i] * d[63 - i];
    p[64 + i] = w[63 - i] * d[i];
  }
}

}  // namespace

int hca_unpack_block(HcaDecoder& d, std::uint8_t* block, std::size_t size) {
  if (!d.valid || size < d.block_size) return hca_error_arguments;
  HcaBitReader r(block, d.block_size);
  if (r.peek(16) != 0xFFFF) return hca_error_sync;
  if (hca_crc16(block, d.block_size) != 0) return hca_error_checksum;
  for (std::uint32_t i = 0; i < d.block_size; ++i) block[i] = d.cipher_table[block[i]];
  r.skip(16);

  const std::uint32_t noise_level = r.read(9);
  const std::uint32_t boundary = r.read(7);
  const std::int32_t packed = static_cast<std::int32_t>(noise_level * 256 - boundary);

  for (std::uint32_t ch = 0; ch < d.channels; ++ch) {
    HcaChannel& c = d.channel_state[ch];
    if (read_scalefactors(d, c, r) != hca_ok) return hca_error_data;
    if (c.type == 2) {
      if (read_intensities(d, c, r) != hca_ok) return hca_error_data;
    } else if (d.version <= 0x200) {
      for (std::uint32_t g = 0; g < d.hfr_group_count; ++g) {
        c.scalefactors[hca_coefficients - d.hfr_group_count + g] = static_cast<std::uint8_t>(r.read(6));
      }
    }
    assign_resolutions(d, c, packed);
  }

  for (int s = 0; s < hca_subframes; ++s) {
    for (std::uint32_t ch = 0; ch < d.channels; ++ch) {
      HcaChannel& c = d.channel_state[ch];
      dequantise(c, c.spectra[s], r);
    }
  }
  return static_cast<int>(r.position());
}

void hca_synthesise(HcaDecoder& d) {
  const HcaTables& t = hca_tables();
  const std::uint32_t filled = (d.channel_config & 0x80) ? 1 : d.channels;
  for (int s = 0; s < hca_subframes; ++s) {
    for (std::uint32_t ch = 0; ch < filled; ++ch) {
      HcaChannel& c = d.channel_state[ch];
      if (d.min_resolution == 0 && c.valid_count > 0 && c.noise_count > 0) noise_fill(d, c, c.spectra[s]);
      if (d.bands_per_hfr_group != 0 && c.type != 2) reconstruct_high_frequencies(d, c, c.spectra[s]);
    }
    if (d.stereo_band_count > 0) {
      for (std::uint32_t ch = 0; ch + 1 < d.channels; ++ch) {
        if (d.channel_state[ch].type != 1) continue;
        float* primary = d.channel_state[ch].spectra[s];
        float* secondary = d.channel_state[ch + 1].spectra[s];
        const float ratio = t.intensity_ratio[d.channel_state[ch + 1].intensity[s]];
        for (std::uint32_t b = d.base_band_count; b < d.total_band_count; ++b) {
          secondary[b] = primary[b] * (2.0f - ratio);
          primary[b] = primary[b] * ratio;
        }
      }
    }
    for (std::uint32_t ch = 0; ch < d.channels; ++ch) inverse_transform(d.channel_state[ch], s, t);
  }
}

}  // namespace ksn
