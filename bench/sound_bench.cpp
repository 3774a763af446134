// One tick's mix block (735 frames) with everything the game can play at once: music and ambience,
// 24 effects and 76 voices, beside a plain sum of the same buffers without interpolation or loop
// tests. The block's share of the 16.667 ms tick is printed at the end. In the same run: the first
// play of a voice line (index lookup, archive read, HCA decode) and a switch to a bank that is not
// loaded yet (cue sheet read, VAG decode), each as a share of the sample queue's cushion (50 ms at
// first, 150 ms at most), the time the output can run on what is queued while the game host thread
// is busy. And a change to a 5-minute ATRAC9 music track: the game host thread's share of
// play_music (it hands the change to the music worker) beside decoding the whole track, which is
// what the host thread did before. Every side runs on the benchmark's thread and is timed by its
// processor clock, the sides of a ratio in turn.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cushion_share.hpp"
#include "ratio_reporter.hpp"
#include "support/atrac9_oracle_cases.hpp"
#include "support/atrac9_writer.hpp"
#include "support/costly_ranges.hpp"
#include "support/cpk_writer.hpp"
#include "sound/sound_system.hpp"
#include "support/hca_writer.hpp"
#include "support/sound_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/vag_writer.hpp"

namespace {

using ksn::SampleBuffer;

constexpr std::size_t frames = 735;
constexpr double tick_seconds = 0.016667;
constexpr std::size_t source_length = 1 << 20;

std::vector<std::int16_t> tone(std::size_t n, double period, int channels) {
  std::vector<std::int16_t> s(n * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(6000.0 * std::sin(static_cast<double>(i) / period));
  return s;
}

std::shared_ptr<ksn::AdxStream> track(double period) {
  auto t = std::make_shared<ksn::AdxStream>();
  t->channels = 2;
  t->sample_rate = 48000;
  t->samples = tone(source_length, period, 2);
  t->frames = static_cast<std::uint32_t>(source_length);
  t->loop = true;
  t->loop_start = 1000;
  t->loop_end = static_cast<std::uint32_t>(source_length - 1000);
  return t;
}

struct Scene {
  std::unique_ptr<ksn::SoundSystem> sound = std::make_unique<ksn::SoundSystem>();
  std::vector<SampleBuffer> mono;  // the effect and voice buffers, for the plain sum
  Scene() {
    sound->music.stream = track(17.0);
    sound->ambience.stream = track(41.0);
    for (int e = 0; e < ksn::SoundSystem::max_effects; ++e) {
      auto s = std::make_shared<const std::vector<std::int16_t>>(tone(source_length, 5.0 + e, 1));
      mono.push_back(s);
      sound->effects.push_back({s, 0.0, 0.5 + e / 24.0, 0.3, true, 100});
    }
    for (ksn::VoiceSlot& v : sound->voices) {
      auto s = std::make_shared<const std::vector<std::int16_t>>(tone(source_length, 9.0 + mono.size() % 13, 1));
      mono.push_back(s);
      v.samples = s;
      v.step = 48000.0 / 44100.0;
      v.volume = 0.2;
      v.playing = true;
    }
  }
};

// One mix block, every voice kept playing.
void mix_block(Scene& scene, std::vector<std::int16_t>& out) {
  for (ksn::VoiceSlot& v : scene.sound->voices) {
    if (v.position > source_length / 2) v.position = 0.0;
  }
  scene.sound->mix(out.data(), frames);
  benchmark::DoNotOptimize(out.data());
}

// The same sources summed frame by frame at whole steps: the memory traffic without the mixer's
// interpolation, loop tests and locking. at is where the sum reads, moved on by each block.
void plain_sum_block(const Scene& scene, std::vector<std::int16_t>& out, std::size_t& at) {
  const std::vector<std::int16_t>& music = scene.sound->music.stream->samples;
  const std::vector<std::int16_t>& ambience = scene.sound->ambience.stream->samples;
  if (at + 2 * frames > source_length / 2) at = 0;
  std::vector<float> acc(2 * frames, 0.0f);
  for (std::size_t i = 0; i < 2 * frames; ++i) acc[i] += (music[at + i] + ambience[at + i]) * 3.0517578125e-05f;
  for (const SampleBuffer& b : scene.mono) {
    const std::int16_t* s = b->data() + at / 2;
    for (std::size_t i = 0; i < frames; ++i) {
      const float v = s[i] * 0.2f * 3.0517578125e-05f;
      acc[2 * i] += v;
      acc[2 * i + 1] += v;
    }
  }
  for (std::size_t i = 0; i < acc.size(); ++i) out[i] = static_cast<std::int16_t>(std::clamp(acc[i], -1.0f, 1.0f) * 32767.0f);
  at += 2 * frames;
  benchmark::DoNotOptimize(out.data());
}

// A game folder with a three-second voice line (speaker 0, line 1) and a bank of 60 half-second
// effects (bank 1, from its cue sheet).
struct SoundGame {
  ksn::test::TempDir dir{"sound-bench"};
  std::shared_ptr<ksn::SoundSystem> sound;
  SoundGame() {
    dir.write("eboot.bin", ksn::test::sound_executable({0}, {}));
    ksn::test::HcaWriterOptions line;
    line.block_count = 141;
    line.sample_rate = 48000;
    line.noise_level = 150;  // about the block size of the game's voice lines
    dir.write("sound/VOICE.IDX", ksn::test::voice_index_file({{{0, 1}, {0, 1}}}));
    dir.write("sound/VOICE.CPK", ksn::test::voice_archive({{ksn::Bytes(170, '\1'), ksn::test::write_hca(line)}}));
    std::vector<ksn::Bytes> effects;
    std::vector<std::int64_t> ids;
    for (int c = 0; c < 60; ++c) {
      std::vector<ksn::test::VagFrame> frames(788, ksn::test::VagFrame::filled(1, 6, 0, static_cast<std::uint8_t>(c % 16)));
      frames.back().flags = 1;
      effects.push_back(ksn::test::vag_file(44100, frames, c % 2 == 1));
      ids.push_back(c);
    }
    dir.write("sound/SYSSE1.ACB", ksn::test::acb_simple(ids, effects));
    sound = std::make_shared<ksn::SoundSystem>(dir.text());
    ksn::Bytes listing;
    sound->read_voice_entry(0, 0, listing, false);  // the listings, as the preload leaves them
  }
};

// The mix block, the plain sum, the first play of the voice line and the bank switch in turn, each
// on this thread's processor clock (the archive's reads are the kernel's work on this thread).
void BM_SoundInTurn(benchmark::State& state) {
  Scene mixed;
  Scene summed;
  std::vector<std::int16_t> mix_out(2 * frames);
  std::vector<std::int16_t> sum_out(2 * frames);
  std::size_t at = 0;
  SoundGame voice;
  SoundGame bank;
  voice.sound->play_voice(0, 0, 1, 100);
  bank.sound->select_bank(1);
  if (!voice.sound->voices[0].playing || bank.sound->bank_number != 1) {
    state.SkipWithError("the line did not play or the bank did not load");
    return;
  }
  ksn::bench::InTurn sides;
  sides.add_on_thread("mix", [&] { mix_block(mixed, mix_out); });
  sides.add_on_thread("plain_sum", [&] { plain_sum_block(summed, sum_out, at); });
  sides.add_on_thread("first_voice_play", [&] {
    {
      std::lock_guard lock(voice.sound->archive_mutex);
      voice.sound->voice_cache.clear();
      voice.sound->lip_sync_cache.clear();
    }
    voice.sound->play_voice(0, 0, 1, 100);
  });
  sides.add_on_thread("bank_switch", [&] {
    bank.sound->select_bank(1);
    std::lock_guard lock(bank.sound->state_mutex);
    bank.sound->bank_number = -1;
    bank.sound->banks.clear();
  });
  sides.run(state);
}
BENCHMARK(BM_SoundInTurn)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// A cue sheet of a megabyte whose cues name one waveform, waveforms of one range, or overlapping
// ones; its peak memory is the process's (run it alone under /usr/bin/time -v).
void BM_LoadSheetNamingOneRange(benchmark::State& state) {
  const auto shape = static_cast<ksn::test::WaveformsShape>(state.range(0));
  const ksn::Bytes sheet = ksn::test::sheet_naming_one_range(1 << 20, shape);
  const ksn::test::TempDir dir{"bench"};
  const std::string path = dir.write("SYSSE1.ACB", sheet);
  std::size_t loaded = 0;
  for (auto _ : state) {
    ksn::SeBank bank;
    if (!bank.load_acb(path)) state.SkipWithError("the bank did not load");
    loaded = bank.samples.size();
  }
  const char* labels[] = {"one position", "positions naming one range", "overlapping ranges"};
  state.SetLabel(labels[state.range(0)]);
  state.counters["file_MB"] = static_cast<double>(sheet.size()) / 1e6;
  state.counters["cues_loaded"] = static_cast<double>(loaded);
}
BENCHMARK(BM_LoadSheetNamingOneRange)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A game folder whose music track 0 is a 5-minute stereo 48 kHz ATRAC9 track in sound/MUSIC.CPK,
// made of superframes that an independent decoder accepts (the oracle streams of the tests).
struct MusicGame {
  ksn::test::TempDir dir{"sound-bench-music"};
  std::shared_ptr<ksn::SoundSystem> sound;
  MusicGame() {
    const std::string riff = ksn::test::long_atrac9_track(300.0);
    ksn::test::CpkFileSpec track;
    track.name = "0.at9";
    track.data = ksn::Bytes(riff.begin(), riff.end());
    dir.write("eboot.bin", ksn::test::sound_executable({0}, {}));
    dir.write("sound/MUSIC.CPK", ksn::test::write_cpk({track}).bytes);
    sound = std::make_shared<ksn::SoundSystem>(dir.text());
  }
};

// The host thread's part of a change to the 5-minute track beside what a change cost the host
// thread before the worker, the whole track read and decoded there, in turn, each the calling
// thread's processor time. The worker's decode is waited for outside the timing, so that every
// change starts from a music player that is not loading. The worker waits at its first lock until
// the host thread's part is timed: on a busy machine it would otherwise start on the host thread's
// core and leave it its caches cold, a cost of the load rather than of the change.
void BM_MusicChangeInTurn(benchmark::State& state) {
  MusicGame game;
  bool whole = true;
  game.sound->track_worker_start_hook = [&] { game.sound->state_mutex.lock(); };
  ksn::bench::InTurn sides;
  sides.add_timed("play_music", [&] {
    const double start = ksn::bench::thread_processor_seconds();
    game.sound->play_music(0);
    const double seconds = ksn::bench::thread_processor_seconds() - start;
    game.sound->state_mutex.unlock();
    game.sound->wait_for_tracks();
    whole = whole && game.sound->music.stream && game.sound->music.stream->samples.size() == 14062u * 1024 * 2;
    return seconds;
  });
  sides.add_on_thread("decode_five_minute_track", [&] {
    const auto stream = game.sound->open_stream(game.sound->music_folder, game.sound->music_archive,
                                                game.sound->music_listing, 0);
    whole = whole && stream;
    benchmark::DoNotOptimize(stream.get());
  });
  sides.run(state);
  if (!whole) state.SkipWithError("the track did not load whole");
}
BENCHMARK(BM_MusicChangeInTurn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

constexpr const char* sound_run = "BM_SoundInTurn/min_time:1.000/manual_time";
constexpr const char* music_run = "BM_MusicChangeInTurn/iterations:9/manual_time";

// The ratio reporter, plus shares of fixed spans of time (a tick, the queue's cushion): budgets,
// not references, each on the processor time of its side.
class TickReporter : public ksn::bench::RatioReporter {
 public:
  using RatioReporter::RatioReporter;
  void Finalize() override {
    RatioReporter::Finalize();
    const std::string mix = std::string(sound_run) + ":mix";
    std::printf("share of the 16.667 ms tick %s, processor time: %s (goal: below 2%%)\n", mix.c_str(),
                percent_of(mix, tick_seconds).c_str());
    for (const std::string& name :
         {std::string(sound_run) + ":first_voice_play", std::string(sound_run) + ":bank_switch",
          std::string(music_run) + ":play_music", std::string(music_run) + ":decode_five_minute_track"}) {
      ksn::bench::print_cushion_share(name, seconds_of(name), "processor time", not_measured(name));
    }
    const std::string play = std::string(music_run) + ":play_music";
    std::printf("share of the 16.667 ms tick %s, the game host thread's processor time per track change: %s",
                play.c_str(), percent_of(play, tick_seconds).c_str());
    if (const double* seconds = seconds_of(play)) std::printf(" (%.3f ms; goal: below 2 ms)", 1000.0 * *seconds);
    std::printf("\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  using ksn::bench::RatioPair;
  const char* mix_block = "processor time against one mix block of everything playing, timed in turn";
  TickReporter reporter(
      {RatioPair::in_turn(sound_run, "mix", "plain_sum",
                          "processor time against the plain sum of the same buffers, timed in turn"),
       RatioPair::in_turn(sound_run, "first_voice_play", "mix", mix_block),
       RatioPair::in_turn(sound_run, "bank_switch", "mix", mix_block),
       RatioPair::in_turn(music_run, "play_music", "decode_five_minute_track",
                          "the host thread's processor time against decoding the whole track on the calling "
                          "thread, as a change did before the music worker, timed in turn")},
      "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
