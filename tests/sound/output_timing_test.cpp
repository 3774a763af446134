// The sound as it reaches the speaker: the output device drains the sample queue at its own rate
// while the game host mixes a block each tick, both on a clock of the test's own, so that minutes
// of sound run in a moment and what the host thread spends is what the test charges for it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sound/sample_queue.hpp"
#include "sound/sound_system.hpp"
#include "sound/wave_output.hpp"

namespace ksn {
namespace {

constexpr std::int64_t ms = 1'000'000;  // nanoseconds
constexpr std::int64_t tick_ns = 16'666'667;
constexpr std::size_t tick_frames = 735;
constexpr std::size_t buffer_frames = wave_buffer_samples / 2;
constexpr std::int64_t buffer_ns = static_cast<std::int64_t>(buffer_frames) * 1'000'000'000 / wave_rate;

// The device and its output thread: four buffers with the device, each refilled from the queue the
// moment the device hands it back, one every 1024 frames of the clock (the output thread wakes on
// the device's notification).
struct SimulatedOutput {
  SampleQueue& queue;
  std::int64_t next_done = 0;
  bool opened = false;
  std::vector<std::int16_t> buffer = std::vector<std::int16_t>(wave_buffer_samples);

  void run_to(std::int64_t now) {
    if (!opened) {
      opened = true;
      for (int i = 0; i < wave_buffer_count; ++i) queue.pull_samples(buffer.data(), buffer.size());
      next_done = buffer_ns;
    }
    while (next_done <= now) {
      queue.pull_samples(buffer.data(), buffer.size());
      next_done += buffer_ns;
    }
  }
};

// The game host's tick as far as sound goes: mix a block and push it, then up to four more while
// the queue is below its cushion; ticks are paced to deadlines one period apart, and a late tick
// is caught up by the ones after it.
struct SimulatedHost {
  SoundSystem& sound;
  SampleQueue& queue;
  SimulatedOutput& output;
  std::int64_t& clock;
  std::int64_t deadline = 0;
  std::vector<std::int16_t> block = std::vector<std::int16_t>(2 * tick_frames);
  std::int16_t last_sample = 0;

  template <typename Work>
  void tick(Work&& script_work) {
    clock = std::max(clock, deadline);
    output.run_to(clock);
    script_work();  // the natives the scripts call in this tick, charged to the clock by what they cost
    output.run_to(clock);
    for (int n = 0; n < 5; ++n) {
      if (n > 0 && queue.queued_samples() >= queue.cushion.load()) break;
      sound.mix(block.data(), tick_frames);
      queue.push_samples(block.data(), block.size());
      last_sample = block[block.size() - 2];
    }
    deadline += tick_ns;
    if (clock - deadline > 5 * tick_ns) deadline = clock;
  }
  void tick() {
    tick([] {});
  }
};

// A 5-minute mono track of one value, at the lowest rate a track may have. Opening it stands for decoding a 5-minute ATRAC9 track, which
// takes about 270 ms on these machines (160 ms for three minutes): that time is charged to the
// clock when the open runs on the game host thread, and costs the host nothing on a worker. The
// samples themselves are made cheaply, so that the test stays short under the sanitizers.
struct FiveMinuteTrack {
  std::int64_t& clock;
  std::thread::id host = std::this_thread::get_id();
  static constexpr std::int64_t decode_ns = 270 * ms;
  static constexpr std::int16_t value = 20000;

  std::shared_ptr<AdxStream> open() const {
    if (std::this_thread::get_id() == host) clock += decode_ns;
    auto t = std::make_shared<AdxStream>();
    t->channels = 1;
    t->sample_rate = 8000;
    t->samples.assign(std::size_t{5} * 60 * 8000, value);
    t->frames = static_cast<std::uint32_t>(t->samples.size());
    return t;
  }
};

std::shared_ptr<AdxStream> quiet_loop() {
  auto t = std::make_shared<AdxStream>();
  t->channels = 1;
  t->sample_rate = 44100;
  t->samples.assign(44100, 1000);
  t->frames = 44100;
  t->loop = true;
  t->loop_end = 44100;
  return t;
}

// The queue's first cushion (50 ms) and the device's four buffers are all the sound there is when
// the scripts change the music; before the fix the whole new track was decoded inside the native,
// and a 5-minute track starved the output (10 underruns here).
TEST(TrackChange, AFiveMinuteTrackChangeNeverStarvesTheOutput) {
  std::int64_t clock = 0;
  auto queue = std::make_shared<SampleQueue>(false);
  auto sound = std::make_shared<SoundSystem>();
  sound->output = queue;
  sound->music_table = {0, 1};
  FiveMinuteTrack five{clock};
  sound->track_opener = [&five](bool, const TrackRequest& r, const std::function<bool()>&) {
    return r.file == 1 ? five.open() : quiet_loop();
  };
  {
    std::lock_guard lock(sound->state_mutex);
    sound->music.stream = quiet_loop();
  }
  SimulatedOutput output{*queue};
  SimulatedHost host{*sound, *queue, output, clock};

  for (int t = 0; t < 60; ++t) host.tick();
  ASSERT_EQ(queue->underruns.load(), 0u);
  ASSERT_EQ(queue->cushion.load(), SampleQueue::initial_cushion);

  std::int64_t host_share = 0;
  host.tick([&] {
    const std::int64_t before = clock;
    sound->play_music(1);
    host_share = clock - before;
  });
  for (int t = 0; t < 120; ++t) host.tick();  // two seconds with the worker decoding
  sound->wait_for_tracks();
  for (int t = 0; t < 60; ++t) host.tick();

  std::printf("track change: %llu underruns, %.1f ms of the host thread's time charged\n",
              static_cast<unsigned long long>(queue->underruns.load()), static_cast<double>(host_share) / ms);
  EXPECT_EQ(queue->underruns.load(), 0u);
  EXPECT_LT(host_share, 2 * ms);
  EXPECT_EQ(host.last_sample, static_cast<std::int16_t>(FiveMinuteTrack::value / 32768.0f * 32767.0));  // the new track plays
}

// A device whose played position is exact: each wait plays one buffer and hands it back. Between
// waits the game host runs the ticks that are due by then, and asks for the mouth of a line that
// plays on device 3.
struct LipSyncDevice final : WaveDevice {
  std::function<void(std::uint64_t played)> host;
  std::atomic<bool>& quit;
  std::uint64_t played = 0;
  std::uint64_t written = 0;
  bool done_[wave_buffer_count] = {};
  int oldest = 0;
  int waits_left;

  LipSyncDevice(std::function<void(std::uint64_t)> host, std::atomic<bool>& quit, int waits)
      : host(std::move(host)), quit(quit), waits_left(waits) {}
  void prepare(int, std::int16_t*, std::size_t) override {}
  void write(int) override { written += buffer_frames; }
  bool done(int i) override { return done_[i]; }
  void clear_done(int i) override { done_[i] = false; }
  void wait(int) override {
    host(played);
    played += buffer_frames;
    done_[oldest] = true;
    oldest = (oldest + 1) % wave_buffer_count;
    if (--waits_left == 0) quit = true;
  }
  void reset() override {}
  void unprepare(int) override {}
  void close() override {}
  std::optional<std::uint64_t> played_frames() override { return played; }
};

// Mouth bytes for a line of this many samples that change with every byte (one per 800 samples).
std::shared_ptr<Bytes> changing_mouth(std::size_t line_samples) {
  auto mouth = std::make_shared<Bytes>();
  for (std::size_t i = 0; i < line_samples / 800; ++i) mouth->push_back(static_cast<char>(i % 4));
  return mouth;
}

// Starts a steady line in voice slot 3, as play_voice leaves it once the line is decoded.
void start_line(SoundSystem& sound, std::size_t line_samples, const std::shared_ptr<Bytes>& mouth, double step) {
  std::lock_guard lock(sound.state_mutex);
  VoiceSlot& slot = sound.voices[3];
  slot.samples = std::make_shared<const std::vector<std::int16_t>>(line_samples, 500);
  slot.mouth = mouth;
  slot.position = 0;
  slot.step = step;
  slot.playing = true;
}

// The mouth follows the line where the speaker plays it, not where the mixer reads it: the mixer
// runs ahead by what the queue and the device hold (here 110 to 150 ms, 7 to 9 ticks). The line's
// mouth bytes change every byte, so a lead of one byte (18 ms) shows.
TEST(LipSync, TheMouthFollowsTheSpeakerNotTheMixer) {
  auto queue = std::make_shared<SampleQueue>(false);
  SoundSystem sound;
  sound.output = queue;
  const std::size_t line_samples = 96000;  // two seconds at 48000 Hz
  const auto mouth = changing_mouth(line_samples);

  std::vector<std::int16_t> block(2 * tick_frames);
  std::uint64_t next_tick = 0;  // in frames of the device's clock
  std::uint64_t line_start = 0;  // the mixer's frame at which the line started
  bool line_started = false;
  int checked = 0, wrong = 0, tail_checks = 0;
  double mixer_lead = 0, least_lead = 1e9, speaker_error = 0;
  const double step = 48000.0 / 44100.0;

  auto host = [&](std::uint64_t played) {
    while (next_tick <= played) {
      next_tick += tick_frames;
      if (!line_started && next_tick > 20 * tick_frames) {
        start_line(sound, line_samples, mouth, step);
        line_start = sound.mixed_frames;
        line_started = true;
      }
      for (int n = 0; n < 5; ++n) {
        if (n > 0 && queue->queued_samples() >= queue->cushion.load()) break;
        sound.mix(block.data(), tick_frames);
        queue->push_samples(block.data(), block.size());
      }
      if (!line_started) continue;
      // What the speaker plays now: the device's played frames, counted from the line's start.
      const double heard = (static_cast<double>(played) - static_cast<double>(line_start)) * step;
      const bool audible = heard >= 0 && heard + 1 < static_cast<double>(line_samples);
      const std::int32_t expected = audible ? static_cast<std::int32_t>(mouth->at(static_cast<std::size_t>(heard) / 800) & 3) : -1;
      std::optional<double> at;
      {
        std::lock_guard lock(sound.state_mutex);
        at = sound.speaker_position(3);
        if (sound.voices[3].playing) {
          mixer_lead = std::max(mixer_lead, (sound.voices[3].position - heard) / step);
          least_lead = std::min(least_lead, (sound.voices[3].position - heard) / step);
        }
      }
      if (at) speaker_error = std::max(speaker_error, std::abs(*at - heard) / step);
      if (!sound.voices[3].playing && audible) ++tail_checks;  // the mixer is done, the speaker is not
      ++checked;
      if (sound.lip_sync(3) != expected) ++wrong;
    }
  };
  // Enough pushed ahead that the device's first four buffers hold sound, as in a running game.
  for (int n = 0; n < 6; ++n) {
    sound.mix(block.data(), tick_frames);
    queue->push_samples(block.data(), block.size());
  }
  std::atomic<bool> quit{false};
  HostSignals signals;
  signals.quit_flag = &quit;
  const WaveOutputRun run = run_wave_output(
      [&](std::string&) { return std::make_unique<LipSyncDevice>(host, quit, 170); }, *queue, signals);
  ASSERT_TRUE(run.opened);
  EXPECT_EQ(queue->underruns.load(), 0u);
  std::printf("lip sync: the mixer leads the speaker by %.1f to %.1f ms; the speaker position is off by %.3f ms\n",
              least_lead / 44.1, mixer_lead / 44.1, speaker_error / 44.1);
  EXPECT_GT(checked, 200);
  EXPECT_GT(tail_checks, 4);
  EXPECT_GT(mixer_lead, 4000.0);  // frames: the lead that the old rule showed
  EXPECT_LT(speaker_error, 0.01);
  EXPECT_EQ(wrong, 0);
}

// The mouth at a pause or a stop. A fake sink takes the mixed blocks as a device would: it pulls a
// buffer of 1024 frames whenever the queue holds more than 4096, and has played all but the last
// three buffers it pulled, so a block is heard 7000 to 8200 frames (160 to 185 ms) after it is
// mixed. The test keeps its own record of where the line was in every block the mixer made, and
// the mouth must show the line where the speaker plays it: the tail that was mixed before a pause
// is still heard moving, then the mouth rests where the line froze; a stopped line moves until its
// last mixed part has played, then shuts. Before the fix a paused line's mouth froze a queue's
// length early and a stopped line's shut at once.
TEST(LipSync, TheMouthFollowsTheHeardTailAtAPauseOrAStop) {
  struct Case {
    const char* name;
    std::function<void(SoundSystem&)> at_halt;    // after 20 ticks of the line
    std::function<void(SoundSystem&)> at_resume;  // 3 ticks later, while the tail is heard
  };
  const std::vector<Case> cases{
      {"pause", [](SoundSystem& s) { s.set_voice_paused(3, true); }, nullptr},
      {"pause and go on", [](SoundSystem& s) { s.set_voice_paused(3, true); },
       [](SoundSystem& s) { s.set_voice_paused(3, false); }},
      {"stop", [](SoundSystem& s) { s.stop_voice(3, 0); }, nullptr},
      {"stop all", [](SoundSystem& s) { s.stop_all_voices(0); }, nullptr},
      {"pause then stop", [](SoundSystem& s) { s.set_voice_paused(3, true); },
       [](SoundSystem& s) { s.stop_voice(3, 0); }},
  };
  const double step = 48000.0 / 44100.0;
  const std::size_t line_samples = 96000;
  const auto mouth = changing_mouth(line_samples);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = std::make_shared<SampleQueue>(false);
    SoundSystem sound;
    sound.output = queue;
    struct Block {
      bool playing, paused;
      double position;
    };
    std::vector<Block> blocks;  // one per tick, as the mixer found the slot
    std::vector<std::int16_t> mixed(2 * tick_frames), pulled(2 * buffer_frames);
    std::uint64_t pulled_frames = 0;
    int checked = 0, wrong = 0, tail_heard = 0, tail_moves = 0;
    std::int32_t last_tail_mouth = -2;
    std::uint64_t halted_at = 0;
    for (int t = 0; t < 60; ++t) {
      if (t == 10) {
        start_line(sound, line_samples, mouth, step);
      }
      if (t == 30) {
        c.at_halt(sound);
        halted_at = sound.mixed_frames;
      }
      if (t == 33 && c.at_resume) c.at_resume(sound);
      {
        std::lock_guard lock(sound.state_mutex);
        const VoiceSlot& slot = sound.voices[3];
        blocks.push_back({slot.playing, slot.paused, slot.position});
      }
      sound.mix(mixed.data(), tick_frames);
      queue->push_samples(mixed.data(), mixed.size());
      while (queue->queued_samples() / 2 > 4 * buffer_frames) {
        queue->pull_samples(pulled.data(), pulled.size());
        pulled_frames += buffer_frames;
      }
      const std::uint64_t heard = pulled_frames > 3 * buffer_frames ? pulled_frames - 3 * buffer_frames : 0;
      queue->set_played_frames(heard);

      // Where the speaker is in the line: the mixer's frame that is heard now, in the block it was
      // mixed in.
      const Block& b = blocks.at(heard / tick_frames);
      const double within = static_cast<double>(heard % tick_frames);
      // A line stopped while it was paused has nothing more to be heard once the part mixed before
      // its pause has played.
      bool stopped_now;
      {
        std::lock_guard lock(sound.state_mutex);
        stopped_now = !sound.voices[3].playing;
      }
      std::int32_t expected = -1;
      if (b.playing && !(b.paused && stopped_now)) {
        const double at = b.paused ? b.position : b.position + within * step;
        expected = static_cast<std::int32_t>(mouth->at(static_cast<std::size_t>(at) / 800) & 3);
      }
      const std::int32_t got = sound.lip_sync(3);
      ++checked;
      if (got != expected) {
        ++wrong;
        ADD_FAILURE() << "tick " << t << ": mouth " << got << ", heard " << expected;
      }
      if (t >= 30 && heard < halted_at) {
        ++tail_heard;
        if (last_tail_mouth != -2 && got != last_tail_mouth) ++tail_moves;
        last_tail_mouth = got;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(tail_heard, 6);  // the halt's tail was heard for several ticks...
    EXPECT_GT(tail_moves, 4);  // ...with the mouth moving through it
    EXPECT_EQ(checked, 60);
  }
}

}  // namespace
}  // namespace ksn
