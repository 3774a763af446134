// VAG and HEVAG frames made by the fixture writer, plus a few bytes by hand, with the expected
// samples worked out from the filters.

#include "sound/vag.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/exact_buffer.hpp"
#include "support/vag_writer.hpp"

namespace ksn {
namespace {

using test::VagFrame;

constexpr std::size_t header = 48;

VagWaveform decode(const std::vector<VagFrame>& frames, bool hevag, std::uint32_t rate = 48000) {
  const test::ExactBuffer bytes(test::vag_file(rate, frames, hevag));
  return decode_vag(bytes.view(), header, hevag);
}

TEST(Vag, HandMadeFrame) {
  // One standard frame: predictor 0, shift 12, last frame; samples 1, -1, 7, -8, then zeros.
  const char frame[] = {
      0x0C,                          // predictor 0, shift 12
      0x01,                          // last frame
      static_cast<char>(0xF1),       // samples 0 (1) and 1 (15 = -1)
      static_cast<char>(0x87),       // samples 2 (7) and 3 (8 = -8)
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  };
  const test::ExactBuffer bytes(std::string_view(frame, sizeof frame));
  const VagWaveform w = decode_vag(bytes.view(), 0, false);
  ASSERT_EQ(w.samples.size(), 28u);
  EXPECT_EQ(w.samples[0], 1);
  EXPECT_EQ(w.samples[1], -1);
  EXPECT_EQ(w.samples[2], 7);
  EXPECT_EQ(w.samples[3], -8);
  EXPECT_EQ(w.samples[4], 0);
  EXPECT_FALSE(w.loop);
  EXPECT_EQ(test::vag_frame(VagFrame{0, 12, 1, {1, 15, 7, 8}}, false), std::string(frame, sizeof frame));
}

// Predictor 0: the nibble in the top four bits of a 16-bit value, shifted right arithmetically.
TEST(Vag, EveryShift) {
  struct Case {
    unsigned shift;
    std::int16_t seven, eight, one;
  };
  const Case cases[] = {{0, 28672, -32768, 4096}, {4, 1792, -2048, 256}, {11, 14, -16, 2},
                        {12, 7, -8, 1},           {13, 3, -4, 0},        {15, 0, -1, 0}};
  for (const Case& c : cases) {
    VagFrame f{0, c.shift, 1, {}};
    f.nibbles[0] = 7;
    f.nibbles[1] = 8;
    f.nibbles[2] = 1;
    const VagWaveform w = decode({f}, false);
    ASSERT_EQ(w.samples.size(), 28u);
    EXPECT_EQ(w.samples[0], c.seven) << "shift " << c.shift;
    EXPECT_EQ(w.samples[1], c.eight) << "shift " << c.shift;
    EXPECT_EQ(w.samples[2], c.one) << "shift " << c.shift;
  }
}

// A frame of 4096s sets both history values; the next frame predicts from them alone.
TEST(Vag, EveryPredictor) {
  struct Case {
    unsigned predictor;
    int history;  // the first frame's samples: 4096 or -4096
    std::int16_t first, second;
  };
  const Case cases[] = {
      {0, 4096, 0, 0},
      {1, 4096, 3840, 3600},    // (4096 x 60 + 32) >> 6, then (3840 x 60 + 32) >> 6
      {2, 4096, 4032, 3917},    // (4096 x 115 - 4096 x 52 + 32) >> 6, ...
      {3, 4096, 2752, 694},
      {4, 4096, 3968, 3724},
      {9, 4096, 3968, 3724},    // above 4: filter 4
      {1, -4096, -3840, -3600}, // the shift floors: -245728 >> 6 is -3840, not -3839
  };
  for (const Case& c : cases) {
    const std::uint8_t nibble = c.history > 0 ? 1 : 15;
    const VagWaveform w = decode({VagFrame::filled(0, 0, 0, nibble), VagFrame::filled(c.predictor, 12, 1, 0)}, false);
    ASSERT_EQ(w.samples.size(), 56u);
    EXPECT_EQ(w.samples[27], c.history);
    EXPECT_EQ(w.samples[28], c.first) << "predictor " << c.predictor;
    EXPECT_EQ(w.samples[29], c.second) << "predictor " << c.predictor;
  }
}

TEST(Vag, EndAndLoopFlags) {
  struct Case {
    const char* name;
    std::vector<unsigned> flags;  // one frame each
    std::size_t samples;
    bool loop;
    std::uint64_t loop_start;
  };
  const Case cases[] = {
      {"loop start at frame 3, loops at the end", {0, 0, 0, 0x06, 0x03}, 140, true, 84},
      {"end without the loop bit", {0, 0x04, 0, 0x01}, 112, false, 0},
      {"loop without a start mark", {0, 0, 0x03}, 84, true, 0},
      {"a later mark replaces an earlier one", {0x04, 0, 0x04, 0x03}, 112, true, 56},
      {"end flag on the first frame", {0x01, 0, 0}, 28, false, 0},
      {"no end flag: every whole frame, no loop", {0x04, 0x02, 0}, 84, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<VagFrame> frames;
    for (unsigned f : c.flags) frames.push_back(VagFrame::filled(1, 8, f, 3));
    const VagWaveform w = decode(frames, false);
    EXPECT_EQ(w.samples.size(), c.samples) << c.name;
    EXPECT_EQ(w.loop, c.loop) << c.name;
    EXPECT_EQ(w.loop_start, c.loop_start) << c.name;
  }
}

TEST(Vag, ShortInputGivesFewerSamples) {
  const Bytes two = test::vag_file(44100, {VagFrame::filled(0, 12, 0, 1), VagFrame::filled(0, 12, 1, 2)}, false);
  for (std::size_t cut : {std::size_t{0}, header, header + 15, header + 16, header + 31, header + 32}) {
    const test::ExactBuffer bytes(std::string_view(two).substr(0, cut));
    const VagWaveform w = decode_vag(bytes.view(), header, false);
    EXPECT_EQ(w.samples.size(), cut < header + 16 ? 0u : cut < header + 32 ? 28u : 56u) << cut;
    EXPECT_FALSE(w.loop);
  }
  EXPECT_TRUE(decode_vag(two, two.size() + 100, false).samples.empty());
}

// Maximal nibbles through filter 1 go past 32767: the standard decoder keeps the limited sample as
// history, HEVAG the unlimited value, so the next frame predicts differently.
TEST(Vag, LimitingAndHistoryOfBothVariants) {
  const std::vector<VagFrame> frames = {VagFrame::filled(1, 0, 0, 7), VagFrame::filled(1, 12, 1, 0)};
  const VagWaveform standard = decode(frames, false);
  const VagWaveform hevag = decode(frames, true);
  ASSERT_EQ(standard.samples.size(), 56u);
  ASSERT_EQ(hevag.samples.size(), 56u);
  for (const VagWaveform* w : {&standard, &hevag}) {
    EXPECT_EQ(w->samples[0], 28672);
    EXPECT_EQ(w->samples[1], 32767);  // 28672 + 26880
    EXPECT_EQ(w->samples[27], 32767);
  }
  EXPECT_EQ(standard.samples[28], 30719);  // (32767 x 60 + 32) >> 6
  EXPECT_EQ(hevag.samples[28], 32767);     // from a history far above the limit
}

TEST(Vag, HevagPredictsFromFourSamples) {
  // Frame 1, filter 0: samples whose last four are -32768, -12288, 8192, 28672 (nibbles 8, 13, 2,
  // 7). Frame 2, filter 93 (0x5D: the high nibble rides in the flag byte), nibbles 0: the sum
  // ((h2 c2 + h1 c1) + h3 c3) + h4 c4 cut toward zero.
  VagFrame first{0, 0, 0, {}};
  for (int k = 0; k < 28; ++k) first.nibbles[k] = static_cast<std::uint8_t>(k * 5 % 16);
  const VagFrame second = VagFrame::filled(93, 12, 1, 0);
  const Bytes frames = test::vag_frames({first, second}, true);
  EXPECT_EQ(static_cast<unsigned char>(frames[16]), 0xDC);  // low bits of 93, shift 12
  EXPECT_EQ(static_cast<unsigned char>(frames[17]), 0x51);  // high bits of 93, end flag

  const VagWaveform w = decode({first, second}, true);
  ASSERT_EQ(w.samples.size(), 56u);
  EXPECT_EQ(std::vector<std::int16_t>(w.samples.begin() + 24, w.samples.begin() + 31),
            (std::vector<std::int16_t>{-32768, -12288, 8192, 28672, 31318, 29385, 27436}));
  EXPECT_DOUBLE_EQ(hevag_coefficients[93][0], 1.2253418);
  EXPECT_DOUBLE_EQ(hevag_coefficients[5][0], 1.7982178);

  // A predictor whose top bit is set uses filter 0: the nibbles alone.
  const VagWaveform top = decode({first, VagFrame::filled(0x80 | 93, 12, 1, 0)}, true);
  EXPECT_EQ(top.samples[28], 0);
}

TEST(Vag, HevagFlagSevenAndAboveIsSilence) {
  // Frame 2's flag nibble 8 silences it and zeroes the history, so frame 3 (filter 1, nibbles 0)
  // stays silent.
  const VagWaveform w = decode({VagFrame::filled(0, 0, 0, 5), VagFrame::filled(1, 0, 8, 7), VagFrame::filled(1, 12, 1, 0)}, true);
  ASSERT_EQ(w.samples.size(), 84u);
  EXPECT_EQ(w.samples[27], 20480);
  for (std::size_t i = 28; i < 84; ++i) ASSERT_EQ(w.samples[i], 0) << i;
  // Flag nibble 7 is silence too, and carries the end, loop and loop-start bits.
  const VagWaveform seven = decode({VagFrame::filled(0, 0, 0, 5), VagFrame::filled(1, 0, 7, 7), VagFrame::filled(0, 0, 1, 5)}, true);
  ASSERT_EQ(seven.samples.size(), 56u);
  EXPECT_EQ(seven.samples[28], 0);
  EXPECT_TRUE(seven.loop);
  EXPECT_EQ(seven.loop_start, 28u);
}

// Before the fix a HEVAG history driven outward by hostile frames grew until the double-to-integer
// step was undefined. Filters 4 and 25 in turn, each nibble chosen to push the prediction further
// from zero, drive it past what a 64-bit integer holds within 40 frames.
TEST(Vag, HevagHistoryStaysBoundedOnDivergingInput) {
  std::vector<VagFrame> frames;
  double h[4] = {0, 0, 0, 0};
  for (int f = 0; f < 80; ++f) {
    const unsigned row = f == 0 ? 2 : f % 2 ? 25 : 4;
    const double* c = hevag_coefficients[row];
    VagFrame frame{row, 0, f == 79 ? 1u : 0u, {}};
    for (int k = 0; k < 28; ++k) {
      const double p = std::trunc(((h[1] * c[1] + h[0] * c[0]) + h[2] * c[2]) + h[3] * c[3]);
      frame.nibbles[k] = p >= 0 ? 7 : 8;
      const double x = p + (p >= 0 ? 28672 : -32768);
      h[3] = h[2], h[2] = h[1], h[1] = h[0], h[0] = x;
    }
    frames.push_back(frame);
  }
  ASSERT_GT(std::fabs(h[0]), 1e20);  // the input really diverges
  const VagWaveform w = decode(frames, true);
  ASSERT_EQ(w.samples.size(), 80u * 28);
  EXPECT_GE(std::abs(w.samples.back()), 32767);
}

}  // namespace
}  // namespace ksn
