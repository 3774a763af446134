// The ATRAC9 frame decoder: configuration words, hand-made frames that break one rule each, and
// frames cut short, which must fail without a read outside the bytes given.

#include "sound/atrac9_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "sound/atrac9_bits.hpp"
#include "sound/atrac9_tables.hpp"
#include "support/atrac9_writer.hpp"
#include "support/exact_buffer.hpp"

namespace ksn {
namespace {

using test::Bits;

std::unique_ptr<Atrac9Decoder> decoder_for(std::array<std::uint8_t, 4> config) {
  auto d = atrac9_create();
  EXPECT_EQ(atrac9_init(*d, config.data()), 0);
  return d;
}

int decode(Atrac9Decoder& d, const std::vector<std::uint8_t>& frame, int* used = nullptr) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(d.config.frame_samples) * d.config.channel_count);
  int bytes = 0;
  const int rc = atrac9_decode(d, frame.data(), frame.size(), out.data(), &bytes);
  if (used != nullptr) *used = bytes;
  return rc;
}

TEST(Atrac9Config, ReadsTheConfigurationWord) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    int rc;
    int sample_rate = 0, channels = 0, frame_samples = 0, frames_per_superframe = 0, superframe_bytes = 0;
  };
  const Case cases[] = {
      {{0xFE, 0x00, 0x00, 0x00}, 0, 11025, 1, 64, 1, 1},
      {{0xFE, 0x74, 0x4F, 0xF0}, 0, 48000, 2, 256, 4, 640 * 4},  // frame bytes 640, 4 frames
      {{0xFE, 0xC8, 0x00, 0x08}, 0, 96000, 8, 128, 2, 2},        // 7.1, frame bytes 1
      {{0xFD, 0x00, 0x00, 0x00}, kAtrac9BadConfig},               // sync byte
      {{0xFE, 0x1C, 0x00, 0x00}, kAtrac9BadConfig},               // channel configuration 6
      {{0xFE, 0x1E, 0x00, 0x00}, kAtrac9BadConfig},               // channel configuration 7
      {{0xFE, 0x01, 0x00, 0x00}, kAtrac9BadConfig},               // reserved bit set
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[0]) << " " << int(c.bytes[1]) << " "
                                    << int(c.bytes[2]) << " " << int(c.bytes[3]));
    auto d = atrac9_create();
    ASSERT_EQ(atrac9_init(*d, c.bytes.data()), c.rc);
    Atrac9Info info;
    if (c.rc != 0) {
      EXPECT_EQ(atrac9_get_info(*d, info), kAtrac9BadConfig);
      continue;
    }
    ASSERT_EQ(atrac9_get_info(*d, info), 0);
    EXPECT_EQ(info.sample_rate, c.sample_rate);
    EXPECT_EQ(info.channel_count, c.channels);
    EXPECT_EQ(info.frame_samples, c.frame_samples);
    EXPECT_EQ(info.frames_per_superframe, c.frames_per_superframe);
    EXPECT_EQ(info.superframe_bytes, c.superframe_bytes);
    EXPECT_EQ(info.sample_width, 16);
    EXPECT_EQ(info.config_bytes, c.bytes);
  }
}

TEST(Atrac9Config, WriterWordsRoundTrip) {
  const auto word = test::atrac9_config_word(7, 2, 640, 2);
  EXPECT_EQ(word, (std::array<std::uint8_t, 4>{0xFE, 0x74, 0x4F, 0xF0}));
}

// A mono or stereo block's head: first-in-superframe, no reuse, band counts (lowest band count 3).
Bits block_head(int band, int stereo_band = -1) {
  Bits b;
  b.put(0, 1).put(0, 1).put(band - 3, 4);
  if (stereo_band >= 0) b.put(stereo_band - 3, 4);
  return b;
}

TEST(Atrac9Frame, RefusesFramesThatBreakARule) {
  const auto mono48 = test::atrac9_config_word(7, 0, 256, 0);
  const auto stereo48 = test::atrac9_config_word(7, 2, 256, 0);
  const auto mono11 = test::atrac9_config_word(0, 0, 256, 0);
  struct Case {
    const char* what;
    std::array<std::uint8_t, 4> config;
    Bits bits;
    int rc;
  };
  const Case cases[] = {
      {"band parameters reused in a superframe's first frame", mono48, Bits().put(0, 1).put(1, 1),
       kAtrac9ReuseInFirstFrame},
      {"band count above the rate's highest", mono11, block_head(9), kAtrac9BadBandParameters},
      {"stereo band above the band count", stereo48, block_head(3, 4), kAtrac9BadBandParameters},
      {"extension band below the band count", mono48, block_head(5).put(1, 1).put(4 - 3, 4),
       kAtrac9BadBandParameters},
      // Unit count 12 has no band-extension group row: refused rather than read out of range.
      {"band extension without a group row", mono48, block_head(4).put(1, 1).put(4 - 3, 4),
       kAtrac9BadBandParameters},
      {"gradient boundary above the unit count", mono48, block_head(3).put(0, 1).put(1, 2).put(0, 5).put(0, 5).put(11, 4),
       kAtrac9GradientBoundary},
      {"gradient start unit above 47", mono48, block_head(3).put(0, 1).put(0, 2).put(50, 6).put(60, 6),
       kAtrac9GradientStartUnit},
      {"gradient end unit above 47", mono48, block_head(3).put(0, 1).put(0, 2).put(0, 6).put(50, 6),
       kAtrac9GradientEndUnit},
      {"gradient end unit below its start", mono48, block_head(3).put(0, 1).put(0, 2).put(10, 6).put(4, 6),
       kAtrac9GradientOrder},
      // Gradient mode 1, start 0 / 0, boundary 0; no extension data; then the scale factors.
      {"scale factors against a previous frame in a first frame", mono48,
       block_head(3).put(0, 1).put(1, 2).put(0, 5).put(0, 5).put(0, 4).put(0, 1).put(2, 2),
       kAtrac9ScaleFactorNeedsPrevious},
      {"scale factor above 31", mono48,
       block_head(3).put(0, 1).put(1, 2).put(0, 5).put(0, 5).put(0, 4).put(0, 1).put(1, 2).put(2, 2).put(31, 5).put(1, 4),
       kAtrac9ScaleFactorRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = decoder_for(c.config);
    EXPECT_EQ(decode(*d, c.bits.padded()), c.rc);
    EXPECT_EQ(d->frame_index, 0);
  }
}

TEST(Atrac9Frame, GradientModeZeroRisesAlongTheCurve) {
  auto d = decoder_for(test::atrac9_config_word(7, 0, 256, 0));
  // Mode 0: start unit 0, end unit 8, start value 10, end value 20, boundary 0.
  const Bits bits = block_head(3).put(0, 1).put(0, 2).put(0, 6).put(7, 6).put(10, 5).put(20, 5).put(0, 4);
  decode(*d, bits.bytes);  // the frame ends early; the gradient is already set
  const std::vector<int> expected{11, 11, 12, 13, 15, 17, 18, 19, 20, 20, 20};
  EXPECT_EQ(std::vector<int>(d->blocks[0].gradient.begin(), d->blocks[0].gradient.begin() + 11), expected);
}

TEST(Atrac9Frame, FirstFrameFlagInTheMiddleOfASuperframeIsRefused) {
  test::Atrac9StreamOptions o;
  o.sample_rate_index = 7;
  o.channel_config_index = 2;
  o.frame_bytes = 640;
  o.superframe_index = 2;
  o.superframes = 1;
  const auto stream = test::atrac9_stream(o);
  auto d = decoder_for(stream.config);
  const std::vector<std::uint8_t> bytes(stream.data.begin(), stream.data.end());
  int first = 0, second = 0;
  ASSERT_EQ(decode(*d, bytes, &first), 0);
  ASSERT_EQ(decode(*d, std::vector<std::uint8_t>(bytes.begin() + first, bytes.end()), &second), 0);
  ASSERT_EQ(d->frame_index, 2);
  EXPECT_EQ(decode(*d, bytes), kAtrac9UnexpectedFirstFrame);
  EXPECT_EQ(d->frame_index, 2);
  atrac9_start_superframe(*d);
  EXPECT_EQ(decode(*d, bytes), 0);
}

// Every prefix of a frame fails, without a read past the prefix (AddressSanitizer watches the
// exact buffer), and leaves the output as it was.
TEST(Atrac9Frame, EveryPrefixOfAFrameFailsInsideItsBytes) {
  const test::Atrac9StreamOptions layouts[] = {
      {7, 2, 640, 0, 1, false, 3}, {7, 2, 640, 0, 1, true, 4}, {12, 2, 640, 0, 1, false, 5},
      {0, 1, 256, 0, 1, false, 6}, {7, 3, 1024, 0, 1, false, 7}};
  for (const auto& o : layouts) {
    SCOPED_TRACE(testing::Message() << "rate " << o.sample_rate_index << " channels " << o.channel_config_index);
    const auto stream = test::atrac9_stream(o);
    int used = 0;
    {
      auto d = decoder_for(stream.config);
      const std::vector<std::uint8_t> whole(stream.data.begin(), stream.data.end());
      ASSERT_EQ(decode(*d, whole, &used), 0);
      ASSERT_GT(used, 0);
    }
    for (int length = 0; length < used; ++length) {
      auto d = decoder_for(stream.config);
      const test::ExactBuffer prefix(std::string_view(stream.data).substr(0, static_cast<std::size_t>(length)));
      std::vector<std::int16_t> out(static_cast<std::size_t>(d->config.frame_samples) * d->config.channel_count, 7);
      int bytes = -1;
      const int rc = atrac9_decode(*d, reinterpret_cast<const std::uint8_t*>(prefix.view().data()),
                                   prefix.view().size(), out.data(), &bytes);
      ASSERT_LT(rc, 0) << "prefix of " << length << " bytes";
      EXPECT_EQ(bytes, -1);
      EXPECT_EQ(out, std::vector<std::int16_t>(out.size(), 7));
    }
  }
}

// Before the values were cleared with each header, a frame with extension data of length 0 kept
// the values of the frame before, and a mode 2 value of 63 indexed the 8 mode 4 gains.
TEST(Atrac9Frame, BandExtensionValuesNeverOutliveTheirMode) {
  auto d = decoder_for(test::atrac9_config_word(7, 0, 256, 0));
  // band count, extension band, extension data (mode, length, values), unit count
  auto frame = [](int band, int mode, int length, std::vector<std::pair<int, int>> values, int units) {
    Bits b = block_head(band);
    b.put(1, 1).put(band - 3, 4);                                        // band extension up to band
    b.put(0, 2).put(0, 6).put(46, 6).put(0, 5).put(0, 5).put(0, 4);      // flat gradient of 0
    b.put(0, 1);                                                         // no channel 1 header
    b.put(1, 1).put(mode, 2).put(length, 5);                             // extension data
    for (auto [value, bits] : values) b.put(value, bits);
    b.put(1, 2).put(3, 2);                                               // scale factors: 5-bit values
    for (int u = 0; u < units; ++u) b.put(7, 5);                         // of 7, so precision 7
    for (int k = 0; k < atrac9::kUnitFirstCoefficient[units]; ++k) b.put(0, 8);
    return b.bytes;
  };
  ASSERT_EQ(decode(*d, frame(8, 2, 12, {{63, 6}, {63, 6}}, 16)), 0);  // 16 units: bex band 3
  EXPECT_EQ(d->channels[0].bex_values[0], 63);
  ASSERT_EQ(decode(*d, frame(5, 0, 0, {}, 13)), 0);  // 13 units: bex band 0, mode 4, no values
  EXPECT_EQ(d->channels[0].bex_mode, 4);
  EXPECT_EQ(d->channels[0].bex_values[0], 0);
}

TEST(Atrac9Frame, AllZeroSpectraOutputOnlyTheOverlap) {
  const auto stream = test::atrac9_stream({7, 0, 256, 0, 1, false, 9});
  auto d = decoder_for(stream.config);
  ASSERT_EQ(decode(*d, std::vector<std::uint8_t>(stream.data.begin(), stream.data.end())), 0);
  const auto overlap = d->channels[0].overlap;
  // Band count 3 (10 units), a flat gradient of 0 (mode 0, units 0 to 47), boundary 0, no
  // extension data, scale factors as plain 5-bit values of 7: every precision is 7, so each of
  // the 24 coefficients is an 8-bit number, here 0.
  Bits zero = block_head(3).put(0, 1).put(0, 2).put(0, 6).put(46, 6).put(0, 5).put(0, 5).put(0, 4);
  zero.put(0, 1).put(1, 2).put(3, 2);
  for (int u = 0; u < 10; ++u) zero.put(7, 5);
  for (int k = 0; k < 24; ++k) zero.put(0, 8);
  int used = 0;
  ASSERT_EQ(decode(*d, zero.bytes, &used), 0);
  EXPECT_EQ(used, static_cast<int>(zero.bytes.size()));
  const auto& out = d->channels[0].output;
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(out[i], overlap[i]) << i;
    ASSERT_EQ(out[128 + i], -overlap[128 + i]) << i;
  }
  ASSERT_EQ(decode(*d, zero.bytes), 0);
  for (double v : d->channels[0].output) ASSERT_EQ(v, 0.0);
}

// Band count 3 (10 units) read afresh, or reused from the frame before; a flat gradient of 0, no
// extension data and scale factors of 7 as plain 5-bit values: every precision is 7, so each of
// the 24 coefficients is an 8-bit number, here 0.
Bits flat_frame(bool reuse) {
  Bits b;
  if (reuse)
    b.put(1, 1).put(1, 1);
  else
    b = block_head(3).put(0, 1);
  b.put(0, 2).put(0, 6).put(46, 6).put(0, 5).put(0, 5).put(0, 4);
  b.put(0, 1).put(1, 2).put(3, 2);
  for (int u = 0; u < 10; ++u) b.put(7, 5);
  for (int k = 0; k < 24; ++k) b.put(0, 8);
  return b;
}

// A frame that is not a superframe's first and reuses the band parameters: gradient mode 1 from 0,
// boundary 0, then zero bits.
Bits reusing_frame() { return Bits().put(1, 1).put(1, 1).put(1, 2).put(0, 5).put(0, 5).put(0, 4); }

TEST(Atrac9Frame, ReuseWithoutParametersIsRefused) {
  auto d = decoder_for(test::atrac9_config_word(7, 0, 256, 0));
  EXPECT_EQ(decode(*d, flat_frame(true).padded()), kAtrac9BadBandParameters);
  ASSERT_EQ(decode(*d, flat_frame(false).padded()), 0);
  EXPECT_EQ(decode(*d, flat_frame(true).padded()), 0);
  // Refused at its gradient, after its band parameters were read.
  EXPECT_EQ(decode(*d, block_head(3).put(0, 1).put(0, 2).put(10, 6).put(4, 6).padded()), kAtrac9GradientOrder);
  EXPECT_EQ(decode(*d, flat_frame(true).padded()), kAtrac9BadBandParameters);
  ASSERT_EQ(decode(*d, flat_frame(false).padded()), 0);
  EXPECT_EQ(decode(*d, flat_frame(true).padded()), 0);
}

// Before the band parameters were stored all at once, a frame refused half-way through them left
// the block with, for example, band extension on over a unit count without a group row, or a
// stereo unit above the unit count; a later frame that reused them dereferenced a missing group
// row or read a codebook that does not exist.
TEST(Atrac9Frame, ARefusedFrameLeavesTheBandParametersAsTheyWere) {
  struct Case {
    const char* what;
    test::Atrac9StreamOptions stream;
    Bits refused;
  };
  const Case cases[] = {
      {"mono: band extension without a group row", {7, 0, 384, 0, 1, true, 11}, block_head(4).put(1, 1).put(4 - 3, 4)},
      {"stereo: band extension without a group row", {7, 2, 640, 0, 1, true, 4},
       block_head(4, 4).put(1, 1).put(4 - 3, 4)},
      {"stereo: stereo band above the band count", {7, 2, 640, 0, 1, true, 4}, block_head(3, 5)},
      {"stereo: stereo band above a smaller band count", {7, 2, 640, 0, 1, false, 5}, block_head(3, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto stream = test::atrac9_stream(c.stream);
    auto d = decoder_for(stream.config);
    ASSERT_EQ(decode(*d, std::vector<std::uint8_t>(stream.data.begin(), stream.data.end())), 0);
    const Atrac9Block before = d->blocks[0];
    EXPECT_EQ(decode(*d, c.refused.padded()), kAtrac9BadBandParameters);
    const Atrac9Block& after = d->blocks[0];
    EXPECT_EQ(after.band_count, before.band_count);
    EXPECT_EQ(after.unit_count, before.unit_count);
    EXPECT_EQ(after.stereo_band, before.stereo_band);
    EXPECT_EQ(after.stereo_unit, before.stereo_unit);
    EXPECT_EQ(after.extension_unit, before.extension_unit);
    EXPECT_EQ(after.band_extension, before.band_extension);
    EXPECT_EQ(decode(*d, reusing_frame().padded()), kAtrac9BadBandParameters);
  }
}

// Scale factors of 31 over a gradient of 0 with every unit inside the boundary ask for 32 bits of
// precision; the format codes at most 15 coarse and 15 fine ones. Before the limit the fine
// precision was 17, read as 18-bit values, and dequantising indexed past the 16 fine steps.
TEST(Atrac9Frame, PrecisionStaysWithinItsTables) {
  auto d = decoder_for(test::atrac9_config_word(7, 0, 256, 0));
  Bits b = block_head(3).put(0, 1);
  b.put(0, 2).put(0, 6).put(46, 6).put(0, 5).put(0, 5).put(10, 4);  // flat gradient of 0, boundary 10
  b.put(0, 1).put(1, 2).put(3, 2);                                   // scale factors as 5-bit values
  for (int u = 0; u < 10; ++u) b.put(31, 5);
  for (int k = 0; k < 24; ++k) b.put(k == 0 ? 0x7FFF : 0, 16);  // coarse values, 15 + 1 bits
  for (int k = 0; k < 24; ++k) b.put(k == 0 ? 0x7FFF : 0, 16);  // fine values, 15 + 1 bits
  ASSERT_EQ(b.bit, 858);
  int used = 0;
  ASSERT_EQ(decode(*d, b.padded(), &used), 0);
  EXPECT_EQ(used, 108);
  for (int u = 0; u < 10; ++u) {
    EXPECT_EQ(d->channels[0].precisions[u], 15) << u;
    EXPECT_EQ(d->channels[0].fine_precisions[u], 15) << u;
  }
  EXPECT_EQ(d->channels[0].quantised[0], 0x7FFF);
  EXPECT_EQ(d->channels[0].fine_quantised[0], 0x7FFF);
}

}  // namespace
}  // namespace ksn

namespace ksn {
namespace {

// The band-extension noise where it is heard, which ffmpeg does not give as the format does (its
// generator is another): the expected samples come from the generator as the format states it and
// a transform summed term by term, not from the decoder's fast one. Band count 8 (16 units, bex band
// 3) with band extension to band 18 (30 units, so units 16 to 29 carry scale factors), every coded
// value 0: the spectrum is the noise alone, in units 16 to 21 (mode 1, each at its own scale
// factor) or in unit 21 (mode 0, at the scale factor of unit 16; the mirrored zeros stay zero).
TEST(Atrac9Synthesis, BandExtensionNoiseAgainstASumWorkedOutTermByTerm) {
  struct Case {
    int mode;
    int from, to;  // noisy coefficients
  };
  for (const Case& c : {Case{1, 64, 128}, Case{0, 112, 128}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    std::array<int, 30> sf{};
    for (int u = 0; u < 30; ++u) sf[static_cast<std::size_t>(u)] = u < 16 ? 7 : 17 + u % 5;
    Bits b = block_head(8);
    b.put(1, 1).put(18 - 3, 4);                                       // band extension to band 18
    b.put(0, 2).put(0, 6).put(46, 6).put(0, 5).put(0, 5).put(0, 4);   // flat gradient of 0
    b.put(0, 1);                                                      // no channel 1 header
    b.put(1, 1).put(c.mode, 2);                                       // extension data, channel 0's mode
    if (c.mode == 0)
      b.put(15, 5).put(3, 5).put(5, 4).put(1, 3).put(6, 3);           // four values of 5, 4, 3, 3 bits
    else
      b.put(0, 5);                                                    // mode 1 has no values
    b.put(1, 2).put(3, 2);                                            // scale factors as 5-bit values
    for (int v : sf) b.put(static_cast<std::uint32_t>(v), 5);
    for (int k = 0; k < 64; ++k) b.put(0, 8);                         // precision 7: 8-bit values, all 0

    // The generator: seeded from scale factors 8, 12 and 15, four 16-bit states.
    std::uint16_t seed = static_cast<std::uint16_t>(543 * (sf[8] + sf[12] + sf[15]) + 543);
    seed = static_cast<std::uint16_t>(seed ^ (seed >> 14));
    const auto e = static_cast<std::uint16_t>(seed * 19859);
    std::uint16_t s0 = static_cast<std::uint16_t>(3 - e), s1 = static_cast<std::uint16_t>(2 - e),
                  s2 = static_cast<std::uint16_t>(1 - e), s3 = static_cast<std::uint16_t>(0 - e);
    auto noise = [&] {
      const auto t = static_cast<std::uint16_t>(s3 ^ (s3 << 5));
      s3 = s2;
      s2 = s1;
      s1 = s0;
      s0 = static_cast<std::uint16_t>(t ^ s0 ^ ((t ^ (s0 >> 5)) >> 4));
      return s0 / 65535.0 * 2.0 - 1.0;
    };
    constexpr int n = 256, half = 128;
    std::array<double, n> spectrum{};
    for (int k = c.from; k < c.to; ++k) {
      int unit = 0;
      while (atrac9::kUnitFirstCoefficient[static_cast<std::size_t>(unit) + 1] <= k) ++unit;
      spectrum[static_cast<std::size_t>(k)] = noise() * std::ldexp(1.0, sf[static_cast<std::size_t>(c.mode == 1 ? unit : 16)] - 15);
    }
    std::array<double, n> d{}, w{};
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < n; ++k)
        d[static_cast<std::size_t>(i)] += spectrum[static_cast<std::size_t>(k)] * std::cos(std::numbers::pi / n * (i + 0.5) * (k + 0.5));
      auto m = [](int j) { return (std::sin(((j + 0.5) / n - 0.5) * std::numbers::pi) + 1) * 0.5; };
      w[static_cast<std::size_t>(i)] = m(i) / (m(n - 1 - i) * m(n - 1 - i) + m(i) * m(i));
    }
    // The first frame's samples come from the second half of d; the zero frame after it gives
    // the first half, carried over.
    std::vector<double> expected(2 * n);
    for (int i = 0; i < half; ++i) {
      expected[static_cast<std::size_t>(i)] = w[static_cast<std::size_t>(i)] * d[static_cast<std::size_t>(half + i)];
      expected[static_cast<std::size_t>(half + i)] = -w[static_cast<std::size_t>(half + i)] * d[static_cast<std::size_t>(n - 1 - i)];
      expected[static_cast<std::size_t>(n + i)] = -w[static_cast<std::size_t>(n - 1 - i)] * d[static_cast<std::size_t>(half - 1 - i)];
      expected[static_cast<std::size_t>(n + half + i)] = -w[static_cast<std::size_t>(half - 1 - i)] * d[static_cast<std::size_t>(i)];
    }

    auto dec = decoder_for(test::atrac9_config_word(7, 0, 512, 0));
    std::vector<std::int16_t> out(n);
    std::vector<std::int16_t> got;
    int used = 0;
    const std::vector<std::uint8_t> frames[] = {b.padded(), flat_frame(false).padded()};
    for (const auto& frame : frames) {
      ASSERT_EQ(atrac9_decode(*dec, frame.data(), frame.size(), out.data(), &used), 0);
      got.insert(got.end(), out.begin(), out.end());
    }
    double loudest = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_LE(std::abs(got[i] - expected[i]), 1.0) << "sample " << i << ": " << got[i] << " against " << expected[i];
      loudest = std::max(loudest, std::abs(expected[i]));
    }
    EXPECT_GT(loudest, 30.0) << "the noise is not heard";
  }
}

}  // namespace
}  // namespace ksn
