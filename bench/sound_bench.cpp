// One tick's mix block (735 frames) with everything the game can play at once: music and ambience,
// 24 effects and 76 voices, beside a plain sum of the same buffers without interpolation or loop
// tests. The block's share of the 16.667 ms tick is printed at the end. In the same run: the first
// play of a voice line (index lookup, archive read, HCA decode) and a switch to a bank that is not
// loaded yet (cue sheet read, VAG decode), each as a share of the sample queue's cushion (50 ms at
// first, 150 ms at most), the time the output can run on what is queued while the game host thread
// is busy. And a change to
// a 5-minute ATRAC9 music track: the game host thread's share of play_music (it hands the change to
// the music worker) beside decoding the whole track, which is what the host thread did before.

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

// The ratio reporter, plus the mix block's share of one tick.
class TickReporter : public ksn::bench::RatioReporter {
 public:
  using RatioReporter::RatioReporter;
  void Finalize() override {
    RatioReporter::Finalize();
    // Shares of fixed spans of time (a tick, the queue's cushion): budgets, not references.
    using ksn::bench::ratio_text;
    if (const double* mix = seconds_of("BM_Mix")) {
      std::printf("share of the 16.667 ms tick BM_Mix: %s%% (goal: below 2%%)\n",
                  ratio_text(100.0 * *mix / tick_seconds).c_str());
    }
    for (const char* name : {"BM_FirstVoicePlay", "BM_BankSwitch", "BM_PlayMusicFiveMinutes/iterations:20",
                             "BM_DecodeFiveMinuteTrack/iterations:3"}) {
      if (const double* seconds = seconds_of(name)) ksn::bench::print_cushion_share(name, *seconds);
    }
    if (const double* play = seconds_of("BM_PlayMusicFiveMinutes/iterations:20")) {
      std::printf("share of the 16.667 ms tick BM_PlayMusicFiveMinutes/iterations:20, the game host thread's time per "
                  "track change: %s%% (%.3f ms; goal: below 2 ms)\n",
                  ratio_text(100.0 * *play / tick_seconds).c_str(), 1000.0 * *play);
    }
  }
};

void BM_Mix(benchmark::State& state) {
  Scene scene;
  std::vector<std::int16_t> out(2 * frames);
  for (auto _ : state) {
    for (ksn::VoiceSlot& v : scene.sound->voices) {
      if (v.position > source_length / 2) v.position = 0.0;  // keep every voice playing
    }
    scene.sound->mix(out.data(), frames);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Mix);

// The same sources summed frame by frame at whole steps: the memory traffic without the mixer's
// interpolation, loop tests and locking.
void BM_PlainSum(benchmark::State& state) {
  Scene scene;
  const std::vector<std::int16_t>& music = scene.sound->music.stream->samples;
  const std::vector<std::int16_t>& ambience = scene.sound->ambience.stream->samples;
  std::vector<std::int16_t> out(2 * frames);
  std::size_t at = 0;
  for (auto _ : state) {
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
}
BENCHMARK(BM_PlainSum);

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

void BM_FirstVoicePlay(benchmark::State& state) {
  SoundGame game;
  for (auto _ : state) {
    {
      std::lock_guard lock(game.sound->archive_mutex);
      game.sound->voice_cache.clear();
      game.sound->lip_sync_cache.clear();
    }
    game.sound->play_voice(0, 0, 1, 100);
    if (!game.sound->voices[0].playing) state.SkipWithError("the line did not play");
  }
}
BENCHMARK(BM_FirstVoicePlay);

void BM_BankSwitch(benchmark::State& state) {
  SoundGame game;
  for (auto _ : state) {
    game.sound->select_bank(1);
    if (game.sound->bank_number != 1) state.SkipWithError("the bank did not load");
    std::lock_guard lock(game.sound->state_mutex);
    game.sound->bank_number = -1;
    game.sound->banks.clear();
  }
}
BENCHMARK(BM_BankSwitch);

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

// The host thread's part of a change to the 5-minute track; the worker's decode is waited for
// outside the timing, so that every change starts from a music player that is not loading.
void BM_PlayMusicFiveMinutes(benchmark::State& state) {
  MusicGame game;
  for (auto _ : state) {
    game.sound->play_music(0);
    state.PauseTiming();
    game.sound->wait_for_tracks();
    if (!game.sound->music.stream || game.sound->music.stream->samples.size() != 14062u * 1024 * 2) {
      state.SkipWithError("the track did not load whole");
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlayMusicFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(20);

// What a change cost the host thread before the worker: the whole track read and decoded there.
void BM_DecodeFiveMinuteTrack(benchmark::State& state) {
  MusicGame game;
  for (auto _ : state) {
    const auto stream = game.sound->open_stream(game.sound->music_folder, game.sound->music_archive,
                                                game.sound->music_listing, 0);
    if (!stream) state.SkipWithError("the track did not decode");
    benchmark::DoNotOptimize(stream.get());
  }
}
BENCHMARK(BM_DecodeFiveMinuteTrack)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const char* mix_block = "one mix block of everything playing, timed in this run as BM_Mix";
  TickReporter reporter(
      {{"BM_Mix", "BM_PlainSum", "the plain sum of the same buffers, timed in this run"},
       {"BM_FirstVoicePlay", "BM_Mix", mix_block},
       {"BM_BankSwitch", "BM_Mix", mix_block},
       {"BM_PlayMusicFiveMinutes/iterations:20", "BM_DecodeFiveMinuteTrack/iterations:3",
        "decoding the whole track on the calling thread, as a change did before the music worker, timed in "
        "this run"}},
      "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
