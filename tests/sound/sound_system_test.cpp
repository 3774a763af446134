// The sound system of a game folder: its tables, effect banks (folders and cue sheets) and their
// selection, effects, voice lookup with its caches, and lip sync.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "data/folders.hpp"
#include "sound/sound_system.hpp"
#include "sound/vag.hpp"
#include "sound_fixture_game.hpp"
#include "support/atrac9_writer.hpp"
#include "support/costly_ranges.hpp"
#include "support/cpk_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/utf_writer.hpp"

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

// Before the fix, a sheet whose waveform offsets made many overlapping entries searched each one
// for its header before any bound was asked: 865 KB took 39 s. Entries that several cues name
// alike are read once and shared; an entry that would make the entries read span more than the
// archive is skipped with its cue, unsearched.
TEST(CueSheet, AMegabyteOfCuesNamingOneRangeOrOverlappingOnesReadsEachByteOnce) {
  const struct {
    const char* what;
    test::WaveformsShape shape;
    bool shared;  // every cue loads, all playing one waveform; else only the first cue loads
  } cases[] = {
      {"one position", test::WaveformsShape::one_position, true},
      {"positions naming one range", test::WaveformsShape::positions_alike, true},
      {"overlapping ranges", test::WaveformsShape::overlapping, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes sheet = test::sheet_naming_one_range(1 << 20, c.shape);
    ASSERT_GT(sheet.size(), 900'000u);
    ASSERT_LT(sheet.size(), 1'200'000u);
    SeBank bank;
    TempDir dir;
    ASSERT_TRUE(bank.load_acb(dir.write("costly.acb", sheet)));
    ASSERT_EQ(bank.samples.size(), c.shared ? test::sheet_cues(1 << 20, c.shape) : 1u);
    for (const SeSample& sample : bank.samples) EXPECT_EQ(sample.samples, bank.samples.front().samples);
    EXPECT_EQ(bank.samples.front().samples->size(), 64u * 28);
  }
}

// The cue sheet's waveform header says which decoder reads it: version 0x20001 is HEVAG, any other
// the standard VAG filters. Frames whose predictor only HEVAG knows tell the two apart.
TEST(CueSheet, TheWaveformVersionChoosesHevag) {
  const std::vector<test::VagFrame> frames(6, test::VagFrame::filled(10, 5, 0, 9));
  const Bytes hevag = test::vag_file(44100, frames, true);
  const Bytes standard = test::vag_file(44100, frames, false);
  SeBank bank;
  TempDir dir;
  ASSERT_TRUE(bank.load_acb(dir.write("v.acb", test::acb_simple({1, 2}, {hevag, standard}))));
  ASSERT_EQ(bank.samples.size(), 2u);
  const auto decoded = [](const Bytes& file, bool as_hevag) { return decode_vag(file, 48, as_hevag).samples; };
  ASSERT_NE(decoded(hevag, true), decoded(hevag, false));
  ASSERT_NE(decoded(standard, true), decoded(standard, false));
  EXPECT_EQ(*bank.samples[0].samples, decoded(hevag, true));
  EXPECT_EQ(*bank.samples[1].samples, decoded(standard, false));
}

// Two cues of one number both load, and the note plays the earlier.
TEST(CueSheet, ADuplicateCueIdPlaysTheFirst) {
  TempDir dir;
  const std::string root = test::write_sound_game(dir);
  dir.write("sound/SYSSE0.ACB", test::acb_simple({4, 4, 5}, {test::effect_vag(3), test::effect_vag(9), test::effect_vag(2)}));
  auto s = make_system(root);
  ASSERT_EQ(s->bank.ranges.size(), 3u);
  EXPECT_EQ(s->bank.ranges[0].low, 4);
  EXPECT_EQ(s->bank.ranges[1].low, 4);
  s->play_se(4, 100);
  ASSERT_EQ(s->effects.size(), 1u);
  EXPECT_EQ(s->effects[0].samples, s->bank.samples[0].samples);
  EXPECT_EQ(s->effects[0].samples->size(), 3u * 28);
}

// The walk stops at a cue's first waveform and keeps what each synth row gave for the later cues:
// before, every cue walked its synths afresh and on past the first waveform, so a sheet of many
// cues over one deep, wide tree of synths cost cues x rows x items.
TEST(CueSheet, TheSynthWalkReadsEachItemOncePerDepth) {
  auto items = [](std::vector<test::AcbItem> list) {
    Bytes b;
    for (const auto& [type, index] : list) {
      for (std::uint16_t v : {type, index}) {
        b += static_cast<char>(v >> 8);
        b += static_cast<char>(v & 0xFF);
      }
    }
    return b;
  };
  auto table = [&](const std::vector<std::vector<test::AcbItem>>& rows) {
    test::UtfWriter w;
    w.per_row("ReferenceItems", test::utf_type::data);
    for (const auto& r : rows) w.row({test::data_cell(items(r))});
    return parse_utf_table(w.build());
  };
  // Rows 0 to 7 each name the next row eight times, then a waveform; row 8 names nothing.
  std::vector<std::vector<test::AcbItem>> wide;
  for (std::uint16_t r = 0; r < 8; ++r) {
    std::vector<test::AcbItem> row(8, {2, static_cast<std::uint16_t>(r + 1)});
    row.push_back({1, static_cast<std::uint16_t>(100 + r)});
    wide.push_back(row);
  }
  wide.push_back({{3, 0}});
  const UtfTable synths = table(wide);
  SynthWalk walk(synths);
  for (int cue = 0; cue < 500; ++cue) EXPECT_EQ(walk.first_waveform(0), std::optional<std::uint32_t>(107));
  EXPECT_LE(walk.items_read(), 9u * 9u * 9u);  // rows x items x depths, whatever the number of cues

  const UtfTable early = table({{{1, 5}, {2, 1}, {1, 6}}, {{1, 7}}});
  SynthWalk stop(early);
  EXPECT_EQ(stop.first_waveform(0), std::optional<std::uint32_t>(5));
  EXPECT_EQ(stop.items_read(), 1u);
  EXPECT_EQ(stop.first_waveform(-1), std::nullopt);
  EXPECT_EQ(stop.first_waveform(2), std::nullopt);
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

// An archive read that holds the music's first read until the test lets it go.
struct HeldMusicRead {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, released = false;

  void hold() {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  void wait_held() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// Before the fix the music worker read a whole track under archive_mutex, and a voice that started
// meanwhile waited for it (a frame or more when the track's pages were not cached). Now only the
// entry's place is looked up under the lock: while the music's read is held, the lock is free, a
// voice line is read, decoded and queued, and a newer track change ends the held track's decode at
// its first block.
TEST(Voices, AVoiceStartsWhileTheMusicsReadIsHeld) {
  VoiceGame g;
  SoundSystem& s = *g.sound;
  std::vector<test::CpkFileSpec> tracks(8);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    tracks[i].name = std::to_string(i) + ".at9";
    const std::string riff = test::atrac9_wav(test::atrac9_stream({7, 2, 640, 2, 3, false, static_cast<std::uint32_t>(i)}));
    tracks[i].data = Bytes(riff.begin(), riff.end());
  }
  g.dir.write("sound/MUSIC.CPK", test::write_cpk(tracks).bytes);
  s.music_archive = g.root + "/sound/MUSIC.CPK";
  HeldMusicRead gate;
  std::atomic<int> music_reads{0};
  s.entry_reader = [&](const std::string& archive, const CpkEntry& entry, Bytes& out) {
    if (archive == s.music_archive && music_reads.fetch_add(1) == 0) gate.hold();
    return read_archive_entry(archive, entry, out);
  };
  test::ScopedEnv log("KSN_VOICE_LOG", "1");
  testing::internal::CaptureStderr();
  s.play_music(0);  // file 3
  gate.wait_held();
  const bool lock_free = s.archive_mutex.try_lock();
  if (lock_free) s.archive_mutex.unlock();
  if (lock_free) {
    s.play_voice(3, 0, 5, 100);
    s.play_music(2);  // file 7, asked for while file 3 is still being read
  }
  gate.release();
  s.wait_for_tracks();
  const std::string text = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lock_free);
  EXPECT_TRUE(s.voices[3].playing);
  ASSERT_TRUE(s.voices[3].samples);
  EXPECT_EQ(s.voices[3].samples->size(), 3u * 1024);
  EXPECT_TRUE(s.voices[3].mouth);
  EXPECT_NE(text.find("music play track=0 file=3 dropped ("), std::string::npos) << text;
  EXPECT_NE(text.find("music play track=2 file=7 ok ("), std::string::npos) << text;
  ASSERT_TRUE(s.music.stream);
  EXPECT_EQ(s.music.stream->samples.size(), 3u * 1024 * 2);
  EXPECT_EQ(music_reads.load(), 2);
}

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
  EXPECT_EQ(s.voice_line_decodes.load(), 1u);  // however the prefetches and the play met
  EXPECT_EQ(s.voice_samples(3, 5), played);
  EXPECT_EQ(s.voice_line_decodes.load(), 1u);
  std::lock_guard lock(s.archive_mutex);
  ASSERT_EQ(s.voice_cache.size(), 1u);
  EXPECT_EQ(s.voice_cache[0].samples, played);
  EXPECT_TRUE(s.voice_decodes.empty());
}

// Before the fix a decode whose cache insertion threw left its entry in voice_decodes with a promise
// that was never kept: every later request waited on it, got nothing, and the line stayed silent.
TEST(Voices, ADecodeThatCannotBeCachedStillPlaysAndIsNotLeftBehind) {
  VoiceGame g;
  SoundSystem& s = *g.sound;
  int throws = 1;
  s.cache_insert_hook = [&] {
    if (throws-- > 0) throw std::bad_alloc();
  };
  const SampleBuffer first = s.voice_samples(3, 5);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 3u * 1024);
  {
    std::lock_guard lock(s.archive_mutex);
    EXPECT_TRUE(s.voice_decodes.empty());
    EXPECT_TRUE(s.voice_cache.empty());
  }
  s.play_voice(3, 0, 5, 100);  // decoded again, and cached this time
  EXPECT_TRUE(s.voices[3].playing);
  EXPECT_EQ(s.voice_line_decodes.load(), 2u);
  EXPECT_EQ(s.voice_samples(3, 5), s.voices[3].samples);
}

// Lines of sound/VOICE_P.IDX come from sound/VOICE_P.CPK, even when the extracted voice folder holds
// a file of the same entry number; the other lines come from the folder, then the main archive.
TEST(Voices, ThePatchArchiveComesFirstThenTheVoiceFolder) {
  TempDir dir;
  const std::string root = test::write_sound_game(dir);
  dir.write("sound/VOICE.IDX", test::voice_index_file({{{3, 5}, {0, 1}}, {{3, 6}, {2, 3}}}));
  dir.write("sound/VOICE_P.IDX", test::voice_index_file({{{3, 5}, {0, 1}}}));
  std::vector<std::vector<Bytes>> main(4), patch(4);
  main[3] = {Bytes(10, '\1'), test::voice_hca(3), Bytes(20, '\2'), test::voice_hca(3)};
  patch[3] = {Bytes(30, '\3'), test::voice_hca(2)};
  dir.write("sound/VOICE.CPK", test::voice_archive(main));
  dir.write("sound/VOICE_P.CPK", test::voice_archive(patch));
  dir.write("sound/voice/speaker_03/00001.bin", test::voice_hca(4));  // entry 1 in the folder as well
  dir.write("sound/voice/speaker_03/00003.bin", test::voice_hca(5));
  dir.write("sound/voice/speaker_03/00002.bin", Bytes(40, '\4'));
  auto s = make_system(root);
  ASSERT_EQ(s->voice_folder, root + "/sound/voice");
  struct Case {
    std::int32_t line;
    std::size_t samples, mouth_bytes;
  };
  for (const Case& c : {Case{5, 2 * 1024, 30}, Case{6, 5 * 1024, 40}}) {
    s->play_voice(3, 0, c.line, 100);
    ASSERT_TRUE(s->voices[3].playing) << c.line;
    EXPECT_EQ(s->voices[3].samples->size(), c.samples) << c.line;
    ASSERT_TRUE(s->voices[3].mouth) << c.line;
    EXPECT_EQ(s->voices[3].mouth->size(), c.mouth_bytes) << c.line;
  }
  // Without the patch archive its table is not used: line 5 comes from the folder.
  std::filesystem::remove(dir.path() / "sound/VOICE_P.CPK");
  auto plain = make_system(root);
  plain->play_voice(3, 0, 5, 100);
  ASSERT_TRUE(plain->voices[3].playing);
  EXPECT_EQ(plain->voices[3].samples->size(), 4u * 1024);
}

// One test of a voice folder for the sound system and the launcher: a speaker folder that cannot
// be read is passed over instead of hiding the others, and the extension is compared exactly.
TEST(Voices, TheVoiceFolderTestPassesOverWhatCannotBeRead) {
  TempDir dir;
  const std::string root = dir.text();
  dir.write("sound/voice/speaker_00/00001.bin", "x");
  dir.write("extracted/sound/voice/speaker_00/00001.BIN", "x");
  dir.write("extracted/sound/voice/speaker_01/deeper/00001.bin", "x");
  bool linked = true;
  try {
    for (int i = 0; i < 8; ++i) {
      const auto loop = dir.path() / "sound/voice" / ("loop_" + std::to_string(i));
      std::filesystem::create_directory_symlink(loop, loop);  // a link to itself cannot be followed
    }
  } catch (const std::filesystem::filesystem_error&) {
    linked = false;  // no links on this system
  }
  EXPECT_TRUE(folder_has_bin_subfolder(root + "/sound/voice")) << linked;
  EXPECT_FALSE(folder_has_bin_subfolder(root + "/extracted/sound/voice"));
  EXPECT_FALSE(folder_has_bin_subfolder(root + "/missing"));
  EXPECT_FALSE(folder_has_bin_subfolder(root + "/sound/voice/speaker_00/00001.bin"));
  EXPECT_EQ(find_voice_folder(root), root + "/sound/voice");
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

// A bank 0 that could not be loaded when the system was built is loaded by the preload, and the
// next selection takes it from there.
TEST(SoundSystemSetup, ThePreloadLoadsABank0ThatWasMissing) {
  TempDir dir;
  const std::string root = test::write_sound_game(dir);
  auto s = make_system(root);
  ASSERT_EQ(s->bank_number, -1);
  dir.write("sound/SYSSE0.ACB", test::acb_simple({7}, {test::effect_vag(2)}));
  s->preload();
  ASSERT_TRUE(s->banks.contains(0));
  s->select_bank(0);
  EXPECT_EQ(s->bank_number, 0);
  EXPECT_FALSE(s->banks.contains(0));
  ASSERT_EQ(s->bank.ranges.size(), 1u);
  EXPECT_EQ(s->bank.ranges[0].low, 7);
}

// A system that notes, as it is destroyed, whether its preload thread was still running.
struct WatchedSystem : SoundSystem {
  struct Record {
    std::atomic<bool> destroyed{false};
    std::atomic<bool> preload_was_running{false};
  };
  std::shared_ptr<Record> record;
  WatchedSystem(const std::string& root, std::shared_ptr<Record> r) : SoundSystem(root), record(std::move(r)) {}
  ~WatchedSystem() {
    record->preload_was_running = preloads_running.load() > 0;
    record->destroyed = true;
  }
};

// The detached preload holds the system: the last other owner lets go while the preload is held at
// its start, and the system lives on until the preload is done.
TEST(SoundSystemSetup, ThePreloadThreadKeepsTheSystemAlive) {
  TempDir dir;
  const std::string root = test::write_sound_game(dir);
  dir.write("sound/SYSSE2.ACB", test::acb_simple({1}, {test::effect_vag(40)}));
  auto record = std::make_shared<WatchedSystem::Record>();
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false;
  };
  auto gate = std::make_shared<Gate>();
  {
    auto s = std::make_shared<WatchedSystem>(root, record);
    s->preload_start_hook = [gate] {
      std::unique_lock lock(gate->mutex);
      gate->entered = true;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->open; });
    };
    s->start_preload();
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->entered; });
  }
  EXPECT_FALSE(record->destroyed.load());
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  }
  while (!record->destroyed.load()) std::this_thread::yield();
  EXPECT_FALSE(record->preload_was_running.load());
}

}  // namespace
}  // namespace ksn
