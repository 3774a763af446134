// The mixer and the stream players, checked sample for sample against references that the tests
// compute their own way: the frame sequence of a looping track is listed first and interpolated
// afterwards, and mono sources are interpolated from the buffer by index.

#include "sound/sound_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/scoped_env.hpp"

namespace ksn {
namespace {

constexpr float scale = 1.0f / 32768.0f;

std::int16_t out_sample(float x) { return static_cast<std::int16_t>(std::clamp(static_cast<double>(x), -1.0, 1.0) * 32767.0); }

SampleBuffer buffer(std::vector<std::int16_t> s) {
  s.shrink_to_fit();
  return std::make_shared<const std::vector<std::int16_t>>(std::move(s));
}

std::vector<std::int16_t> mix(SoundSystem& sound, std::size_t frames) {
  std::vector<std::int16_t> out(2 * frames, 12345);
  sound.mix(out.data(), frames);
  return out;
}

std::shared_ptr<AdxStream> track(int channels, int rate, std::vector<std::int16_t> samples, bool loop = false,
                                 std::uint32_t loop_start = 0, std::uint32_t loop_end = 0) {
  auto s = std::make_shared<AdxStream>();
  s->channels = channels;
  s->sample_rate = rate;
  samples.shrink_to_fit();
  s->samples = std::move(samples);
  s->frames = static_cast<std::uint32_t>(s->samples.size() / static_cast<std::size_t>(channels));
  s->loop = loop;
  s->loop_start = loop_start;
  s->loop_end = loop_end;
  return s;
}

// The frames a track yields, in order, as its loop points say: frame 0 up to loop_end (or the last
// frame), then loop_start again.
std::vector<std::pair<int, int>> frame_sequence(const AdxStream& t, std::size_t count) {
  const std::size_t frames = t.samples.size() / static_cast<std::size_t>(t.channels);
  const std::size_t stop = t.loop ? std::min<std::size_t>(t.loop_end, frames) : frames;
  std::vector<std::pair<int, int>> seq;
  std::size_t f = 0;
  while (seq.size() < count) {
    if (f >= stop) {
      if (!t.loop) break;
      f = t.loop_start;
    }
    const int l = t.samples[f * static_cast<std::size_t>(t.channels)];
    const int r = t.channels > 1 ? t.samples[f * static_cast<std::size_t>(t.channels) + 1] : l;
    seq.emplace_back(l, r);
    ++f;
  }
  return seq;
}

TEST(Mixer, NothingPlayingIsSilence) {
  SoundSystem sound;
  EXPECT_EQ(mix(sound, 735), std::vector<std::int16_t>(1470, 0));
}

// Two voices of constant samples at full volume: the sum is clamped to [-1, 1] and scaled by
// 32767 with truncation, so full scale never reaches 32768 or -32768.
TEST(Mixer, OutputRoundingAndClipping) {
  struct Case {
    std::int16_t a, b;
    std::int16_t expected;
  };
  const Case cases[] = {
      {32767, 0, 32766},        // 32767 / 32768 x 32767, truncated
      {-32768, 0, -32767},      // -1.0
      {32767, 32767, 32767},    // over-full
      {-32768, -32768, -32767}, // below -1.0
      {100, 0, 99},
      {-1, 0, 0},               // -0.99997 truncates toward zero
      {16384, 16384, 32767},    // exactly 1.0
  };
  for (const Case& c : cases) {
    SoundSystem sound;
    for (int v = 0; v < 2; ++v) {
      VoiceSlot& slot = sound.voices[static_cast<std::size_t>(v)];
      slot.samples = buffer(std::vector<std::int16_t>(10, v == 0 ? c.a : c.b));
      slot.playing = v == 0 || c.b != 0;
    }
    const std::vector<std::int16_t> out = mix(sound, 4);
    EXPECT_EQ(out, std::vector<std::int16_t>(8, c.expected)) << c.a << " + " << c.b;
  }
}

// Each frame is heard once, the first and the last included: the player starts on the track's
// first frame and runs into silence after its last. (Before the fix the first frame was held for
// two output frames and the last one was never heard.)
TEST(Mixer, TrackAt44100ReproducesItsSamplesOnBothSides) {
  SoundSystem sound;
  const std::vector<std::int16_t> samples = {0, 32767, -32768, 1000, -1000, 5, 32000, -7};
  sound.music.stream = track(1, 44100, samples);
  const std::vector<std::int16_t> out = mix(sound, samples.size() + 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::int16_t expected = out_sample(static_cast<float>(samples[i]) * scale);
    EXPECT_EQ(out[2 * i], expected) << i;
    EXPECT_EQ(out[2 * i + 1], expected) << i;
  }
  EXPECT_EQ(out[2 * 1], 32766);
  EXPECT_EQ(out[2 * 2], -32767);
  EXPECT_EQ(out[2 * 7], -6);  // the last frame
  EXPECT_EQ(out[2 * 8], 0);
  EXPECT_EQ(out[2 * 9], 0);
}

// A 48000 Hz stereo track, resampled and looped, over blocks of uneven length against the frame
// sequence interpolated by the test.
TEST(Mixer, StreamResampledAndLoopedSampleForSample) {
  struct Case {
    const char* name;
    int rate;
    std::uint32_t loop_start, loop_end;
    double volume;
  };
  const Case cases[] = {
      {"loop end inside the track", 48000, 3, 7, 1.0},
      {"loop end past the last frame", 48000, 4, 50, 0.5},
      {"slower track", 22050, 2, 9, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int16_t> samples;
    for (int f = 0; f < 10; ++f) {
      samples.push_back(static_cast<std::int16_t>(1000 * f - 3000));
      samples.push_back(static_cast<std::int16_t>(-700 * f + 31000));
    }
    SoundSystem sound;
    sound.ambience.stream = track(2, c.rate, samples, true, c.loop_start, c.loop_end);
    sound.ambience.volume = c.volume;
    const AdxStream reference_track = *sound.ambience.stream;

    std::vector<std::int16_t> out;
    for (std::size_t block : {37u, 1u, 200u, 64u}) {
      const std::vector<std::int16_t> part = mix(sound, block);
      out.insert(out.end(), part.begin(), part.end());
    }
    const std::size_t frames = out.size() / 2;

    // The player starts between the first and the second frame and steps one frame each time the
    // fraction passes 1.
    const std::vector<std::pair<int, int>> seq = frame_sequence(reference_track, 2 * frames + 2);
    const float g = static_cast<float>(c.volume) * scale;
    const double step = c.rate / 44100.0;
    double fraction = 0.0;
    std::size_t prev = 0, next = 1;
    for (std::size_t i = 0; i < frames; ++i) {
      ASSERT_LT(next, seq.size());
      const auto fr = static_cast<float>(fraction);
      const float l = (static_cast<float>(seq[next].first - seq[prev].first) * fr + static_cast<float>(seq[prev].first)) * g;
      const float r = (static_cast<float>(seq[next].second - seq[prev].second) * fr + static_cast<float>(seq[prev].second)) * g;
      ASSERT_EQ(out[2 * i], out_sample(l)) << "frame " << i;
      ASSERT_EQ(out[2 * i + 1], out_sample(r)) << "frame " << i;
      fraction += step;
      while (fraction >= 1.0) {
        fraction -= 1.0;
        prev = next;
        ++next;
      }
    }
  }
}

TEST(Mixer, TrackThatDoesNotLoopEndsInSilence) {
  SoundSystem sound;
  sound.music.stream = track(1, 44100, {1000, 2000, 3000});
  const std::vector<std::int16_t> out = mix(sound, 6);
  EXPECT_EQ(out, (std::vector<std::int16_t>{999, 999, 1999, 1999, 2999, 2999, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(sound.music.stream->ended);
  // A track of one frame is heard for one frame.
  sound.music.stream = track(2, 44100, {4000, -4000});
  sound.music.primed = false;
  EXPECT_EQ(mix(sound, 3), (std::vector<std::int16_t>{3999, -3999, 0, 0, 0, 0}));
  EXPECT_EQ(mix(sound, 3), std::vector<std::int16_t>(6, 0));
}

TEST(Mixer, PausedPlayerNeitherSoundsNorAdvances) {
  SoundSystem sound;
  sound.music.stream = track(1, 44100, {1000, 2000, 3000});
  sound.music.paused = true;
  EXPECT_EQ(mix(sound, 2), std::vector<std::int16_t>(4, 0));
  sound.music.paused = false;
  EXPECT_EQ(mix(sound, 2), (std::vector<std::int16_t>{999, 999, 1999, 1999}));
}

// A rate outside 8000 to 192000 Hz would make one block read up to 48,000 frames of the track for
// each frame it plays (2^31 - 1 Hz), or none when it turned negative: such a track plays nothing and
// is left where it was.
TEST(Mixer, TrackRatesOutsideTheRangePlayNothing) {
  struct Case {
    std::int64_t rate;
    bool plays;
  };
  for (const Case& c : {Case{2147483647, false}, Case{-2147483647 - 1, false}, Case{0, false}, Case{7999, false},
                        Case{192001, false}, Case{8000, true}, Case{192000, true}}) {
    SoundSystem sound;
    sound.music.stream = track(1, static_cast<int>(c.rate), std::vector<std::int16_t>(100000, 1000));
    const std::vector<std::int16_t> out = mix(sound, 735);
    EXPECT_EQ(out[0] != 0, c.plays) << c.rate;
    EXPECT_EQ(sound.music.stream->position != 0, c.plays) << c.rate;
  }
}

// Before the fix a loop start at or past the last frame sent the read position outside the track's
// samples after the first pass.
TEST(Mixer, LoopStartPastTheTrackEndsItInsteadOfReadingOutside) {
  struct Case {
    std::uint32_t loop_start, loop_end;
    int frames_played;
  };
  const Case cases[] = {{4, 9, 4}, {40, 2, 2}, {4, 4, 4}};
  for (const Case& c : cases) {
    auto t = track(2, 44100, {1, 2, 3, 4, 5, 6, 7, 8}, true, c.loop_start, c.loop_end);
    int played = 0;
    std::int16_t l = 0, r = 0;
    while (played < 100 && t->read_frame(l, r)) ++played;
    EXPECT_EQ(played, c.frames_played) << c.loop_start << ".." << c.loop_end;
    EXPECT_TRUE(t->ended);
  }
}

// Effects at fractional steps: interpolated in single precision, looped at loop_start with the
// fraction dropped, and taken off the list when they end, the later ones keeping their order.
TEST(Mixer, EffectsAtFractionalSteps) {
  const std::vector<std::int16_t> wave = {0, 8000, -4000, 12000, 3000, -9000, 500};
  ActiveSe looping{buffer(wave), 0.0, 0.7, 0.5, true, 2};
  ActiveSe once{buffer(wave), 1.25, 1.5, 1.0, false, 0};
  ActiveSe single{buffer({20000}), 0.0, 1.0, 1.0, false, 0};
  ActiveSe loop_at_last{buffer(wave), 5.5, 1.0, 1.0, true, 6};

  SoundSystem sound;
  sound.effects = {single, looping, once, loop_at_last};
  const std::size_t frames = 20;
  const std::vector<std::int16_t> out = mix(sound, frames);

  std::vector<float> acc(frames, 0.0f);
  for (ActiveSe e : {looping, once, loop_at_last}) {
    const float g = static_cast<float>(e.gain) * scale;
    for (std::size_t i = 0; i < frames; ++i) {
      if (!(e.position + 1 < static_cast<double>(wave.size()))) {
        if (!e.loop || e.loop_start + 1 >= wave.size()) break;
        e.position = static_cast<double>(e.loop_start);
      }
      const auto k = static_cast<std::size_t>(std::floor(e.position));
      const auto frac = static_cast<float>(e.position - static_cast<double>(k));
      acc[i] += (static_cast<float>(wave[k + 1] - wave[k]) * frac + static_cast<float>(wave[k])) * g;
      e.position += e.step;
    }
  }
  for (std::size_t i = 0; i < frames; ++i) {
    EXPECT_EQ(out[2 * i], out_sample(acc[i])) << i;
    EXPECT_EQ(out[2 * i + 1], out[2 * i]) << i;
  }
  ASSERT_EQ(sound.effects.size(), 1u);  // only the looping one is left
  EXPECT_EQ(sound.effects[0].step, 0.7);
}

// Before the fix a read position that is not a number, or that a negative step took below zero,
// reached an undefined conversion to an index; such a source now ends.
TEST(Mixer, PositionsOutsideTheBufferEndTheSource) {
  const std::vector<std::int16_t> wave = {1000, 2000, 3000, 4000};
  for (double position : {std::nan(""), -0.5, 1e300}) {
    SoundSystem sound;
    sound.effects = {{buffer(wave), position, 1.0, 1.0, false, 0}, {buffer(wave), 0.0, -1.0, 1.0, false, 0}};
    sound.voices[0] = {buffer(wave), position, 1.0, 1.0, true, false, nullptr};
    const std::vector<std::int16_t> out = mix(sound, 4);
    EXPECT_EQ(out[0], 999) << position;  // the second effect's first frame, before its step takes it below 0
    EXPECT_EQ(out[2], 0) << position;
    EXPECT_TRUE(sound.effects.empty()) << position;
    EXPECT_FALSE(sound.voices[0].playing) << position;
  }
}

TEST(Mixer, VoicesAtTheirStepEndWithALogLine) {
  const std::vector<std::int16_t> line = {100, 30000, -30000, 2000, 40};
  SoundSystem sound;
  VoiceSlot& a = sound.voices[3];       // device 3, channel 0
  VoiceSlot& b = sound.voices[38 + 3];  // device 3, channel 1
  VoiceSlot& paused = sound.voices[10];
  a = {buffer(line), 0.0, 48000.0 / 44100.0, 0.8, true, false, nullptr};
  b = {buffer(line), 0.5, 0.25, 1.0, true, false, nullptr};
  paused = {buffer(line), 1.0, 1.0, 1.0, true, true, nullptr};

  test::ScopedEnv log("KSN_VOICE_LOG", "1");
  testing::internal::CaptureStderr();
  const std::vector<std::int16_t> out = mix(sound, 8);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "voice ended at 4 of 5\n");

  std::vector<float> acc(8, 0.0f);
  for (VoiceSlot v : {sound.voices[3], sound.voices[41]}) {
    v.position = v.step == 0.25 ? 0.5 : 0.0;
    const float g = static_cast<float>(v.volume) * scale;
    for (std::size_t i = 0; i < 8 && v.position + 1 < static_cast<double>(line.size()); ++i) {
      const auto k = static_cast<std::size_t>(v.position);
      acc[i] += (static_cast<float>(line[k + 1] - line[k]) * static_cast<float>(v.position - static_cast<double>(k)) +
                 static_cast<float>(line[k])) * g;
      v.position += v.step;
    }
  }
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(out[2 * i], out_sample(acc[i])) << i;
  EXPECT_FALSE(sound.voices[3].playing);
  EXPECT_TRUE(sound.voices[41].playing);
  EXPECT_EQ(sound.voices[41].position, 2.5);
  EXPECT_EQ(sound.voices[10].position, 1.0);  // paused: not advanced
}

}  // namespace
}  // namespace ksn
