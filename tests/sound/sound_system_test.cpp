// The sound system of a game folder: its tables, effect banks (folders and cue sheets) and their
// selection, effects, voice lookup with its caches, and lip sync.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "sound/sound_system.hpp"
#include "sound_fixture_game.hpp"
#include "support/scoped_env.hpp"

namespace ksn {
namespace {

using test::TempDir;

std::shared_ptr<SoundSystem> make_system(const std::string& root) { return std::make_shared<SoundSystem>(root); }

TEST(SoundSystemSetup, ReadsTheTablesOfEitherBuildAndFindsTheFiles) {
  for (bool second : {false, true}) {
    TempDir dir;
    dir.write("eboot.bin", test::sound_executable({3, 0xFFFFFFFFu, 7}, test::default_line_offsets(), second));
    dir.write("sound/VOICE.IDX", test::voice_index_file({{{2, 5}, {1, 2}}}));
    auto s = make_system(dir.text());
    ASSERT_GE(s->music_table.size(), 3u);
    EXPECT_LE(s->music_table.size(), 145u);
    EXPECT_EQ(s->music_table[0], 3u);
    EXPECT_EQ(s->music_table[2], 7u);
    EXPECT_TRUE(s->offsets_ok);
    EXPECT_EQ(s->voice_line_offsets[1], 500);
    EXPECT_EQ(s->voice_entry(2, 5, 1), 2);
    EXPECT_EQ(s->voice_entry(2, 5, 0), 1);
    EXPECT_EQ(s->voice_entry(2, 6, 1), -1);
    EXPECT_TRUE(s->patch_voice_index.empty());
    EXPECT_EQ(s->bank_number, -1);  // no bank 0
    EXPECT_EQ(s->voice_folder, dir.text() + "/extracted/sound/voice");
    EXPECT_DOUBLE_EQ(s->music.volume, 1.0);
  }
}

TEST(SoundSystemSetup, AnEmptyVoiceFolderVariableIsIgnored) {
  TempDir dir;
  const std::string root = test::write_sound_game(dir);
  dir.write("sound/voice/speaker_00/00001.bin", "x");
  {
    test::ScopedEnv env("KSN_VITA_VOICE_DIR", "");
    EXPECT_EQ(make_system(root)->voice_folder, root + "/sound/voice");
  }
  test::ScopedEnv env("KSN_VITA_VOICE_DIR", "/elsewhere");
  EXPECT_EQ(make_system(root)->voice_folder, "/elsewhere");
}

TEST(SoundSystemSetup, AnExecutableThatCannotServeTheTablesStopsTheStart) {
  TempDir dir;
  EXPECT_THROW(make_system(dir.text()), std::runtime_error);  // no executable
  dir.write("eboot.bin", "\x7F" "ELF not really");
  EXPECT_THROW(make_system(dir.text()), std::runtime_error);
}

TEST(SoundEffects, BanksLoadOnceAndSwapBack) {
  TempDir dir;
  const std::string root = test::write_sound_game(dir);
  dir.write("extracted/sound_wav/se2/cue_005.wav", test::effect_wav(100));
  dir.write("extracted/sound_wav/se2/cue_006.wav", test::pcm16_wav(2, 44100, std::vector<std::int16_t>(200, 5)));
  dir.write("sound/SYSSE5.ACB", test::acb_simple({1, 2}, {test::effect_vag(4), test::effect_vag(2, 22050)}));
  auto s = make_system(root);
  test::ScopedEnv log("KSN_VOICE_LOG", "1");
  testing::internal::CaptureStderr();
  s->select_bank(2);
  s->play_se(5, 100);
  s->select_bank(5);
  s->select_bank(2);
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines.find("se load bank=2 ok (1 samples)"), lines.rfind("se load bank=2"));
  EXPECT_NE(lines.find("se load bank=5 ok (2 samples)"), std::string::npos);
  EXPECT_EQ(s->bank_number, 2);
  ASSERT_EQ(s->bank.ranges.size(), 1u);  // the stereo cue is skipped
  EXPECT_EQ(s->bank.ranges[0].low, 5);
  EXPECT_TRUE(s->banks.contains(5));
  EXPECT_FALSE(s->banks.contains(2));
  EXPECT_TRUE(s->effects.empty());

  s->play_se(5, 100);
  s->select_bank(9);  // fails: bank 2 and its effect stay
  EXPECT_EQ(s->bank_number, 2);
  EXPECT_EQ(s->effects.size(), 1u);
  s->select_bank(2);  // the current bank again stops every effect
  EXPECT_TRUE(s->effects.empty());
}

TEST(SoundEffects, PlayFollowsTheNoteWithGainStepAndTheLimitOf24) {
  TempDir dir;
  const std::string root = test::write_sound_game(dir);
  dir.write("sound/SYSSE0.ACB", test::acb_simple({2, 3}, {test::effect_vag(4), test::effect_vag(2, 22050)}));
  auto s = make_system(root);
  ASSERT_EQ(s->bank_number, 0);
  struct Case {
    std::int32_t note, volume;
    double gain, step;
  };
  for (const Case& c : {Case{2, 100, 0.6, 1.0}, Case{130, 250, 1.5, 1.0}, Case{3, -4, 0.0, 0.5}}) {
    s->effects.clear();
    s->play_se(c.note, c.volume);
    ASSERT_EQ(s->effects.size(), 1u) << c.note;
    EXPECT_DOUBLE_EQ(s->effects[0].gain, c.gain) << c.note;
    EXPECT_DOUBLE_EQ(s->effects[0].step, c.step) << c.note;
  }
  s->effects.clear();
  s->play_se(9, 100);
  EXPECT_TRUE(s->effects.empty());
  for (int i = 0; i < 25; ++i) s->play_se(2, i);
  ASSERT_EQ(s->effects.size(), 24u);
  EXPECT_DOUBLE_EQ(s->effects.front().gain, 1 * 0.006);  // the first (volume 0) was dropped
  EXPECT_DOUBLE_EQ(s->effects.back().gain, 24 * 0.006);
}

TEST(CueSheet, LoadsFirstWaveformsThroughSynthsAndSkipsBadCues) {
  TempDir dir;
  const Bytes a = test::effect_vag(3), b = test::effect_vag(5), c = test::effect_vag(7);
  // Cue 10: synth 0 -> synth 2 (waveform 2) before waveform 0; cue 200 out of range; cue 11 refers
  // to a waveform past the archive; cue 12 to synth 3, a cycle of synths 3 and 4 around waveform 1.
  const std::vector<std::vector<test::AcbItem>> synths = {
      {{2, 2}, {1, 0}}, {{1, 9}}, {{1, 2}}, {{2, 4}, {2, 3}, {1, 1}}, {{2, 3}, {2, 4}}};
  const Bytes sheet = test::acb_sheet({{10, 2, 0}, {200, 2, 1}, {11, 2, 1}, {12, 2, 3}, {13, 1, 0}, {14, 2, -1}}, synths,
                                      test::afs2_archive({a, b, c}, {0, 32, 0}));
  SeBank bank;
  ASSERT_TRUE(bank.load_acb(dir.write("x.acb", sheet)));
  ASSERT_EQ(bank.samples.size(), 2u);
  EXPECT_EQ(bank.ranges[0].low, 10);
  EXPECT_EQ(bank.samples[0].samples->size(), 7u * 28);
  EXPECT_EQ(bank.ranges[1].low, 12);
  EXPECT_EQ(bank.samples[1].samples->size(), 5u * 28);  // found 32 bytes into its entry
  EXPECT_EQ(bank.cue_volumes, (std::vector<std::int32_t>{127, 127}));

  for (const Bytes& bad : {Bytes("@UTF"), test::acb_sheet({{1, 2, 0}}, {{{1, 0}}}, "AFS"),
                           test::acb_simple({200}, {a}), test::acb_simple({1}, {"no header here"})}) {
    EXPECT_FALSE(bank.load_acb(dir.write("bad.acb", bad)));
    EXPECT_TRUE(bank.samples.empty());
  }
  EXPECT_FALSE(bank.load_acb(dir.file("missing.acb")));
}

TEST(CueSheet, DeeplyNestedAndCrossLinkedSynthsStayBounded) {
  // Eight items per synth, each naming the next row: a walk that revisits rows would take 8^8 steps.
  std::vector<std::vector<test::AcbItem>> synths;
  for (std::uint16_t r = 0; r < 12; ++r) synths.push_back(std::vector<test::AcbItem>(8, {2, static_cast<std::uint16_t>(r + 1)}));
  synths.push_back({{1, 0}});
  SeBank bank;
  TempDir dir;
  EXPECT_FALSE(bank.load_acb(dir.write("deep.acb", test::acb_sheet({{1, 2, 0}}, synths, test::afs2_archive({test::effect_vag(2)})))));
  EXPECT_TRUE(bank.load_acb(dir.write("near.acb", test::acb_sheet({{1, 2, 4}}, synths, test::afs2_archive({test::effect_vag(2)})))));
}

TEST(CueSheet, CuesOfOneWaveformShareItsSamples) {
  std::vector<test::AcbCue> cues;
  for (std::int64_t id = 0; id < 100; ++id) cues.push_back({id, 2, 0});
  SeBank bank;
  TempDir dir;
  ASSERT_TRUE(bank.load_acb(dir.write("shared.acb", test::acb_sheet(cues, {{{1, 0}}}, test::afs2_archive({test::effect_vag(40)})))));
  ASSERT_EQ(bank.samples.size(), 100u);
  for (const SeSample& sample : bank.samples) EXPECT_EQ(sample.samples, bank.samples.front().samples);
  EXPECT_EQ(bank.samples.front().samples->size(), 40u * 28);
}

// Before the bound, entries whose offsets overlap decoded the same waveform once for each entry:
// here 64 entries that all begin at one waveform of 300 frames and end a byte apart after it.
TEST(CueSheet, WhatASheetDecodesIsBoundedByItsSize) {
  const Bytes vag = test::effect_vag(300);
  constexpr std::size_t n = 128;
  std::vector<Bytes> entries(n);
  entries[0] = vag;
  Bytes awb = test::afs2_archive(entries) + Bytes(64, '\0');
  const std::size_t table = 16 + 2 * n;
  auto put32 = [&](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) awb[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::uint64_t start = 0;
  for (int i = 3; i >= 0; --i) start = (start << 8) | static_cast<std::uint8_t>(awb[table + static_cast<std::size_t>(i)]);
  // Entry 2k runs from the waveform's start to k bytes past its end; entry 2k + 1 ends before it
  // begins and is never read.
  for (std::size_t w = 0; w <= n; ++w) put32(table + 4 * w, w % 2 == 0 ? start : start + vag.size() + w / 2);
  std::vector<test::AcbCue> cues;
  std::vector<std::vector<test::AcbItem>> synths;
  for (std::uint16_t k = 0; k < 64; ++k) {
    cues.push_back({k, 2, k});
    synths.push_back({{1, static_cast<std::uint16_t>(2 * k)}});
  }
  const Bytes sheet = test::acb_sheet(cues, synths, awb);
  SeBank bank;
  TempDir dir;
  ASSERT_TRUE(bank.load_acb(dir.write("overlap.acb", sheet)));
  std::size_t decoded = 0;
  for (const SeSample& sample : bank.samples) {
    EXPECT_EQ(sample.samples->size(), 300u * 28);
    decoded += sample.samples->size();
  }
  EXPECT_LE(decoded, 2 * sheet.size());
  EXPECT_LT(bank.samples.size(), 64u);
}

struct VoiceGame {
  TempDir dir;
  std::string root;
  std::shared_ptr<SoundSystem> sound;
  Bytes mouth;

  explicit VoiceGame(std::size_t mouth_bytes = 60) {
    root = test::write_sound_game(dir);
    for (std::size_t i = 0; i < mouth_bytes; ++i) mouth += static_cast<char>(i % 4 == 0 ? 0xF2 : i % 4);
    // Speaker 3 line 5 and speaker 15 line 507: entries 0 (lip sync) and 1 (audio).
    dir.write("sound/VOICE.IDX", test::voice_index_file({{{3, 5}, {0, 1}}, {{15, 507}, {0, 1}}, {{15, 500}, {2, 3}}}));
    std::vector<std::vector<Bytes>> speakers(16);
    speakers[3] = {mouth, test::voice_hca()};
    speakers[15] = {mouth, test::voice_hca(), Bytes(30, '\1'), test::voice_hca(2, 2)};
    dir.write("sound/VOICE.CPK", test::voice_archive(speakers));
    sound = std::make_shared<SoundSystem>(root);
  }
};

TEST(Voices, DevicesMapToSpeakersAndLines) {
  VoiceGame g;
  struct Case {
    std::int32_t device, number;
    bool found;
    std::int32_t speaker, line;
  };
  for (const Case& c : {Case{3, 5, true, 3, 5}, Case{16, 7, true, 15, 507}, Case{16, 200, true, 15, 500},
                        Case{36, 0, true, 15, 380 + 120 * 21}, Case{37, 1, false, 0, 0}, Case{900, 1, false, 0, 0},
                        Case{-1, 1, false, 0, 0}, Case{3, -1, false, 0, 0}}) {
    const VoiceLine line = g.sound->map_voice_device(c.device, c.number);
    EXPECT_EQ(line.found, c.found) << c.device << " " << c.number;
    if (c.found) {
      EXPECT_EQ(line.speaker, c.speaker) << c.device;
      EXPECT_EQ(line.line, c.line) << c.device;
    }
  }
  g.sound->offsets_ok = false;
  EXPECT_FALSE(g.sound->map_voice_device(16, 7).found);
}

TEST(Voices, PlayDecodesOnceCachesAndStopsBadLines) {
  VoiceGame g;
  SoundSystem& s = *g.sound;
  s.play_voice(16, 0, 7, 150);
  const VoiceSlot& slot = s.voices[16];
  ASSERT_TRUE(slot.playing);
  EXPECT_EQ(slot.samples->size(), 3u * 1024);
  EXPECT_DOUBLE_EQ(slot.volume, 1.0);
  EXPECT_DOUBLE_EQ(slot.step, 48000.0 / 44100.0);
  ASSERT_TRUE(slot.mouth);
  EXPECT_EQ(*slot.mouth, g.mouth);
  EXPECT_EQ(s.voice_samples(15, 507), slot.samples);  // from the cache, the same buffer

  s.play_voice(16, 1, 7, 50);  // channel 1 has no mouth bytes
  EXPECT_TRUE(s.voices[16 + 38].playing);
  EXPECT_FALSE(s.voices[16 + 38].mouth);
  s.stop_voice(16, 1);
  EXPECT_TRUE(s.voices[16].playing);

  for (std::int32_t number : {200 /* stereo line */, 10000}) {
    s.play_voice(16, 0, 7, 100);
    s.play_voice(number == 200 ? 16 : 3, 0, number, 100);
    EXPECT_FALSE(s.voices[number == 200 ? 16 : 3].playing) << number;
  }
  s.play_voice(37, 0, 1, 100);
  EXPECT_FALSE(s.voices[37].playing);
}

TEST(Voices, LipSyncFollowsThePositionAndEnds) {
  VoiceGame g;
  SoundSystem& s = *g.sound;
  s.play_voice(3, 0, 5, 100);
  VoiceSlot& slot = s.voices[3];
  struct Case {
    double position;
    std::int32_t mouth;
  };
  for (const Case& c : {Case{0, 2}, Case{799, 2}, Case{800, 1}, Case{47999, 3}, Case{48000, -1}}) {
    slot.position = c.position;
    EXPECT_EQ(s.lip_sync(3), c.mouth) << c.position;
  }
  slot.position = 0;
  slot.paused = true;
  EXPECT_EQ(s.lip_sync(3), 2);
  slot.playing = false;  // the line ended
  EXPECT_EQ(s.lip_sync(3), -1);
  EXPECT_EQ(s.lip_sync(-1), -1);
}

TEST(Voices, PrefetchesShareOneDecodeAndAreBounded) {
  VoiceGame g;
  SoundSystem& s = *g.sound;
  // With as many prefetches running as allowed, another is refused and starts no thread. (How many
  // of a burst start depends on how fast the earlier ones end, so the bound is set up here.)
  s.prefetches = SoundSystem::max_prefetches;
  EXPECT_FALSE(s.prefetch_voice(3, 5));
  EXPECT_EQ(s.prefetches.load(), SoundSystem::max_prefetches);
  s.prefetches = 0;
  int started = 0;
  for (int i = 0; i < 10; ++i) started += s.prefetch_voice(3, 5) ? 1 : 0;
  EXPECT_GE(started, 1);
  const SampleBuffer played = s.voice_samples(3, 5);
  ASSERT_TRUE(played);
  while (s.prefetches.load() > 0) std::this_thread::yield();
  std::lock_guard lock(s.archive_mutex);
  ASSERT_EQ(s.voice_cache.size(), 1u);
  EXPECT_EQ(s.voice_cache[0].samples, played);
  EXPECT_TRUE(s.voice_decodes.empty());
}

TEST(Voices, TheCacheKeeps32Lines) {
  TempDir dir;
  const std::string root = test::write_sound_game(dir);
  test::VoiceLines lines;
  std::vector<std::vector<Bytes>> speakers(1);
  const Bytes line = test::voice_hca(1);
  for (int n = 0; n < 33; ++n) {
    lines[{0, n}] = {0xFFFE, static_cast<std::uint16_t>(n)};
    speakers[0].push_back(line);
  }
  dir.write("sound/VOICE.IDX", test::voice_index_file(lines));
  dir.write("sound/VOICE.CPK", test::voice_archive(speakers));
  auto s = make_system(root);
  const SampleBuffer first = s->voice_samples(0, 0);
  ASSERT_TRUE(first);
  for (int n = 1; n < 33; ++n) ASSERT_TRUE(s->voice_samples(0, n));
  EXPECT_EQ(s->voice_cache.size(), 32u);
  EXPECT_NE(s->voice_samples(0, 0), first);  // evicted, read and decoded again
}

TEST(SoundSystemSetup, PreloadFillsBanksAndListings) {
  TempDir dir;
  const std::string root = test::write_sound_game(dir);
  dir.write("sound/SYSSE1.ACB", test::acb_simple({1}, {test::effect_vag(2)}));
  dir.write("sound/SYSSE3.ACB", test::acb_simple({1}, {test::effect_vag(2)}));
  std::vector<std::vector<Bytes>> speakers(16, std::vector<Bytes>{Bytes("m")});
  dir.write("sound/VOICE.CPK", test::voice_archive(speakers));
  auto s = make_system(root);
  s->preload();
  EXPECT_TRUE(s->banks.contains(1));
  EXPECT_TRUE(s->banks.contains(3));
  EXPECT_FALSE(s->banks.contains(0));
  EXPECT_EQ(s->voice_listing.size(), 16u);
  EXPECT_EQ(s->speaker_listings.size(), 16u);
  EXPECT_TRUE(s->patch_voice_listing.empty());
  s->select_bank(1);
  EXPECT_EQ(s->bank_number, 1);
}

// The detached preload holds the system: dropping the last other owner at once frees nothing under it.
TEST(SoundSystemSetup, ThePreloadThreadKeepsTheSystemAlive) {
  TempDir dir;
  const std::string root = test::write_sound_game(dir);
  dir.write("sound/SYSSE2.ACB", test::acb_simple({1}, {test::effect_vag(400)}));
  std::weak_ptr<SoundSystem> alive;
  {
    auto s = make_system(root);
    alive = s;
    s->start_preload();
  }
  while (!alive.expired()) std::this_thread::yield();
}

}  // namespace
}  // namespace ksn
