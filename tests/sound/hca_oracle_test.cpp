// The decoder against ffmpeg's HCA decoder, run as a black box by make_hca_oracle.sh on files of
// the project's writer. ffmpeg decodes every block whole (it keeps the encoder's delay and tail)
// and its samples have the opposite sign of ours; after aligning for both, every sample must agree
// to one unit of rounding (ffmpeg rounds to nearest, this decoder cuts toward zero).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "embedded_files.hpp"
#include "hca_oracle_cases.hpp"
#include "sound/hca_decoder.hpp"
#include "support/exact_buffer.hpp"
#include "support/hca_writer.hpp"

namespace ksn {
namespace {

using test::embedded;

std::vector<std::int16_t> pcm_of(std::string_view bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<unsigned char>(bytes[2 * i]);
    const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
    out[i] = static_cast<std::int16_t>(lo | (hi << 8));
  }
  return out;
}

struct Alignment {
  long offset = 0;  // ours[i] lines up with theirs[i + offset] (in samples)
  int sign = 1;
  int max_difference = 1 << 30;
};

// The offset (in frames, within one block either way) and sign under which the two agree best.
Alignment align(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& theirs, int channels) {
  Alignment best;
  for (long frames = -1024; frames <= 1024; ++frames) {
    const long offset = frames * channels;
    for (int sign : {1, -1}) {
      int worst = 0;
      std::size_t compared = 0;
      for (std::size_t i = 0; i < ours.size() && worst < best.max_difference; ++i) {
        const long j = static_cast<long>(i) + offset;
        if (j < 0 || j >= static_cast<long>(theirs.size())) continue;
        worst = std::max(worst, std::abs(ours[i] - sign * theirs[static_cast<std::size_t>(j)]));
        ++compared;
      }
      if (compared == ours.size() && worst < best.max_difference) best = {offset, sign, worst};
    }
  }
  return best;
}

TEST(HcaOracle, MatchesFfmpegToOneUnit) {
  for (const test::HcaOracleCase& c : test::hca_oracle_cases()) {
    SCOPED_TRACE(c.name);
    const std::string_view file = embedded(c.name + ".hca");
    const std::string_view reference = embedded(c.reference + ".s16le");
    ASSERT_FALSE(file.empty()) << "oracle input missing: run tests/sound/make_hca_oracle.sh";
    ASSERT_FALSE(reference.empty()) << "oracle output missing: run tests/sound/make_hca_oracle.sh";
    // The committed input is still what the writer makes; otherwise the oracle files are stale.
    EXPECT_EQ(test::write_hca(c.options), Bytes(file)) << "rerun tests/sound/make_hca_oracle.sh";

    const test::ExactBuffer input(file);
    std::vector<std::int16_t> ours;
    int rate = 0;
    int channels = 0;
    ASSERT_TRUE(decode_hca(input.view(), ours, rate, channels));
    EXPECT_EQ(rate, static_cast<int>(c.options.sample_rate));
    EXPECT_EQ(channels, c.options.channels);
    const std::size_t frames = std::size_t{c.options.block_count} * 1024 - c.options.encoder_delay - c.options.encoder_tail;
    EXPECT_EQ(ours.size(), frames * static_cast<std::size_t>(channels));

    const std::vector<std::int16_t> theirs = pcm_of(reference);
    EXPECT_EQ(theirs.size(), std::size_t{c.options.block_count} * 1024 * static_cast<std::size_t>(channels));
    const Alignment a = align(ours, theirs, channels);
    EXPECT_EQ(a.offset, static_cast<long>(c.options.encoder_delay) * channels);
    EXPECT_EQ(a.sign, -1);
    EXPECT_LE(a.max_difference, 1);
    // Not a silent file that would agree with anything.
    EXPECT_GT(*std::max_element(ours.begin(), ours.end()), 200);
  }
}

TEST(HcaOracle, CipherTypesGiveTheSameSamples) {
  std::vector<std::int16_t> plain, enciphered;
  int rate = 0;
  int channels = 0;
  const std::string_view type0 = embedded("stereo_44100_v200_cipher0.hca");
  const std::string_view type1 = embedded("stereo_44100_v200_cipher1.hca");
  ASSERT_NE(Bytes(type0), Bytes(type1));
  ASSERT_TRUE(decode_hca(type0, plain, rate, channels));
  ASSERT_TRUE(decode_hca(type1, enciphered, rate, channels));
  EXPECT_EQ(plain, enciphered);
}

}  // namespace
}  // namespace ksn
