// The ATRAC9 RIFF reader: the decode against an independent decoder's output, the chunk walk
// (loops, short and cut-off chunks), the sign flip, and damaged files.

#include "sound/atrac9_wav.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sound/atrac9_bits.hpp"
#include "sound/atrac9_decoder.hpp"
#include "sound/atrac9_tables.hpp"
#include "sound/embedded_files.hpp"
#include "support/atrac9_oracle_cases.hpp"
#include "support/atrac9_writer.hpp"
#include "support/exact_buffer.hpp"

namespace ksn {
namespace {

DecodedAudio decode_file(const std::string& file, bool expect = true) {
  const test::ExactBuffer buffer(file);
  DecodedAudio audio;
  EXPECT_EQ(decode_atrac9_wav(buffer.view(), audio), expect);
  return audio;
}

const test::Atrac9StreamOptions kStereo{7, 2, 640, 2, 3, false, 21};

std::vector<std::int16_t> oracle_samples(const std::string& name) {
  const std::string_view oracle = test::embedded(name + ".s16");
  std::vector<std::int16_t> expected(oracle.size() / 2);
  for (std::size_t i = 0; i < expected.size(); ++i)
    expected[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(oracle[2 * i]) |
                                            (static_cast<std::uint8_t>(oracle[2 * i + 1]) << 8));
  return expected;
}

// ffmpeg's output (tests/support/atrac9_oracle_cases.hpp says what it decodes otherwise and how the
// streams keep out of it) equals ours up to one unit of rounding, with no offset and the same sign:
// it already gives what the reader gives after its sign flip. It keeps the start-up delay as
// well, so the sample positions of both line up from the first sample. ffmpeg refuses superframes
// of 2 and 8 frames, so the same frames repacked into such superframes must decode to its output
// for the 4-frame ones.
TEST(Atrac9Wav, MatchesTheIndependentDecoder) {
  ASSERT_EQ(test::embedded_files().size(), test::kAtrac9OracleCases.size());
  std::map<std::string, int> frames;  // frames compared, by what they hold
  for (const auto& c : test::kAtrac9OracleCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int16_t> expected = oracle_samples(c.name);
    ASSERT_FALSE(expected.empty()) << "run tests/sound/atrac9_oracle.sh";
    const test::Atrac9Stream stream = test::atrac9_stream(c.options);
    std::vector<std::pair<int, test::Atrac9Stream>> layouts{{c.options.superframe_index, stream}};
    if (c.options.superframe_index == 2 && c.options.frame_bytes <= 1024) {
      layouts.emplace_back(1, test::atrac9_repack(stream, 1, 2 * c.options.frame_bytes));
      layouts.emplace_back(3, test::atrac9_repack(stream, 3, c.options.frame_bytes));
    }
    for (const auto& [index, layout] : layouts) {
      SCOPED_TRACE(testing::Message() << (1 << index) << " frames a superframe");
      const DecodedAudio audio = decode_file(test::atrac9_wav(layout));
      ASSERT_EQ(audio.samples.size(), expected.size());
      int loud = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_LE(std::abs(audio.samples[i] - expected[i]), 1)
            << "sample " << i << ": " << audio.samples[i] << " against " << expected[i];
        loud += std::abs(expected[i]) > 64;
      }
      EXPECT_GT(loud, static_cast<int>(expected.size() / 8)) << "the stream is nearly silent";
      const int count = static_cast<int>(layout.block_bytes.size());
      frames[std::string("superframes of ") + std::to_string(1 << index)] += count;
      if (index != c.options.superframe_index) continue;
      const auto& row = atrac9::kChannelConfigs[static_cast<std::size_t>(c.options.channel_config_index)];
      for (int b = 0; b < row.block_count; ++b)
        frames[row.types[static_cast<std::size_t>(b)] == atrac9::BlockType::lfe      ? "LFE"
               : row.types[static_cast<std::size_t>(b)] == atrac9::BlockType::stereo ? "stereo"
                                                                                      : "mono"] += count;
      frames[c.options.band_extension ? "band extension" : "no band extension"] += count;
      frames[c.options.sample_rate_index > 7 ? "high rate" : "normal rate"] += count;
    }
  }
  // At least 200 frames of each kind; the cases' own layouts count once per block.
  for (const char* kind : {"mono", "stereo", "LFE", "band extension", "no band extension", "high rate", "normal rate",
                           "superframes of 1", "superframes of 2", "superframes of 4", "superframes of 8"}) {
    EXPECT_GE(frames[kind], 200) << kind;
  }
}

TEST(Atrac9Wav, ReportsTheStreamAndKeepsTheDelay) {
  const auto stream = test::atrac9_stream(kStereo);
  test::Atrac9WavOptions options;
  options.fact_samples = 3 * 1024 - 374;
  options.fact_delay = 374;
  const DecodedAudio audio = decode_file(test::atrac9_wav(stream, options));
  EXPECT_EQ(audio.channels, 2);
  EXPECT_EQ(audio.sample_rate, 48000);
  EXPECT_FALSE(audio.loop);
  EXPECT_EQ(audio.samples.size(), 3u * 1024 * 2);  // nothing trimmed for the delay
}

TEST(Atrac9Wav, LoopsComeFromTheSamplerChunk) {
  const auto stream = test::atrac9_stream(kStereo);
  test::Atrac9WavOptions options;
  options.loop = test::Atrac9Loop{374, 2900};
  std::string file = test::atrac9_wav(stream, options);
  DecodedAudio audio = decode_file(file);
  EXPECT_TRUE(audio.loop);
  EXPECT_EQ(audio.loop_start, 374u);
  EXPECT_EQ(audio.loop_end, 2900u);

  const std::size_t smpl = file.find("smpl");
  ASSERT_NE(smpl, std::string::npos);
  std::memset(&file[smpl + 8 + 28], 0, 4);  // no loops
  audio = decode_file(file);
  EXPECT_FALSE(audio.loop);
  EXPECT_EQ(audio.loop_end, 0u);
}

// The reader's samples are the frame decoder's, frame after frame, with the sign flipped.
TEST(Atrac9Wav, FlipsTheSignOfTheDecodedFrames) {
  const auto stream = test::atrac9_stream(kStereo);
  auto d = atrac9_create();
  ASSERT_EQ(atrac9_init(*d, stream.config.data()), 0);
  std::vector<std::int16_t> frames;
  const auto* data = reinterpret_cast<const std::uint8_t*>(stream.data.data());
  for (std::size_t at = 0; at < stream.data.size(); at += 2560) {
    std::size_t pos = at;
    for (int f = 0; f < 4; ++f) {
      std::vector<std::int16_t> out(512);
      int used = 0;
      ASSERT_EQ(atrac9_decode(*d, data + pos, at + 2560 - pos, out.data(), &used), 0);
      pos += static_cast<std::size_t>(used);
      frames.insert(frames.end(), out.begin(), out.end());
    }
  }
  const DecodedAudio audio = decode_file(test::atrac9_wav(stream));
  ASSERT_EQ(audio.samples.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const int flipped = frames[i] == -32768 ? 32767 : -frames[i];
    ASSERT_EQ(audio.samples[i], flipped) << i;
  }
}

TEST(Atrac9Wav, RefusesFilesWithoutAStream) {
  const auto stream = test::atrac9_stream(kStereo);
  const std::string good = test::atrac9_wav(stream);
  const std::size_t fmt = good.find("fmt ");
  const std::size_t data = good.find("data");

  std::string short_fmt = good.substr(0, fmt) + "fmt " + std::string("\x28\0\0\0", 4) + good.substr(fmt + 8, 40) +
                          good.substr(fmt + 8 + 52);
  std::string short_data = good.substr(0, data + 4) + std::string("\xFF\x09\0\0", 4) +
                           good.substr(data + 8, 2559);  // one byte short of a superframe
  std::string no_fmt = good.substr(0, fmt) + good.substr(fmt + 8 + 52);
  std::string bad_config = good;
  bad_config[fmt + 8 + 44] = '\xFD';
  std::string not_wave = good;
  not_wave[8] = 'X';
  const std::string cases[] = {short_fmt, short_data, no_fmt, bad_config, not_wave, good.substr(0, 19), ""};
  for (const std::string& file : cases) decode_file(file, false);
}

TEST(Atrac9Wav, CutOffDataKeepsTheWholeSuperframes) {
  const auto stream = test::atrac9_stream(kStereo);
  const std::string file = test::atrac9_wav(stream);
  const std::size_t data = file.find("data") + 8;
  for (std::size_t superframes : {1u, 2u}) {
    const DecodedAudio audio = decode_file(file.substr(0, data + superframes * 2560 + 1000));
    EXPECT_EQ(audio.samples.size(), superframes * 1024 * 2);
  }
}

// kStereo's frames with the third one claiming to be first in its superframe: frames 2 and 3
// (samples 512 to 1023) are lost, the rest decodes.
test::Atrac9Stream losing_frames_2_and_3(const test::Atrac9Stream& stream) {
  auto d = atrac9_create();
  EXPECT_EQ(atrac9_init(*d, stream.config.data()), 0);
  std::vector<std::int16_t> out(512);
  int first = 0, second = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(stream.data.data());
  EXPECT_EQ(atrac9_decode(*d, data, 2560, out.data(), &first), 0);
  EXPECT_EQ(atrac9_decode(*d, data + first, 2560 - static_cast<std::size_t>(first), out.data(), &second), 0);
  test::Atrac9Stream damaged = stream;
  damaged.data[static_cast<std::size_t>(first + second)] &= 0x7F;
  return damaged;
}

// Before the reader started each superframe afresh, a frame rejected in the middle of a superframe
// left the frame counter there, and every later superframe failed its first frame.
TEST(Atrac9Wav, ARejectedFrameCostsOnlyTheRestOfItsSuperframe) {
  const auto stream = test::atrac9_stream(kStereo);
  const DecodedAudio audio = decode_file(test::atrac9_wav(losing_frames_2_and_3(stream)));
  EXPECT_EQ(audio.samples.size(), (2u + 4u + 4u) * 512);
}

// Before the loop points moved with the samples, the frames lost before a loop point left it that
// many samples too late in what was decoded.
TEST(Atrac9Wav, LoopPointsMoveUpWithTheSamplesAfterLostFrames) {
  const auto stream = test::atrac9_stream(kStereo);
  const test::Atrac9Stream damaged = losing_frames_2_and_3(stream);

  struct Case {
    std::uint32_t start, end, moved_start, moved_end;
  };
  const Case cases[] = {{374, 2900, 374, 2900 - 512}, {600, 2900, 512, 2900 - 512}, {100, 512, 100, 512},
                        {1024, 3072, 512, 2560}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
    test::Atrac9WavOptions options;
    options.loop = test::Atrac9Loop{c.start, c.end};
    const DecodedAudio clean = decode_file(test::atrac9_wav(stream, options));
    const DecodedAudio lost = decode_file(test::atrac9_wav(damaged, options));
    EXPECT_EQ(clean.loop_start, c.start);
    EXPECT_EQ(clean.loop_end, c.end);
    EXPECT_EQ(lost.loop_start, c.moved_start);
    EXPECT_EQ(lost.loop_end, c.moved_end);
    ASSERT_EQ(lost.samples.size(), clean.samples.size() - 512 * 2);
    // From the second superframe's second frame on, both decode the same frames from the same
    // state, so the samples at the moved points are those at the stated ones.
    for (std::size_t i = 768 * 2; i < lost.samples.size(); ++i)
      ASSERT_EQ(lost.samples[i], clean.samples[i + 512 * 2]) << i;
  }
}

// A stereo block at 128 kHz that codes one band of 4 units with 2-bit values and nothing else
// takes 104 bits, 13 bytes, for 2 x 256 samples: 39 samples a byte.
std::string lean_atrac9_file(int frame_bytes, int superframes) {
  test::Bits b;
  b.put(0, 1).put(0, 1).put(0, 4).put(0, 4).put(0, 1);     // first, no reuse, band 1, stereo band 1
  b.put(0, 2).put(0, 6).put(46, 6).put(31, 5).put(31, 5);   // a flat gradient of 31
  b.put(0, 4);                                              // boundary 0
  b.put(0, 1).put(0, 1).put(0, 1);                          // primary 0, no joint signs, no extension data
  b.put(1, 2).put(0, 2).put(31, 5);                         // channel 0: scale factors 31 + 2-bit values
  for (int u = 0; u < 4; ++u) b.put(0, 2);
  for (int k = 0; k < 8; ++k) b.put(1, 2);
  b.put(2, 2).put(16, 5).put(0, 2).put(0, 1);               // channel 1: deltas of 1 bit against channel 0
  const auto& zero = atrac9::kScaleFactorUnsigned[1].codes[0];
  for (int u = 1; u < 4; ++u) b.put(zero.code, zero.length);
  for (int k = 0; k < 8; ++k) b.put(1, 2);
  EXPECT_EQ(b.bit, 104);
  std::string frame(b.bytes.begin(), b.bytes.end());
  EXPECT_LE(frame.size(), static_cast<std::size_t>(frame_bytes));
  frame.resize(static_cast<std::size_t>(frame_bytes), '\0');
  test::Atrac9Stream stream;
  stream.config = test::atrac9_config_word(13, 2, frame_bytes, 0);
  for (int s = 0; s < superframes; ++s) stream.data += frame;
  return test::atrac9_wav(stream);
}

// Before the output was capped, only its reservation was: a file of such frames decoded to as
// many samples as its frames held, whatever that made of the file's size.
TEST(Atrac9Wav, OutputStaysWithinItsBoundOfTheData) {
  const DecodedAudio at_bound = decode_file(lean_atrac9_file(16, 64));  // 32 samples a byte
  EXPECT_EQ(at_bound.samples.size(), 64u * 512);
  EXPECT_TRUE(std::any_of(at_bound.samples.begin(), at_bound.samples.end(), [](std::int16_t v) { return v != 0; }));
  const DecodedAudio past = decode_file(lean_atrac9_file(13, 64), false);
  EXPECT_TRUE(past.samples.empty());
}

// A stream whose decoded frames reach -32768 gives 32767 there, not -(-32768), which a 16-bit
// negation wraps back to -32768.
TEST(Atrac9Wav, TheSignFlipTurnsTheLowestSampleIntoTheHighest) {
  const std::string file = lean_atrac9_file(16, 4);
  const std::size_t data = file.find("data") + 8;
  auto d = atrac9_create();
  ASSERT_EQ(atrac9_init(*d, reinterpret_cast<const std::uint8_t*>(file.data()) + file.find("fmt ") + 8 + 44), 0);
  std::vector<std::int16_t> frames;
  for (int f = 0; f < 4; ++f) {
    std::vector<std::int16_t> out(512);
    int used = 0;
    ASSERT_EQ(atrac9_decode(*d, reinterpret_cast<const std::uint8_t*>(file.data()) + data + 16 * f, 16, out.data(), &used), 0);
    frames.insert(frames.end(), out.begin(), out.end());
  }
  const DecodedAudio audio = decode_file(file);
  ASSERT_EQ(audio.samples.size(), frames.size());
  int lowest = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] == -32768) {
      ++lowest;
      ASSERT_EQ(audio.samples[i], 32767) << i;
    } else {
      ASSERT_EQ(audio.samples[i], -frames[i]) << i;
    }
  }
  EXPECT_GT(lowest, 0) << "no sample of the stream reaches -32768";
}

// Bits flipped in the data: the file decodes or is refused without a read outside its bytes
// (AddressSanitizer watches the exact buffer) and every superframe before the first damaged one
// decodes as in the undamaged file. With the damage inside one superframe, that superframe decodes
// from its own bytes alone: the file cut off after it gives exactly the samples the whole file
// begins with, and the superframes after it add what they add to the undamaged file. A frame that
// read on into the next superframe would decode there and not in the cut file.
// The stream's frames in superframes just large enough for the fullest, so that damage which
// makes a frame longer soon runs it past its superframe's end.
test::Atrac9Stream tightly_packed(const test::Atrac9StreamOptions& options) {
  const test::Atrac9Stream stream = test::atrac9_stream(options);
  const std::size_t frames = std::size_t{1} << options.superframe_index;
  std::size_t fullest = 0;
  for (std::size_t f = 0; f < stream.block_bytes.size(); f += frames) {
    std::size_t bytes = 0;
    for (std::size_t g = f; g < f + frames; ++g)
      for (std::size_t b : stream.block_bytes[g]) bytes += b;
    fullest = std::max(fullest, bytes);
  }
  return test::atrac9_repack(stream, options.superframe_index, static_cast<int>((fullest + frames - 1) / frames));
}

TEST(Atrac9Wav, DamagedFilesStayInsideTheirBytes) {
  int refused_in_place = 0;
  for (const auto& c : test::kAtrac9OracleCases) {
    SCOPED_TRACE(c.name);
    const test::Atrac9Stream stream = tightly_packed(c.options);
    const std::string good = test::atrac9_wav(stream);
    const DecodedAudio clean = decode_file(good);
    auto d = atrac9_create();
    ASSERT_EQ(atrac9_init(*d, stream.config.data()), 0);
    Atrac9Info info;
    ASSERT_EQ(atrac9_get_info(*d, info), 0);
    const std::size_t superframe_values =
        static_cast<std::size_t>(info.frame_samples) * info.frames_per_superframe * info.channel_count;
    const auto superframe_bytes = static_cast<std::size_t>(info.superframe_bytes);
    const std::size_t data = good.find("data") + 8;
    const std::size_t superframes = (good.size() - data) / superframe_bytes;
    std::uint32_t state = 12345;
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
    int decoded = 0;
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(testing::Message() << "trial " << trial);
      std::string file = good;
      // Even trials flip bits anywhere in the data, odd ones inside one superframe.
      const bool one = trial % 2 == 1;
      const std::size_t k = next() % superframes;
      const std::size_t from = one ? data + k * superframe_bytes : data;
      const std::size_t span = one ? superframe_bytes : file.size() - data;
      std::size_t first = file.size();
      for (int flips = 0; flips < 1 + trial % 8; ++flips) {
        const std::size_t at = from + next() % span;
        file[at] = static_cast<char>(file[at] ^ (1 << (next() & 7)));
        first = std::min(first, at);
      }
      const test::ExactBuffer buffer(file);
      DecodedAudio audio;
      const bool ok = decode_atrac9_wav(buffer.view(), audio);
      decoded += ok;
      ASSERT_LE(audio.samples.size(), clean.samples.size());
      const std::size_t intact = (first - data) / superframe_bytes * superframe_values;
      if (ok) {
        ASSERT_EQ(audio.channels, clean.channels);
        ASSERT_GE(audio.samples.size(), intact);
        for (std::size_t i = 0; i < intact; ++i) ASSERT_EQ(audio.samples[i], clean.samples[i]) << "sample " << i;
      }
      if (!one) continue;
      const test::ExactBuffer cut(std::string_view(file).substr(0, data + (k + 1) * superframe_bytes));
      DecodedAudio prefix;
      decode_atrac9_wav(cut.view(), prefix);
      const std::size_t after = clean.samples.size() - (k + 1) * superframe_values;
      ASSERT_EQ(audio.samples.size(), prefix.samples.size() + after);
      for (std::size_t i = 0; i < prefix.samples.size(); ++i) ASSERT_EQ(audio.samples[i], prefix.samples[i]) << "sample " << i;
      refused_in_place += prefix.samples.size() < (k + 1) * superframe_values;
    }
    EXPECT_GT(decoded, 0);
  }
  EXPECT_GT(refused_in_place, 20) << "too few trials lost frames to their damage";
}

}  // namespace
}  // namespace ksn
