// The PCM WAV reader on files from the fixture writer and a hand-made one.

#include <gtest/gtest.h>

#include <vector>

#include "sound/sound_system.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_writer.hpp"

namespace ksn {
namespace {

using test::RiffChunk;
using test::riff_wave;
using test::wav_fmt;
using test::wav_pcm16;
using test::wav_smpl;

// Writes WAV images to a temporary folder, reads them back with AdxStream::load_wav, and checks
// the verdict along with the decoded format, samples and loop. The tests go through one helper
// that pairs the reader's answer with a new stream, so no state carries over from one case to the
// next. The hand-made file is also compared with the fixture writer's output, which ties the
// writer to a layout spelled out byte by byte before the tables rely on it.
struct Loaded {
  bool ok = false;
  AdxStream stream;
};

// The reader takes a path, so the bytes go through a real file. A refusal is returned in ok
// instead of failing here, because callers expect either result.
Loaded load(const test::TempDir& dir, const Bytes& file) {
  Loaded l;
  l.ok = l.stream.load_wav(dir.write("t.wav", file));
  return l;
}

TEST(Wav, HandMadeMonoFile) {
  // The RIFF size leaves out its own 8-byte head: 4 for "WAVE", 8 + 16 for the format chunk and 8
  // + 6 for the data give 42.
  const unsigned char bytes[] = {
      'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E',  //
      'f', 'm', 't', ' ', 16, 0, 0, 0,                      // chunk at 12, 16 bytes
      1, 0,                                                 // PCM
      1, 0,                                                 // one channel
      0x22, 0x56, 0, 0,                                     // 22050 Hz
      0x44, 0xAC, 0, 0,                                     // bytes per second
      2, 0,                                                 // block align
      16, 0,                                                // bits per sample
      'd', 'a', 't', 'a', 6, 0, 0, 0,                       // chunk at 36, 6 bytes
      0x01, 0x00, 0xFF, 0x7F, 0x00, 0x80,                   // 1, 32767, -32768
  };
  // The length is passed because the sixth byte is already zero, and a plain C string would end
  // there.
  const Bytes file(reinterpret_cast<const char*>(bytes), sizeof bytes);
  EXPECT_EQ(file, test::pcm16_wav(1, 22050, {1, 32767, -32768}));
  test::TempDir dir("wav");
  const Loaded l = load(dir, file);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.stream.channels, 1);
  EXPECT_EQ(l.stream.sample_rate, 22050);
  EXPECT_EQ(l.stream.frames, 3u);
  EXPECT_EQ(l.stream.samples, (std::vector<std::int16_t>{1, 32767, -32768}));
  EXPECT_FALSE(l.stream.loop);
}

TEST(Wav, AcceptedFiles) {
  std::vector<std::int16_t> stereo;
  // Twenty interleaved values, -9000 to 10000, make ten stereo frames.
  for (int i = 0; i < 20; ++i) stereo.push_back(static_cast<std::int16_t>(i * 1000 - 9000));
  const Bytes odd_data = "\x01\x02\x03\x04\x05";  // two samples and a stray byte
  struct Case {
    const char* name;
    Bytes file;
    int channels;
    std::uint32_t frames;
    std::vector<std::int16_t> samples;
    bool loop;
    std::uint32_t loop_start, loop_end;
  };
  // With two loops in the sampler chunk, the first one, 1 to 3, is expected. Sampler data cut to
  // 40 bytes keeps only 4 after its 36-byte head, too few to reach the loop's start and end, so
  // both stay 0.
  const Case cases[] = {
      {"stereo, ten frames", test::pcm16_wav(2, 48000, stereo), 2, 10, stereo, false, 0, 0},
      {"one loop", test::pcm16_wav(1, 44100, {5, 6, 7, 8}, {{1, 3}, {0, 2}}), 1, 4, {5, 6, 7, 8}, true, 1, 3},
      {"zero loops", riff_wave({{"fmt ", wav_fmt(1, 44100, 16)}, {"data", wav_pcm16({9})}, {"smpl", wav_smpl({})}}), 1, 1, {9},
       false, 0, 0},
      {"format tag 3 is read as PCM", riff_wave({{"fmt ", wav_fmt(1, 44100, 16, 3)}, {"data", wav_pcm16({4, 5})}}), 1, 2,
       {4, 5}, false, 0, 0},
      {"odd chunks are padded",
       riff_wave({{"junk", "abc"}, {"fmt ", wav_fmt(1, 8000, 16)}, {"data", odd_data}, {"smpl", wav_smpl({{0, 1}})}}), 1, 2,
       {0x0201, 0x0403}, true, 0, 1},
      {"a later data chunk replaces an earlier one",
       riff_wave({{"fmt ", wav_fmt(1, 44100, 16)}, {"data", wav_pcm16({1, 2, 3})}, {"data", wav_pcm16({7})}}), 1, 1, {7},
       false, 0, 0},
      {"a data chunk claiming too much is ignored with what follows",
       riff_wave({{"fmt ", wav_fmt(1, 44100, 16)}, {"data", wav_pcm16({1, 2})}, {"data", wav_pcm16({3}), 1000}}), 1, 2,
       {1, 2}, false, 0, 0},
      // Before the fix the first loop's fields were read past a 36-byte chunk, from the next one.
      {"a sampler chunk too short for its loop gives no loop",
       riff_wave({{"fmt ", wav_fmt(1, 44100, 16)}, {"data", wav_pcm16({1, 2})}, {"smpl", wav_smpl({{1, 2}}).substr(0, 40)},
                  {"junk", Bytes(16, '\x05')}}),
       1, 2, {1, 2}, false, 0, 0},
  };
  test::TempDir dir("wav");
  for (const Case& c : cases) {
    const Loaded l = load(dir, c.file);
    // A refused file ends the whole test here, since its stream fields would mean nothing; later
    // rows are then not run.
    ASSERT_TRUE(l.ok) << c.name;
    EXPECT_EQ(l.stream.channels, c.channels) << c.name;
    EXPECT_EQ(l.stream.frames, c.frames) << c.name;
    EXPECT_EQ(l.stream.samples, c.samples) << c.name;
    EXPECT_EQ(l.stream.loop, c.loop) << c.name;
    EXPECT_EQ(l.stream.loop_start, c.loop_start) << c.name;
    EXPECT_EQ(l.stream.loop_end, c.loop_end) << c.name;
    EXPECT_EQ(l.stream.position, 0u);
    EXPECT_FALSE(l.stream.ended);
  }
}

TEST(Wav, RefusedFiles) {
  const Bytes fmt = wav_fmt(1, 44100, 16);
  const Bytes data = wav_pcm16({1, 2, 3});
  struct Case {
    const char* name;
    Bytes file;
  };
  // The oversized data chunk claims 7 bytes and holds 6, so one byte too many is enough. The
  // format chunk cut to 14 bytes stops just before its bits field, and the next tag starts with
  // 0x10, 0, which would read as 16.
  const Case cases[] = {
      {"data before fmt", riff_wave({{"data", data}, {"fmt ", fmt}})},
      {"8-bit samples", riff_wave({{"fmt ", wav_fmt(1, 44100, 8)}, {"data", data}})},
      {"24-bit samples", riff_wave({{"fmt ", wav_fmt(1, 44100, 24)}, {"data", data}})},
      {"no data chunk", riff_wave({{"fmt ", fmt}})},
      {"an empty data chunk", riff_wave({{"fmt ", fmt}, {"data", ""}})},
      {"zero channels", riff_wave({{"fmt ", wav_fmt(0, 44100, 16)}, {"data", data}})},
      {"the only data chunk claims too much", riff_wave({{"fmt ", fmt}, {"data", data, 7}})},
      // Before the fix a short fmt chunk took its bits from the next chunk's head (here a tag that
      // reads as 16).
      {"fmt chunk too short for its bits", riff_wave({{"fmt ", fmt.substr(0, 14)}, {std::string("\x10\0ab", 4), ""}, {"data", data}})},
      {"not RIFF", "RIFX" + riff_wave({{"fmt ", fmt}, {"data", data}}).substr(4)},
      {"not WAVE", riff_wave({{"fmt ", fmt}, {"data", data}}).replace(8, 4, "AVI ")},
      {"header only", "RIFF\x04\0\0\0WAVE"},
  };
  test::TempDir dir("wav");
  for (const Case& c : cases) EXPECT_FALSE(load(dir, c.file).ok) << c.name;
  AdxStream missing;
  EXPECT_FALSE(missing.load_wav(dir.file("absent.wav")));
  EXPECT_FALSE(missing.load_wav(dir.text()));  // a folder
}

// A file cut anywhere before the end of its samples is refused; cut inside a later chunk it still
// plays.
TEST(Wav, EveryTruncationBeforeTheSamplesEndIsRefused) {
  const Bytes file = test::pcm16_wav(2, 44100, {1, 2, 3, 4, 5, 6}, {{0, 2}});
  // RIFF head 12, format chunk 8 + 16, data head 8, and six 16-bit samples 12: 56 bytes. A cut at
  // 55 must fail, while 56 loads although the RIFF size still states the full length.
  const std::size_t data_end = 12 + 8 + 16 + 8 + 12;
  test::TempDir dir("wav");
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    const Loaded l = load(dir, file.substr(0, cut));
    EXPECT_EQ(l.ok, cut >= data_end) << "cut at " << cut;
    if (l.ok) {
      // Even a sampler chunk lacking only its last byte must give no loop.
      EXPECT_FALSE(l.stream.loop) << "cut at " << cut;
    }
  }
  // The sweep stops one byte short of the whole file, so this shows that the loop is there to be
  // lost.
  EXPECT_TRUE(load(dir, file).stream.loop);
}

}  // namespace
}  // namespace ksn
