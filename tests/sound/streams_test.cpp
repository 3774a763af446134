// Opening tracks for the players: extracted WAV files first, then the archive's entries.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "sound/sound.hpp"
#include "support/atrac9_writer.hpp"
#include "support/cpk_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_writer.hpp"

namespace ksn {
namespace {

struct Folder {
  test::TempDir dir{"sound"};
  SoundSystem sound;
  Folder() {
    sound.root = dir.text();
    sound.music_folder = sound.root + "/extracted/sound_wav/music";
    sound.ambience_folder = sound.root + "/extracted/sound_wav/ambience";
    sound.music_archive = sound.root + "/sound/MUSIC.CPK";
    sound.ambience_archive = sound.root + "/sound/SOUND.CPK";
    sound.music_table = {5, 0xFFFFFFFFu, 2};
  }
};

TEST(Streams, PlayMusicFindsTheExtractedTrack) {
  Folder f;
  f.dir.write("extracted/sound_wav/music/00005.wav", test::pcm16_wav(2, 48000, {1, 2, 3, 4}));
  f.sound.music.paused = true;
  f.sound.music.volume = 0.25;
  test::ScopedEnv log("KSN_VOICE_LOG", "1");
  testing::internal::CaptureStderr();
  f.sound.play_music(0);
  f.sound.wait_for_tracks();
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text.rfind("music play track=0 file=5 ok (", 0), 0u) << text;
  EXPECT_NE(text.find("music ready, paused=0\n"), std::string::npos) << text;
  ASSERT_TRUE(f.sound.music.stream);
  EXPECT_EQ(f.sound.music.stream->sample_rate, 48000);
  EXPECT_FALSE(f.sound.music.paused);
  EXPECT_FALSE(f.sound.music.primed);
  EXPECT_EQ(f.sound.music.volume, 0.25);

  testing::internal::CaptureStderr();
  f.sound.play_music(2);  // neither a file nor an archive
  f.sound.wait_for_tracks();
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("music play track=2 file=2 missing (", 0), 0u);
  EXPECT_FALSE(f.sound.music.stream);
}

TEST(Streams, InvalidMusicIndexSilencesWithoutALine) {
  Folder f;
  f.dir.write("extracted/sound_wav/music/00005.wav", test::pcm16_wav(1, 44100, {1, 2}));
  test::ScopedEnv log("KSN_VOICE_LOG", "1");
  for (std::int32_t index : {-1, 1, 3}) {
    f.sound.play_music(0);
    f.sound.wait_for_tracks();
    ASSERT_TRUE(f.sound.music.stream);
    testing::internal::CaptureStderr();
    f.sound.play_music(index);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << index;
    EXPECT_FALSE(f.sound.music.stream) << index;
  }
}

TEST(Streams, AmbienceNumbersCountFromOne) {
  Folder f;
  f.dir.write("extracted/sound_wav/ambience/00000.wav", test::pcm16_wav(1, 44100, {7, 8, 9}));
  f.sound.play_ambience(1);
  f.sound.wait_for_tracks();
  ASSERT_TRUE(f.sound.ambience.stream);
  EXPECT_EQ(f.sound.ambience.stream->samples, (std::vector<std::int16_t>{7, 8, 9}));
  f.sound.play_ambience(0);
  EXPECT_FALSE(f.sound.ambience.stream);
  f.sound.play_ambience(1);
  f.sound.wait_for_tracks();
  f.sound.play_ambience(2);
  f.sound.wait_for_tracks();
  EXPECT_FALSE(f.sound.ambience.stream);
}

// An archive entry is read and handed to the ATRAC9 reader. Before the fix an entry whose stored size ran past the file was allocated at that size.
TEST(Streams, ArchiveEntriesAreCheckedAgainstTheFile) {
  Folder f;
  test::CpkFileSpec plain;
  plain.name = "0.at9";
  plain.data = Bytes(100, 'x');
  test::CpkFileSpec huge;
  huge.name = "1.at9";
  huge.data = Bytes(100, 'y');
  huge.file_size = std::int64_t{1} << 40;
  test::CpkOptions options;
  options.wide_sizes = true;
  f.dir.write("sound/SOUND.CPK", test::write_cpk({plain, huge}, options).bytes);
  std::vector<CpkEntry> listing;
  EXPECT_FALSE(f.sound.open_stream(f.sound.ambience_folder, f.sound.ambience_archive, listing, 0));
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[1].stored_size, std::int64_t{1} << 40);
  EXPECT_FALSE(f.sound.open_stream(f.sound.ambience_folder, f.sound.ambience_archive, listing, 1));
  EXPECT_FALSE(f.sound.open_stream(f.sound.ambience_folder, f.sound.ambience_archive, listing, 2));
  EXPECT_FALSE(f.sound.open_stream(f.sound.ambience_folder, f.sound.ambience_archive, listing, -1));

  // A damaged archive leaves the listing empty, to be tried again.
  f.dir.write("sound/MUSIC.CPK", "not an archive");
  std::vector<CpkEntry> music;
  EXPECT_FALSE(f.sound.open_stream(f.sound.music_folder, f.sound.music_archive, music, 0));
  EXPECT_TRUE(music.empty());
}

// A track from the archive plays through the ATRAC9 reader, with the loop of its "smpl" chunk and
// the codec's start-up delay kept at the front.
TEST(Streams, ArchiveTracksAreDecodedWithTheirLoop) {
  Folder f;
  const test::Atrac9StreamOptions options{7, 2, 640, 2, 3, false, 21};
  test::Atrac9WavOptions wav;
  wav.loop = test::Atrac9Loop{256, 2048};
  test::CpkFileSpec track;
  track.name = "0.at9";
  const std::string riff = test::atrac9_wav(test::atrac9_stream(options), wav);
  track.data = Bytes(riff.begin(), riff.end());
  f.dir.write("sound/SOUND.CPK", test::write_cpk({track}).bytes);
  std::vector<CpkEntry> listing;
  const auto stream = f.sound.open_stream(f.sound.ambience_folder, f.sound.ambience_archive, listing, 0);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->channels, 2);
  EXPECT_EQ(stream->sample_rate, 48000);
  EXPECT_EQ(stream->frames, 3u * 1024);
  EXPECT_EQ(stream->samples.size(), 3u * 1024 * 2);
  EXPECT_TRUE(stream->loop);
  EXPECT_EQ(stream->loop_start, 256u);
  EXPECT_EQ(stream->loop_end, 2048u);
  EXPECT_EQ(stream->position, 0u);
  EXPECT_FALSE(stream->ended);
}

// A decode asked to stop ends at the block where it is asked: a track change does not wait for the
// rest of a track that is no longer wanted.
TEST(Streams, AnArchiveDecodeEndsAtTheBlockWhereItIsToldToStop) {
  Folder f;
  test::CpkFileSpec track;
  track.name = "0.at9";
  const std::string riff = test::atrac9_wav(test::atrac9_stream({7, 2, 640, 2, 3, false, 21}));
  track.data = Bytes(riff.begin(), riff.end());
  f.dir.write("sound/SOUND.CPK", test::write_cpk({track}).bytes);
  struct Case {
    int stop_at;  // the question (counted from 1) that is answered true; 0 for none
    bool decoded;
    int asked;
  };
  for (const Case& c : {Case{0, true, 3}, Case{1, false, 1}, Case{2, false, 2}, Case{3, false, 3}}) {
    std::vector<CpkEntry> listing;
    int asked = 0;
    const auto stream = f.sound.open_stream(f.sound.ambience_folder, f.sound.ambience_archive, listing, 0,
                                            [&] { return ++asked == c.stop_at; });
    EXPECT_EQ(static_cast<bool>(stream), c.decoded) << c.stop_at;
    EXPECT_EQ(asked, c.asked) << c.stop_at;  // once before each of the three superframes
  }
}

// A track whose file states a rate outside 8000 to 192000 Hz is refused when it is opened, like a
// track that cannot be read: 2^31 - 1 Hz would cost 220 ms a tick, and 2^31 and more read negative.
TEST(Streams, TrackRatesOutsideTheRangeAreRefused) {
  struct Case {
    std::uint32_t rate;
    bool plays;
  };
  for (const Case& c : {Case{2147483647u, false}, Case{2147483648u, false}, Case{4294967295u, false},
                        Case{0, false}, Case{7999, false}, Case{192001, false}, Case{8000, true}, Case{192000, true}}) {
    Folder f;
    f.dir.write("extracted/sound_wav/music/00005.wav", test::pcm16_wav(1, c.rate, {1, 2, 3, 4}));
    f.sound.play_music(0);
    f.sound.wait_for_tracks();
    EXPECT_EQ(static_cast<bool>(f.sound.music.stream), c.plays) << c.rate;
  }
}

// A source whose opens wait until the test lets each one go, so that the test sees what plays while a
// track change is being loaded.
struct GatedTracks {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TrackRequest> asked;
  int released = 0;

  std::shared_ptr<AdxStream> open(const TrackRequest& r) {
    std::unique_lock lock(mutex);
    asked.push_back(r);
    changed.notify_all();
    const int mine = static_cast<int>(asked.size());
    changed.wait(lock, [&] { return released >= mine; });
    auto t = std::make_shared<AdxStream>();
    t->channels = 1;
    t->sample_rate = 44100;
    t->samples.assign(1000, static_cast<std::int16_t>(100 * r.file));
    return t;
  }
  void wait_asked(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
};

std::int16_t first_sample(SoundSystem& sound) {
  std::vector<std::int16_t> out(2 * 10);
  sound.mix(out.data(), 10);
  return out[0];
}

// While a change is loaded the old track plays on; the newest change wins, the changes asked for in
// between are never opened, and a stop forgets a change that is still being loaded.
TEST(Streams, TheOldTrackPlaysUntilTheNewOneIsReady) {
  Folder f;
  f.sound.music_table = {1, 2, 3, 4};
  GatedTracks gate;
  f.sound.track_opener = [&](bool music, const TrackRequest& r, const std::function<bool()>&) {
    EXPECT_TRUE(music);
    return gate.open(r);
  };
  f.sound.play_music(0);
  gate.wait_asked(1);
  EXPECT_TRUE(f.sound.music_playing());  // being loaded counts as playing
  EXPECT_EQ(first_sample(f.sound), 0);   // nothing to play yet
  gate.release();
  f.sound.wait_for_tracks();
  EXPECT_EQ(first_sample(f.sound), 99);

  f.sound.play_music(1);  // file 2: opened while file 1 plays on
  gate.wait_asked(2);
  f.sound.play_music(2);  // replaced before it is opened...
  f.sound.play_music(3);  // ...by this one
  EXPECT_EQ(first_sample(f.sound), 99);
  gate.release();
  gate.wait_asked(3);
  EXPECT_EQ(first_sample(f.sound), 99);  // file 2 came too late and was dropped
  gate.release();
  f.sound.wait_for_tracks();
  EXPECT_EQ(first_sample(f.sound), 399);
  ASSERT_EQ(gate.asked.size(), 3u);
  EXPECT_EQ(gate.asked[2].file, 4);
  EXPECT_EQ(gate.asked[2].index, 3);

  // A pause while the change loads holds for the new track; a stop drops the change.
  f.sound.play_music(0);
  gate.wait_asked(4);
  f.sound.pause_music(true);
  gate.release();
  f.sound.wait_for_tracks();
  EXPECT_TRUE(f.sound.music.paused);
  EXPECT_EQ(f.sound.music.stream->samples[0], 100);
  f.sound.pause_music(false);
  f.sound.play_music(1);
  gate.wait_asked(5);
  f.sound.stop_music();
  EXPECT_FALSE(f.sound.music_playing());
  gate.release();
  f.sound.wait_for_tracks();
  EXPECT_FALSE(f.sound.music.stream);
  EXPECT_FALSE(f.sound.music_playing());
}

// An open that works block by block, asking at each whether it is still wanted; it holds at its
// third block until the test lets it go on.
struct BlockwiseTrack {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, go_on = false;
  int blocks = 0;

  std::shared_ptr<AdxStream> open(const std::function<bool()>& superseded) {
    for (int b = 0; b < 1000; ++b) {
      if (superseded()) return nullptr;
      std::unique_lock lock(mutex);
      ++blocks;
      if (b == 2) {
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return go_on; });
      }
    }
    return nullptr;
  }
};

std::shared_ptr<AdxStream> constant_track(std::int16_t value) {
  auto t = std::make_shared<AdxStream>();
  t->channels = 1;
  t->sample_rate = 44100;
  t->samples.assign(1000, value);
  return t;
}

// Before the fix the worker decoded the old track to its end (about 270 ms for five minutes) before
// it looked at a newer change; now the change, or a stop, ends the old decode at its next block.
TEST(Streams, ANewerChangeEndsTheOldDecodeAtItsNextBlock) {
  for (const bool stop : {false, true}) {
    Folder f;
    f.sound.music_table = {1, 2};
    BlockwiseTrack old_track;
    int new_opens = 0;
    f.sound.track_opener = [&](bool, const TrackRequest& r, const std::function<bool()>& superseded) {
      if (r.file == 1) return old_track.open(superseded);
      ++new_opens;
      return constant_track(200);
    };
    f.sound.play_music(0);
    {
      std::unique_lock lock(old_track.mutex);
      old_track.changed.wait(lock, [&] { return old_track.held; });
    }
    if (stop) {
      f.sound.stop_music();
    } else {
      f.sound.play_music(1);
    }
    {
      std::lock_guard lock(old_track.mutex);
      old_track.go_on = true;
      old_track.changed.notify_all();
    }
    f.sound.wait_for_tracks();
    EXPECT_EQ(old_track.blocks, 3) << stop;  // the block that was under way, and no more
    EXPECT_EQ(new_opens, stop ? 0 : 1);
    EXPECT_EQ(static_cast<bool>(f.sound.music.stream), !stop);
    if (!stop) {
      EXPECT_EQ(f.sound.music.stream->samples[0], 200);
    }
    EXPECT_EQ(f.sound.music_playing(), !stop);
  }
}

// Starting a thread can fail in more ways than a system error: before the fix a std::bad_alloc
// escaped play_music with the worker marked as running, and the music stayed "playing" forever
// without anything ever loading. Now the change is loaded on the calling thread and the next change
// gets a worker again.
TEST(Streams, AWorkerThatCannotStartLoadsTheChangeOnTheCallingThread) {
  const std::vector<std::function<void()>> failures{
      [] { throw std::bad_alloc(); },
      [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
      [] { throw 7; }};
  for (std::size_t i = 0; i < failures.size(); ++i) {
    Folder f;
    f.sound.music_table = {1, 2};
    std::thread::id opened_on;
    f.sound.track_opener = [&](bool music, const TrackRequest& r, const std::function<bool()>&) {
      opened_on = std::this_thread::get_id();
      return music ? constant_track(static_cast<std::int16_t>(100 * r.file)) : constant_track(1);
    };
    f.sound.track_worker_start_hook = failures[i];
    ASSERT_NO_THROW(f.sound.play_music(0)) << i;
    ASSERT_NO_THROW(f.sound.play_ambience(1)) << i;
    EXPECT_EQ(opened_on, std::this_thread::get_id()) << i;
    ASSERT_TRUE(f.sound.music.stream) << i;
    EXPECT_EQ(f.sound.music.stream->samples[0], 100) << i;
    EXPECT_FALSE(f.sound.music.loading) << i;
    EXPECT_TRUE(f.sound.ambience.stream) << i;

    f.sound.track_worker_start_hook = nullptr;
    f.sound.play_music(1);
    f.sound.wait_for_tracks();
    EXPECT_NE(opened_on, std::this_thread::get_id()) << i;
    ASSERT_TRUE(f.sound.music.stream) << i;
    EXPECT_EQ(f.sound.music.stream->samples[0], 200) << i;
  }
}

// The workers hold the system: dropping the last owner while a change loads frees nothing under it.
TEST(Streams, ATrackWorkerKeepsTheSystemAlive) {
  auto gate = std::make_shared<GatedTracks>();
  std::weak_ptr<SoundSystem> alive;
  {
    auto sound = std::make_shared<SoundSystem>();
    sound->music_table = {0};
    sound->track_opener = [gate](bool, const TrackRequest& r, const std::function<bool()>&) { return gate->open(r); };
    alive = sound;
    sound->play_music(0);
    sound->play_ambience(1);
    gate->wait_asked(2);
  }
  EXPECT_FALSE(alive.expired());
  gate->release();
  gate->release();
  while (!alive.expired()) std::this_thread::yield();
}

}  // namespace
}  // namespace ksn
