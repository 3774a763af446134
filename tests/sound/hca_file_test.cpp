// decode_hca on whole files: trimming, files that end early, damaged files and sizes that do not
// fit the file.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sound/hca_decoder.hpp"
#include "support/exact_buffer.hpp"
#include "support/hca_writer.hpp"

namespace ksn {
namespace {

using test::HcaWriterOptions;

struct Decoded {
  bool ok = false;
  std::vector<std::int16_t> samples;
  int rate = -1;
  int channels = -1;
};

Decoded decode(std::string_view bytes) {
  const test::ExactBuffer input(bytes);
  Decoded d;
  d.samples.assign(3, 7);  // must be emptied
  d.ok = decode_hca(input.view(), d.samples, d.rate, d.channels);
  return d;
}

std::size_t header_size(const Bytes& file) {
  return static_cast<std::size_t>(hca_header_size(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

const HcaWriterOptions stereo{.channels = 2, .block_count = 3, .encoder_delay = 100, .encoder_tail = 200,
                              .total_bands = 80, .base_bands = 50, .stereo_bands = 30};

TEST(DecodeHca, TrimsDelayAndTail) {
  const Decoded d = decode(test::write_hca(stereo));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.rate, 44100);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.samples.size(), (3u * 1024 - 100 - 200) * 2);

  HcaWriterOptions untrimmed = stereo;
  untrimmed.encoder_delay = untrimmed.encoder_tail = 0;
  const Decoded whole = decode(test::write_hca(untrimmed));
  ASSERT_TRUE(whole.ok);
  ASSERT_EQ(whole.samples.size(), 3u * 1024 * 2);
  // The same blocks, 100 frames in.
  EXPECT_TRUE(std::equal(d.samples.begin(), d.samples.end(), whole.samples.begin() + 200));
}

TEST(DecodeHca, EveryPrefixDecodesItsWholeBlocksOrFails) {
  HcaWriterOptions o = stereo;
  o.encoder_tail = 0;
  const Bytes file = test::write_hca(o);
  const std::size_t h = header_size(file);
  const std::size_t block = (file.size() - h) / 3;
  const Decoded full = decode(file);
  ASSERT_TRUE(full.ok);
  for (std::size_t n = 0; n < file.size(); ++n) {
    const Decoded d = decode(std::string_view(file).substr(0, n));
    const std::size_t blocks = n < h ? 0 : (n - h) / block;
    if (blocks == 0) {
      EXPECT_FALSE(d.ok) << n;
      EXPECT_TRUE(d.samples.empty()) << n;
      continue;
    }
    ASSERT_TRUE(d.ok) << n;
    const std::size_t expected = (blocks * 1024 - 100) * 2;
    ASSERT_EQ(d.samples.size(), expected) << n;
    EXPECT_TRUE(std::equal(d.samples.begin(), d.samples.end(), full.samples.begin())) << n;
  }
}

TEST(DecodeHca, DamagedFilesFailWhole) {
  const Bytes file = test::write_hca(stereo);
  const std::size_t h = header_size(file);
  const std::size_t block = (file.size() - h) / 3;
  struct Case {
    const char* name;
    std::size_t at;
    unsigned char xor_mask;
  };
  const std::vector<Case> cases = {
      {"header byte", 12, 0x01},
      {"header checksum", h - 1, 0x40},
      {"sync of the last block", h + 2 * block, 0x01},
      {"data of the middle block", h + block + block / 2, 0x08},
      {"checksum of the first block", h + block - 1, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = file;
    bad[c.at] = static_cast<char>(bad[c.at] ^ c.xor_mask);
    const Decoded d = decode(bad);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.samples.empty());
  }
}

TEST(DecodeHca, RefusedFiles) {
  struct Case {
    const char* name;
    Bytes file;
  };
  auto with = [](auto edit) {
    HcaWriterOptions o = stereo;
    edit(o);
    return test::write_hca(o);
  };
  // Checksums are kept right, so that only the rule in question refuses the file.
  Bytes short_header = test::write_hca(stereo).substr(0, 20);
  Bytes long_delay = with([](HcaWriterOptions& o) { o.encoder_delay = 3 * 1024; o.encoder_tail = 0; });
  const std::vector<Case> cases = {
      {"empty", Bytes()},
      {"seven bytes", Bytes("HCA\0\2\0\0", 7)},
      {"cut inside the header", short_header},
      {"cipher type 56", with([](HcaWriterOptions& o) { o.cipher_type = 56; })},
      {"delay as long as the blocks", long_delay},
      {"not an HCA file", Bytes(64, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(c.file);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.samples.empty());
  }
}

TEST(DecodeHca, BlockCountBeyondTheFile) {
  // Before the fix the output was reserved for the block count alone: 2^32 - 1 blocks of 2048
  // samples from a file of three blocks.
  Bytes file = test::write_hca(stereo);
  const std::size_t h = header_size(file);
  for (int i = 16; i < 20; ++i) file[static_cast<std::size_t>(i)] = '\xFF';  // block count
  test::hca_seal(file, 0, h);
  const Decoded d = decode(file);
  ASSERT_TRUE(d.ok);
  // Three blocks less the delay; the tail is not cut, since the playable count is past the end.
  EXPECT_EQ(d.samples.size(), (3u * 1024 - 100) * 2);
  EXPECT_LE(d.samples.capacity(), 3u * 1024 * 2);
}

TEST(DecodeHca, ResealedRandomDamageStaysInside) {
  // Bytes changed anywhere after the sync values, with every checksum made right again: the
  // decoder must stay inside its buffers and either decode or refuse.
  const HcaWriterOptions loud{.version = 0x300, .channels = 2, .block_count = 2, .min_resolution = 0,
                              .total_bands = 128, .base_bands = 40, .stereo_bands = 24, .bands_per_hfr_group = 4};
  const Bytes file = test::write_hca(loud);
  const std::size_t h = header_size(file);
  const std::size_t block = (file.size() - h) / 2;
  std::uint32_t state = 12345;
  for (int round = 0; round < 300; ++round) {
    Bytes bad = file;
    for (int k = 0; k < 6; ++k) {
      state = state * 1103515245u + 12345u;
      const std::size_t at = h + (state >> 8) % (file.size() - h);
      if ((at - h) % block < 2) continue;  // keep the sync values
      bad[at] = static_cast<char>(state >> 24);
    }
    for (std::size_t b = 0; b < 2; ++b) test::hca_seal(bad, h + b * block, block);
    const Decoded d = decode(bad);
    if (d.ok) {
      EXPECT_EQ(d.samples.size(), 2u * 1024 * 2);
    }
  }
}

struct Refusal {
  bool ok = false;
  std::size_t samples = 0;
  std::string error;
};

Refusal decode_limited(const Bytes& file, HcaDecodeOptions options = {}) {
  const test::ExactBuffer input(file);
  std::vector<std::int16_t> samples;
  int rate = -1, channels = -1;
  Refusal r;
  options.error = &r.error;
  r.ok = decode_hca(input.view(), samples, rate, channels, options);
  r.samples = samples.size();
  return r;
}

// Before the bound, a header of many channels over small blocks decoded to whatever its blocks
// gave: 16 channels of 8-byte blocks turned 64 KB into 268 MB of samples.
TEST(DecodeHca, OutputIsBoundedByTheFileSize) {
  struct Case {
    const char* name;
    std::uint8_t channels;
    std::uint16_t block_size;  // 0: the smallest that holds a silent block
    bool ok;
  };
  const Case cases[] = {
      {"mono, 32-byte blocks: 32 samples a byte and a little less", 1, 32, true},
      {"mono, 31-byte blocks: more than 32 samples a byte", 1, 31, false},
      {"16 channels of the smallest blocks", 16, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = test::write_hca({.channels = c.channels, .block_count = 400, .block_size = c.block_size,
                                        .content = test::HcaContent::silent});
    const Refusal r = decode_limited(file);
    EXPECT_EQ(r.ok, c.ok) << r.error;
    if (c.ok) {
      EXPECT_EQ(r.samples, 400u * 1024 * c.channels);
      EXPECT_EQ(r.error, "");
    } else {
      EXPECT_EQ(r.samples, 0u);
      EXPECT_EQ(r.error, "hca file would decode to " + std::to_string(400u * 1024 * c.channels) + " samples from " +
                             std::to_string(file.size()) + " bytes");
    }
  }
}

// Before the bound, a sample rate of 1 made three blocks into 51 minutes of sound.
TEST(DecodeHca, OutputIsBoundedInDuration) {
  const Refusal slow = decode_limited(test::write_hca({.sample_rate = 1, .block_count = 3}));
  EXPECT_FALSE(slow.ok);
  EXPECT_EQ(slow.samples, 0u);
  EXPECT_EQ(slow.error, "hca file lasts more than 30 minutes");
  const Refusal twice = decode_limited(test::write_hca({.sample_rate = 2, .block_count = 3}));  // 25.6 minutes
  EXPECT_TRUE(twice.ok) << twice.error;
  EXPECT_EQ(twice.samples, 3u * 1024);
}

// A caller that takes only one shape (voices are mono) has a file of another refused from its
// header: the damaged block of this stereo file is never reached.
TEST(DecodeHca, ChannelCountIsCheckedBeforeTheBlocks) {
  Bytes stereo_file = test::write_hca(stereo);
  const std::size_t h = header_size(stereo_file);
  stereo_file[h + 40] = static_cast<char>(stereo_file[h + 40] ^ 0x10);
  const Refusal plain = decode_limited(stereo_file);
  EXPECT_FALSE(plain.ok);
  EXPECT_EQ(plain.error, "hca block 0 is damaged");
  const Refusal mono_only = decode_limited(stereo_file, {.channels = 1});
  EXPECT_FALSE(mono_only.ok);
  EXPECT_EQ(mono_only.error, "hca file has 2 channels, not 1");
  const Refusal mono = decode_limited(test::write_hca({.block_count = 2}), {.channels = 1});
  EXPECT_TRUE(mono.ok) << mono.error;
  EXPECT_EQ(mono.samples, 2u * 1024);
}

}  // namespace
}  // namespace ksn
