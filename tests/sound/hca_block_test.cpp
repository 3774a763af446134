// One HCA block at a time: its checks, the scale-factor, intensity and coefficient codes, and the
// synthesis steps that can be seen from outside. Blocks are built by hand, one field a line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sound/hca_decoder.hpp"
#include "sound/hca_decoder_ptr.hpp"
#include "sound/hca_internal.hpp"
#include "support/hca_writer.hpp"

namespace ksn {
namespace {

using test::HcaWriterOptions;

using test::DecoderPtr;

constexpr std::uint16_t block_size = 32;

DecoderPtr decoder_for(const HcaWriterOptions& options) {
  HcaWriterOptions o = options;
  if (o.block_size == 0) o.block_size = block_size;
  const Bytes header = test::hca_header(o);
  DecoderPtr d(hca_create());
  EXPECT_EQ(hca_read_header(d.get(), reinterpret_cast<const std::uint8_t*>(header.data()), header.size()), hca_ok);
  return d;
}

// A block written field by field after the sync value; sealed with its checksum.
class Block {
 public:
  Block() { put(0xFFFF, 16); }
  Block& put(std::uint32_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> b) & 1) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80 >> (count_ % 8)));
      ++count_;
    }
    return *this;
  }
  std::vector<std::uint8_t> sealed() const {
    std::vector<std::uint8_t> out = bytes_;
    out.resize(block_size, 0);
    Bytes s(out.begin(), out.end());
    test::hca_seal(s, 0, s.size());
    return {s.begin(), s.end()};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  int count_ = 0;
};

const HcaWriterOptions one_band{.total_bands = 1, .base_bands = 1};
const HcaWriterOptions two_bands{.total_bands = 2, .base_bands = 2};
// Two channels of types 1 and 2: the primary codes bands 0 and 1, the secondary band 0.
const HcaWriterOptions pair_v2{.channels = 2, .total_bands = 2, .base_bands = 1, .stereo_bands = 1};
const HcaWriterOptions pair_v3{.version = 0x300, .channels = 2, .total_bands = 2, .base_bands = 1, .stereo_bands = 1};

int decode(HcaDecoder& d, std::vector<std::uint8_t> block) { return hca_decode_block(&d, block.data(), block.size()); }

TEST(HcaBlock, ChecksInOrder) {
  const DecoderPtr d = decoder_for({.total_bands = 1, .base_bands = 1, .cipher_type = 1});
  const DecoderPtr plain = decoder_for(one_band);
  std::vector<std::uint8_t> good = Block().put(1, 9).put(0, 7).put(0, 3).sealed();
  std::vector<std::uint8_t> bad_sum = good;
  bad_sum[5] ^= 0x10;
  std::vector<std::uint8_t> bad_both = bad_sum;
  bad_both[0] = 0xFE;

  EXPECT_EQ(decode(*d, bad_both), hca_error_sync);  // before the checksum is looked at
  std::vector<std::uint8_t> copy = bad_sum;
  EXPECT_EQ(hca_decode_block(d.get(), copy.data(), copy.size()), hca_error_checksum);
  EXPECT_EQ(copy, bad_sum);  // nothing deciphered
  EXPECT_EQ(hca_decode_block(plain.get(), good.data(), good.size() - 1), hca_error_arguments);
  EXPECT_EQ(hca_decode_block(plain.get(), nullptr, good.size()), hca_error_arguments);
  EXPECT_EQ(decode(*plain, good), 16 + 16 + 3);

  const DecoderPtr none(hca_create());
  EXPECT_EQ(decode(*none, good), hca_error_arguments);
}

TEST(HcaBlock, ScaleFactorDeltas) {
  struct Case {
    const char* name;
    Block block;
    int expected;
    int sf1;  // scale factor 1 on success
  };
  const std::vector<Case> cases = {
      {"step within range", Block().put(1, 9).put(0, 7)
                                .put(3, 3)    // delta bits 3
                                .put(10, 6)   // scale factor 0
                                .put(5, 3),   // 10 + 5 - 3
       0, 12},
      {"escape reads a fresh value", Block().put(1, 9).put(0, 7)
                                         .put(3, 3)
                                         .put(10, 6)
                                         .put(7, 3)    // escape
                                         .put(50, 6),  // scale factor 1
       0, 50},
      {"plain values", Block().put(1, 9).put(0, 7)
                           .put(6, 3)
                           .put(10, 6)
                           .put(33, 6),
       0, 33},
      {"step below 0", Block().put(1, 9).put(0, 7)
                           .put(3, 3)
                           .put(0, 6)
                           .put(0, 3),  // 0 + 0 - 3
       hca_error_data, 0},
      {"step above 63", Block().put(1, 9).put(0, 7)
                            .put(3, 3)
                            .put(63, 6)
                            .put(6, 3),  // 63 + 6 - 3
       hca_error_data, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecoderPtr d = decoder_for(two_bands);
    std::vector<std::uint8_t> bytes = c.block.sealed();
    const int result = hca_unpack_block(*d, bytes.data(), bytes.size());
    if (c.expected == 0) {
      EXPECT_GE(result, 0);
      EXPECT_EQ(d->channel_state[0].scalefactors[1], c.sf1);
    } else {
      EXPECT_EQ(result, c.expected);
    }
  }
}

TEST(HcaBlock, CoefficientCodes) {
  // One coefficient, read in each of the eight subframes. Without a hearing-threshold curve and
  // with boundary 0, its curve position is noise level + 1 - (5 x scale factor) / 2.
  struct Case {
    const char* name;
    std::uint32_t noise_level, scale;
    std::uint32_t code;
    int code_bits;  // bits written per subframe
    int resolution;
    int value;
  };
  const std::vector<Case> cases = {
      {"resolution 1, code 0 takes 1 bit", 61, 2, 0b0, 1, 1, 0},
      {"resolution 1, 10 is 1", 61, 2, 0b10, 2, 1, 1},
      {"resolution 1, 11 is -1", 61, 2, 0b11, 2, 1, -1},
      {"resolution 3, 011 is -1", 54, 2, 0b011, 3, 3, -1},
      {"resolution 7, 1110 is 7", 47, 2, 0b1110, 4, 7, 7},
      {"resolution 7, 000 is 0", 47, 2, 0b000, 3, 7, 0},
      {"resolution 9, code 0 takes 5 bits", 35, 2, 0b00000, 5, 9, 0},
      {"resolution 9, 000011 is -1", 35, 2, 0b000011, 6, 9, -1},
      {"resolution 9, 111110 is 31", 35, 2, 0b111110, 6, 9, 31},
      {"resolution 15 below the curve, 12 bits", 0, 10, 0b000000001011, 12, 15, -5},
  };
  const HcaTables& t = hca_tables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecoderPtr d = decoder_for(one_band);
    Block b;
    b.put(c.noise_level, 9).put(0, 7).put(6, 3).put(c.scale, 6);
    for (int s = 0; s < 8; ++s) b.put(c.code, c.code_bits);
    std::vector<std::uint8_t> bytes = b.sealed();
    const int position = hca_unpack_block(*d, bytes.data(), bytes.size());
    EXPECT_EQ(position, 16 + 16 + 3 + 6 + 8 * c.code_bits);
    const HcaChannel& ch = d->channel_state[0];
    EXPECT_EQ(ch.resolution[0], c.resolution);
    EXPECT_EQ(ch.gain[0], t.range[c.resolution] * t.scaling[c.scale]);
    for (int s = 0; s < 8; ++s) EXPECT_EQ(ch.spectra[s][0], static_cast<float>(c.value) * ch.gain[0]) << s;
    for (int s = 0; s < 8; ++s) EXPECT_EQ(ch.spectra[s][1], 0.0f);
  }
}

TEST(HcaBlock, IntensitiesOfVersion2) {
  const DecoderPtr d = decoder_for(pair_v2);
  // All scale factors 0: no coefficient bits follow the intensities.
  const std::vector<std::uint8_t> first = Block()
                                              .put(1, 9).put(0, 7)
                                              .put(6, 3).put(0, 6).put(0, 6)  // primary
                                              .put(6, 3).put(0, 6)            // secondary
                                              .put(0x3456789A, 32)            // intensities 3 to 10
                                              .sealed();
  EXPECT_EQ(decode(*d, first), 16 + 16 + 15 + 9 + 32);
  const std::uint8_t expected[8] = {3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_TRUE(std::equal(expected, expected + 8, d->channel_state[1].intensity));

  // A first intensity of 15 keeps the others and takes no bits.
  const std::vector<std::uint8_t> again = Block()
                                              .put(1, 9).put(0, 7)
                                              .put(6, 3).put(0, 6).put(0, 6)
                                              .put(6, 3).put(0, 6)
                                              .put(0xF, 4)  // peeked, not taken
                                              .sealed();
  EXPECT_EQ(decode(*d, again), 16 + 16 + 15 + 9);
  EXPECT_EQ(d->channel_state[1].intensity[0], 15);
  EXPECT_TRUE(std::equal(expected + 1, expected + 8, d->channel_state[1].intensity + 1));
}

TEST(HcaBlock, IntensitiesOfVersion3) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, int>> fields;  // value, bits
    int expected;
    std::vector<int> values;
  };
  const std::vector<Case> cases = {
      {"15: all at the middle", {{15, 4}}, 0, {7, 7, 7, 7, 7, 7, 7, 7}},
      {"plain values", {{14, 4}, {3, 2}, {0x0123456, 28}}, 0, {14, 0, 1, 2, 3, 4, 5, 6}},
      // x = 5, then steps of b + 1 = 2 bits around bmax >> 1 = 1, where 3 escapes to a plain value.
      {"steps", {{5, 4}, {1, 2}, {2, 2}, {0, 2}, {3, 2}, {9, 4}, {1, 2}, {1, 2}, {2, 2}, {2, 2}}, 0,
       {5, 6, 5, 9, 9, 9, 10, 11}},
      {"step above 15", {{14, 4}, {2, 2}, {5, 3}}, hca_error_data, {}},  // 14 - 3 + 5
      {"step below 0", {{0, 4}, {2, 2}, {0, 3}}, hca_error_data, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecoderPtr d = decoder_for(pair_v3);
    Block b;
    b.put(1, 9).put(0, 7);
    b.put(6, 3).put(0, 6).put(0, 6);  // primary
    b.put(6, 3).put(0, 6);            // secondary
    int bits = 0;
    for (const auto& [value, width] : c.fields) {
      b.put(value, width);
      bits += width;
    }
    const int result = decode(*d, b.sealed());
    if (c.expected != 0) {
      EXPECT_EQ(result, c.expected);
      continue;
    }
    EXPECT_EQ(result, 16 + 16 + 15 + 9 + bits);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(d->channel_state[1].intensity[i], c.values[i]) << i;
  }
}

std::vector<std::int16_t> samples_of(const HcaDecoder& d) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(hca_samples_per_block) * d.channels);
  hca_read_samples(&d, out.data());
  return out;
}

bool all_zero(const std::vector<std::int16_t>& v) {
  return std::all_of(v.begin(), v.end(), [](std::int16_t s) { return s == 0; });
}

TEST(HcaSynthesis, IntensityOneCopiesThePrimaryBands) {
  const DecoderPtr d = decoder_for(pair_v2);
  Block b;
  b.put(1, 9).put(0, 7);
  b.put(6, 3).put(0, 6).put(56, 6);  // primary: band 0 silent, band 1 at scale 56
  b.put(6, 3).put(0, 6);             // secondary: band 0 silent
  b.put(0x77777777, 32);             // intensity 7: ratio 1
  // Band 1: position 1 + 1 - 100 < 0, resolution 15, 12-bit codes.
  for (int s = 0; s < 8; ++s) b.put(static_cast<std::uint32_t>((300 + 100 * s) << 1), 12);
  ASSERT_GE(decode(*d, b.sealed()), 0);
  const std::vector<std::int16_t> out = samples_of(*d);
  bool any = false;
  for (std::size_t i = 0; i < out.size(); i += 2) {
    ASSERT_EQ(out[i], out[i + 1]) << "sample " << i / 2;
    any = any || out[i] != 0;
  }
  EXPECT_TRUE(any);
}

TEST(HcaSynthesis, ReconstructionWithoutGroupsClearsTheLastCodedBand) {
  for (std::uint8_t per_group : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "bands per group " << int{per_group});
    const DecoderPtr d = decoder_for({.total_bands = 1, .base_bands = 1, .bands_per_hfr_group = per_group});
    Block b;
    b.put(1, 9).put(0, 7).put(6, 3).put(56, 6);
    for (int s = 0; s < 8; ++s) b.put(600 << 1, 12);
    ASSERT_GE(decode(*d, b.sealed()), 0);
    EXPECT_EQ(all_zero(samples_of(*d)), per_group != 0);
  }
}

TEST(HcaSynthesis, SilentBlockGivesOnlyTheOverlap) {
  HcaWriterOptions loud{.channels = 2, .block_count = 1, .total_bands = 100, .base_bands = 100};
  const Bytes a = test::write_hca(loud);
  const int h = hca_header_size(reinterpret_cast<const std::uint8_t*>(a.data()), a.size());
  ASSERT_GT(h, 0);
  loud.block_size = static_cast<std::uint16_t>(a.size() - static_cast<std::size_t>(h));
  HcaWriterOptions silent = loud;
  silent.content = test::HcaContent::silent;
  const Bytes s = test::write_hca(silent);
  const DecoderPtr d = decoder_for(loud);
  auto block_of = [&](const Bytes& f) { return std::vector<std::uint8_t>(f.begin() + h, f.end()); };
  ASSERT_GE(decode(*d, block_of(a)), 0);
  ASSERT_GE(decode(*d, block_of(s)), 0);
  const std::vector<std::int16_t> overlap = samples_of(*d);
  EXPECT_FALSE(all_zero(overlap));
  // Only the first subframe carries the overlap; the rest is silent.
  EXPECT_TRUE(std::all_of(overlap.begin() + 2 * 128, overlap.end(), [](std::int16_t v) { return v == 0; }));
  ASSERT_GE(decode(*d, block_of(s)), 0);
  EXPECT_TRUE(all_zero(samples_of(*d)));
}

// A version 3 header may cap the resolution below 15; ffmpeg does not, so this is worked out by
// hand. Scale factor 63 at noise level 0 puts the curve position below 0 (resolution 15), which the
// cap of 5 brings down: each code then takes the 3 or 4 bits of the resolution-5 table, not 12,
// and the value is scaled by 2 / 11 (range of resolution 5) times 2 to the 3.5 (scale factor 63).
TEST(HcaBlock, MaximumResolutionCapsTheCoefficientCodes) {
  const DecoderPtr d = decoder_for({.version = 0x300, .max_resolution = 5, .total_bands = 1, .base_bands = 1});
  Block b;
  b.put(0, 9).put(0, 7);
  b.put(6, 3).put(63, 6);
  struct Code {
    std::uint32_t bits;
    int width, value;
  };
  const Code codes[8] = {{14, 4, 5}, {15, 4, -5}, {12, 4, 4}, {13, 4, -4}, {10, 4, 3}, {11, 4, -3}, {0, 3, 0}, {1, 3, 1}};
  for (const Code& c : codes) b.put(c.bits, c.width);
  std::vector<std::uint8_t> bytes = b.sealed();
  EXPECT_EQ(hca_unpack_block(*d, bytes.data(), bytes.size()), 16 + 16 + 9 + 6 * 4 + 2 * 3);
  const HcaChannel& c = d->channel_state[0];
  EXPECT_EQ(c.resolution[0], 5);
  const float gain = static_cast<float>(2.0 / 11.0) * static_cast<float>(std::pow(2.0, 3.5));
  for (int s = 0; s < 8; ++s) EXPECT_FLOAT_EQ(c.spectra[s][0], static_cast<float>(codes[s].value) * gain) << s;
}

TEST(HcaSynthesis, NoiseFillFromTheCodedCoefficients) {
  // Coefficient 0 lands at resolution 0 (position 171 - 100 > 65) and takes its value from the one
  // coded coefficient, 1 (position 171 - 110, resolution 1), scaled by the scale-factor difference.
  const DecoderPtr d = decoder_for({.version = 0x300, .min_resolution = 0, .total_bands = 2, .base_bands = 2});
  Block b;
  b.put(170, 9).put(0, 7);
  b.put(6, 3).put(40, 6).put(44, 6);  // scale factors 40 and 44
  for (int s = 0; s < 8; ++s) b.put(s % 2 == 0 ? 0b10 : 0b11, 2);  // coefficient 1: 1, -1, 1, ...
  std::vector<std::uint8_t> bytes = b.sealed();
  ASSERT_GE(hca_unpack_block(*d, bytes.data(), bytes.size()), 0);
  const HcaChannel& c = d->channel_state[0];
  ASSERT_EQ(c.resolution[0], 0);
  ASSERT_EQ(c.resolution[1], 1);
  EXPECT_EQ(c.noise_count, 1u);
  EXPECT_EQ(c.valid_count, 1u);

  // The same spectra with the fill done by hand, through the same transform with no fill.
  const std::unique_ptr<HcaDecoder> expected(new HcaDecoder(*d));
  expected->min_resolution = 1;
  const float ratio = hca_tables().conversion[40 - 44 + 62];
  for (int s = 0; s < 8; ++s) expected->channel_state[0].spectra[s][0] = ratio * c.spectra[s][1];
  hca_synthesise(*d);
  hca_synthesise(*expected);
  for (int s = 0; s < 8; ++s) {
    for (int i = 0; i < 128; ++i) ASSERT_EQ(c.wave[s][i], expected->channel_state[0].wave[s][i]) << s << " " << i;
  }
  EXPECT_FALSE(all_zero(samples_of(*d)));

  // One draw of the generator per filled coefficient and subframe.
  std::uint32_t random = 1;
  for (int k = 0; k < 8; ++k) random = random * 0x343FDu + 0x269EC3u;
  EXPECT_EQ(d->random, random);
}

TEST(HcaSynthesis, VersionThreeHighFrequencyGroups) {
  // Version 3 sends the six group scales after the coded scale factors, and mirrors the first
  // half of the groups downwards from band 3, the second half upwards again.
  const DecoderPtr d = decoder_for({.version = 0x300, .total_bands = 10, .base_bands = 4, .bands_per_hfr_group = 1});
  ASSERT_EQ(d->hfr_group_count, 6u);
  const std::uint32_t group_scales[6] = {40, 41, 42, 43, 45, 46};
  Block b;
  b.put(170, 9).put(0, 7).put(6, 3);
  for (int i = 0; i < 4; ++i) b.put(44, 6);  // coded bands: position 171 - 110, resolution 1
  for (std::uint32_t scale : group_scales) b.put(scale, 6);
  for (int s = 0; s < 8; ++s) {
    for (int i = 0; i < 4; ++i) b.put(0b10, 2);  // value 1
  }
  std::vector<std::uint8_t> bytes = b.sealed();
  ASSERT_GE(hca_unpack_block(*d, bytes.data(), bytes.size()), 0);
  const HcaChannel& c = d->channel_state[0];
  for (int g = 0; g < 6; ++g) EXPECT_EQ(c.scalefactors[122 + g], group_scales[g]) << g;

  const std::unique_ptr<HcaDecoder> expected(new HcaDecoder(*d));
  expected->bands_per_hfr_group = 0;
  // band, source band, group
  const int copies[6][3] = {{4, 3, 0}, {5, 2, 1}, {6, 1, 2}, {7, 0, 3}, {8, 1, 4}, {9, 2, 5}};
  for (int s = 0; s < 8; ++s) {
    float* spectrum = expected->channel_state[0].spectra[s];
    for (const auto& copy : copies) {
      const int index = static_cast<int>(group_scales[copy[2]]) - 44 + 63;
      spectrum[copy[0]] = hca_tables().conversion[index] * spectrum[copy[1]];
    }
    spectrum[9] = 0.0f;  // the last band reached is cleared
  }
  hca_synthesise(*d);
  hca_synthesise(*expected);
  for (int s = 0; s < 8; ++s) {
    for (int i = 0; i < 128; ++i) ASSERT_EQ(c.wave[s][i], expected->channel_state[0].wave[s][i]) << s << " " << i;
  }
}

TEST(HcaReadSamples, ClampsAsFloatsFirst) {
  const DecoderPtr d = decoder_for(one_band);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<float, std::int16_t>> cases = {
      {1.0f, 32767},   {-1.0f, -32768}, {0.99999f, 32767},  {0.5f, 16384},  {-0.00002f, 0},
      {1e30f, 32767},  {-1e30f, -32768}, {inf, 32767},      {-inf, -32768}, {nan, 0},
      {-0.5f, -16384}, {3.0e-5f, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) d->channel_state[0].wave[0][i] = cases[i].first;
  const std::vector<std::int16_t> out = samples_of(*d);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i], cases[i].second) << cases[i].first;
}

}  // namespace
}  // namespace ksn
