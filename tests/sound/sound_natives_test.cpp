// The Music, Sound and Voice primitives through assembled script classes: primitive N of a class
// is the method pN, declared with every arity from 0 to 2.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "sound/natives/install_sound.hpp"
#include "sound/sound_system.hpp"
#include "sound_fixture_game.hpp"
#include "support/script_machine.hpp"
#include "vm/value.hpp"

namespace ksn {
namespace {

// Runs the sound primitives the way a script would and checks what they leave in the SoundSystem.
// A helper generates class text that binds numbered methods to primitives, another writes a small
// game folder, and SoundMachine joins the two by installing the sound system into a VM that has
// loaded those classes. Each call makes a fresh object, stores a device number in it and sends it
// a method. State that lasts between calls is therefore read from the shared SoundSystem, and
// tests wait for its background work before checking loaded tracks or decode counts.
std::string sound_class(std::string_view name, int primitives) {
  std::string text = "class " + std::string(name) + " : Object\nivars device\n";
  for (int n = 0; n < primitives; ++n) {
    const std::string number = std::to_string(n);
    text += "method p" + number + " primitive " + number + "\n";
    text += "method p" + number + "(a1) primitive " + number + "\n";
    text += "method p" + number + "(a1, a2) primitive " + number + "\n";
  }
  return text;
}

Value str(std::string_view text) {
  auto s = make_ref<StrObj>();
  s->text = text;
  return Value(ValueKind::String, s.get());
}

// A sound game with a music track, an effect and a voice line of speaker 3, in dir.
std::shared_ptr<SoundSystem> sound_game(const test::TempDir& dir) {
  // Tracks 0 and 1 name files 0 and 1, but only file 0 is written below, so track 1 serves as the
  // failing load.
  const std::string root = test::write_sound_game(dir, {0, 1});
  dir.write("extracted/sound_wav/music/00000.wav", test::pcm16_wav(2, 44100, std::vector<std::int16_t>(400, 100)));
  dir.write("sound/SYSSE0.ACB", test::acb_simple({2}, {test::effect_vag(4)}));
  Bytes mouth(30, '\1');
  dir.write("sound/VOICE.IDX", test::voice_index_file({{{3, 5}, {0, 1}}, {{3, 6}, {2, 1}}}));
  std::vector<std::vector<Bytes>> speakers(4);
  speakers[3] = {mouth, test::voice_hca(), Bytes(100, '\2')};
  dir.write("sound/VOICE.CPK", test::voice_archive(speakers));
  return std::make_shared<SoundSystem>(root);
}

// Member order matters: dir must exist before sound_game writes into it, and classes must be built
// before machine assembles them. Destruction runs in reverse, so the machine goes before the sound
// system and the folder.
struct SoundMachine {
  test::TempDir dir;
  std::shared_ptr<SoundSystem> sound = sound_game(dir);
  const std::string classes;
  test::ScriptMachine machine;
  VM& vm = machine.vm;

  explicit SoundMachine(bool with_voice = true)
      : classes(sound_class("Music", 6) + sound_class("Sound", 6) +
                (with_voice ? sound_class("Voice", 11) : std::string())),
        machine({.classes = {classes}}) {
    install_sound(vm, sound);
  }

  Value object(std::string_view cls, std::int64_t device = 0) {
    Value o = vm.make_object(vm.find_class(cls));
    // Slot 0 is the device variable, the only one sound_class declares.
    o.as<ObjObj>()->ivars[0] = make_integer(device);
    return o;
  }
  Value call(std::string_view cls, int number, std::vector<Value> args = {}, std::int64_t device = 0) {
    return test::send_on_plain_thread(vm, object(cls, device), "p" + std::to_string(number), std::move(args));
  }
};

TEST(SoundNatives, MusicPlaysStopsPausesAndSetsItsVolume) {
  SoundMachine m;
  m.call("Music", 1, {make_integer(0)});
  EXPECT_TRUE(is_true(m.call("Music", 5)));  // while the track loads, and once it plays
  // Tracks load in the background, so the stream may be read only after this wait.
  m.sound->wait_for_tracks();
  ASSERT_TRUE(m.sound->music.stream);
  EXPECT_TRUE(is_true(m.call("Music", 5)));
  struct Case {
    Value v;
    double gain;
  };
  // Volumes are cut to whole numbers, then scaled by 0.008: 100.7 becomes 100 and gives 0.8.
  // Negative values and NaN give 0, and 1e300 stops at the largest 32-bit integer. There is no cap
  // at 1.0, as 150 gives 1.2.
  for (const Case& c : {Case{make_integer(150), 1.2}, Case{make_integer(-5), 0.0}, Case{make_float(100.7), 0.8},
                        Case{make_float(std::nan("")), 0.0}, Case{make_float(1e300), 2147483647 * 0.008}}) {
    m.call("Music", 4, {c.v});
    EXPECT_DOUBLE_EQ(m.sound->music.volume, c.gain);
  }
  m.call("Music", 3, {make_integer(0)});
  EXPECT_FALSE(m.sound->music.paused);
  // Integer 0 counts as false but float 0.0 as true, so this call pauses.
  m.call("Music", 3, {make_float(0.0)});
  EXPECT_TRUE(m.sound->music.paused);
  m.call("Music", 2);
  EXPECT_FALSE(is_true(m.call("Music", 5)));
  m.call("Music", 1, {make_integer(1)});  // file 1 does not exist
  m.sound->wait_for_tracks();
  EXPECT_FALSE(m.sound->music.stream);
  EXPECT_FALSE(is_true(m.call("Music", 5)));
}

TEST(SoundNatives, SoundPlaysEffectsAndSetsTheAmbienceVolume) {
  SoundMachine m;
  m.call("Sound", 1, {make_integer(2), make_integer(100)});
  ASSERT_EQ(m.sound->effects.size(), 1u);
  // Effect gain is volume times 0.006, so 100 gives 0.6.
  EXPECT_DOUBLE_EQ(m.sound->effects[0].gain, 0.6);
  // A volume that is not a number still starts the effect, at gain 0.
  m.call("Sound", 1, {make_integer(2), str("loud")});
  EXPECT_DOUBLE_EQ(m.sound->effects[1].gain, 0.0);
  m.call("Sound", 1, {make_integer(2)});  // the volume missing reads Nil, never beyond the stack
  EXPECT_DOUBLE_EQ(m.sound->effects[2].gain, 0.0);
  m.call("Sound", 0, {make_integer(0)});
  EXPECT_TRUE(m.sound->effects.empty());
  m.call("Sound", 5, {make_integer(150)});
  // The same 150 that gives music 1.2 leaves the ambience at 1.0.
  EXPECT_DOUBLE_EQ(m.sound->ambience.volume, 1.0);
  m.call("Sound", 4, {make_integer(1)});
  EXPECT_TRUE(m.sound->ambience.paused);
}

TEST(SoundNatives, VoicePlaysStopsPausesAndMeasures) {
  SoundMachine m;
  m.call("Voice", 1, {make_integer(5), make_integer(100)}, 3);
  ASSERT_TRUE(m.sound->voices[3].playing);
  m.call("Voice", 3, {make_float(50.9)}, 3);
  // 50.9 is cut to 50, then divided by 100.
  EXPECT_DOUBLE_EQ(m.sound->voices[3].volume, 0.5);
  m.call("Voice", 6, {make_integer(5), make_integer(100)}, 3);
  m.call("Voice", 4, {make_bool(true)}, 3);
  EXPECT_TRUE(m.sound->voices[3].paused);
  // Primitive 6 plays on the device's second channel, whose slot lies 38 above the first: 41 for
  // device 3. Pausing with primitive 4 leaves that channel running.
  EXPECT_FALSE(m.sound->voices[3 + 38].paused);
  EXPECT_EQ(m.call("Voice", 5, {make_integer(5)}, 3).as_integer(), 12);
  EXPECT_EQ(m.call("Voice", 5, {make_integer(6)}, 3).as_integer(), 82);
  EXPECT_EQ(m.call("Voice", 5, {make_integer(5)}, 40).as_integer(), 0);
  m.call("Voice", 7, {}, 3);
  EXPECT_FALSE(m.sound->voices[3 + 38].playing);
  EXPECT_TRUE(m.sound->voices[3].playing);
  // This object has device 0, yet the voice of device 3 stops.
  m.call("Voice", 9);
  EXPECT_FALSE(m.sound->voices[3].playing);
  m.call("Voice", 0, {make_integer(5)}, 3);  // a prefetch; the line is cached already
  while (m.sound->prefetches.load() > 0) std::this_thread::yield();
  EXPECT_EQ(m.sound->voice_line_decodes.load(), 1u);
}

// Voice 0 prepares a line on a thread of its own: the line's audio and mouth bytes are in the caches
// when it is played, and the play decodes nothing. A device without a line starts nothing.
TEST(SoundNatives, VoicePrepareDecodesTheLineAhead) {
  SoundMachine m;
  SoundSystem& s = *m.sound;
  m.call("Voice", 0, {make_integer(6)}, 40);  // device 40 has no line
  EXPECT_EQ(s.prefetches.load(), 0);
  m.call("Voice", 0, {make_integer(6)}, 3);
  while (s.prefetches.load() > 0) std::this_thread::yield();
  EXPECT_EQ(s.voice_line_decodes.load(), 1u);
  {
    // Prefetch threads fill these caches under this mutex. The block releases it before the play
    // below, which takes it too.
    std::lock_guard lock(s.archive_mutex);
    ASSERT_EQ(s.voice_cache.size(), 1u);
    EXPECT_EQ(s.voice_cache[0].voice_key, voice_key(3, 6));
    EXPECT_EQ(s.voice_cache[0].samples->size(), 3u * 1024);
    ASSERT_EQ(s.lip_sync_cache.size(), 1u);
    EXPECT_EQ(s.lip_sync_cache[0].voice_key, voice_key(3, 6));
    EXPECT_EQ(s.lip_sync_cache[0].bytes->size(), 100u);
  }
  m.call("Voice", 1, {make_integer(6), make_integer(100)}, 3);
  EXPECT_TRUE(s.voices[3].playing);
  EXPECT_EQ(s.voice_line_decodes.load(), 1u);
  std::lock_guard lock(s.archive_mutex);
  // The slot holds the cached buffer itself, not an equal copy.
  EXPECT_EQ(s.voices[3].samples, s.voice_cache[0].samples);
}

TEST(SoundNatives, AScriptImageWithoutVoiceBindsTheOthers) {
  // Installing must succeed when the image lacks a class, and the classes present must still be
  // bound.
  SoundMachine m(false);
  EXPECT_EQ(m.vm.find_class("Voice"), nullptr);
  m.call("Music", 4, {make_integer(100)});
  EXPECT_DOUBLE_EQ(m.sound->music.volume, 0.8);
}

}  // namespace
}  // namespace ksn
