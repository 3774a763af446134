// The Music, Sound and Voice primitives. Each reads its arguments through the checked stack access
// (a missing argument reads as Nil), turns script numbers into 32-bit values with clamping, and
// answers the receiver unless it is a query.

#include "sound/natives/install_sound.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "data/process.hpp"
#include "sound/sound_system.hpp"
#include "vm/natives.hpp"
#include "vm/primitive_args.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

// Looked up on each call: the log may be switched on while a game runs under a debugger.
bool voice_log() { return env_value("KSN_VOICE_LOG").has_value(); }

// An Integer's low 32 bits; a Float truncated toward zero and held inside the 32-bit range (NaN
// reads as 0); anything else 0.
std::int32_t value_int(const Value& v) {
  // Bits above the low 32 are dropped rather than clamped: 4294967301 reads as 5, and 4294967295
  // reads as -1.
  if (v.kind == ValueKind::Integer) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.as_integer()));
  if (v.kind == ValueKind::Float) {
    const double f = v.as_float();
    // This has to come before the clamp, which would hand NaN through unchanged, and converting
    // NaN to an integer is undefined.
    if (std::isnan(f)) return 0;
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    // Both bounds are exact as doubles, so the cast always gets a value in range: -2.9 gives -2
    // and 1e12 gives 2147483647.
    return static_cast<std::int32_t>(std::clamp(std::trunc(f), low, high));
  }
  return 0;
}

// Nil, False and the Integer 0 count as false; everything else is true, including a Float of 0.0.
bool value_truth(const Value& v) {
  if (v.kind == ValueKind::Nil || v.kind == ValueKind::False) return false;
  return !(v.kind == ValueKind::Integer && v.as_integer() == 0);
}

// The device number is the receiver's first instance variable. A receiver that is no object, has
// no variables or holds something other than an Integer there gives -1; unlike value_int, a Float
// is not converted.
std::int32_t receiver_device(const Value& receiver) {
  if (receiver.kind != ValueKind::Object) return -1;
  const auto& ivars = receiver.as<ObjObj>()->ivars;
  if (ivars.empty() || ivars[0].kind != ValueKind::Integer) return -1;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ivars[0].as_integer()));
}

// One primitive call as the bodies below see it. It holds only references, so it must not outlive
// the call. Slot 0 is the receiver and the script's arguments count from 1.
struct Call {
  VM& vm;
  SoundSystem& sound;
  ValueStack& stack;
  std::int64_t base;

  Value receiver() const { return primitive_arg(stack, base, 0); }
  Value arg(std::int64_t k) const { return primitive_arg(stack, base, k); }
  std::int32_t int_arg(std::int64_t k) const { return value_int(arg(k)); }
  std::int32_t device() const { return receiver_device(receiver()); }
  long long tick() const { return static_cast<long long>(vm.tick); }
};

using Body = Value (*)(const Call&);

// The track number is passed on unchecked, since play_music itself answers an invalid index with
// silence.
Value music_play(const Call& c) {
  const std::int32_t track = c.int_arg(1);
  if (voice_log()) std::fprintf(stderr, "music asked: track %lld at tick %lld\n", static_cast<long long>(track), c.tick());
  c.sound.play_music(track);
  return c.receiver();
}

Value music_stop(const Call& c) {
  if (voice_log()) std::fprintf(stderr, "music asked: stop at tick %lld\n", c.tick());
  c.sound.stop_music();
  return c.receiver();
}

Value music_pause(const Call& c) {
  const bool flag = value_truth(c.arg(1));
  if (voice_log()) std::fprintf(stderr, "music asked: pause %d at tick %lld\n", flag ? 1 : 0, c.tick());
  c.sound.pause_music(flag);
  return c.receiver();
}

Value music_volume(const Call& c) {
  const std::int32_t v = c.int_arg(1);
  if (voice_log()) std::fprintf(stderr, "music asked: volume %lld at tick %lld\n", static_cast<long long>(v), c.tick());
  // The volume is written straight into the player here, not through a SoundSystem method, so this
  // body must take the lock that the mixer reads it under.
  std::lock_guard lock(c.sound.state_mutex);
  // Each step is worth 0.008, so 100 gives 0.8 and 125 gives 1.0. Negative values become 0; there
  // is no upper bound here.
  c.sound.music.volume = std::max(v, 0) * 0.008;
  return c.receiver();
}

// A query, so it answers a boolean in place of the receiver. A track still being loaded to play
// counts as playing.
Value music_is_playing(const Call& c) {
  return make_bool(c.sound.music_playing());
}

Value sound_bank(const Call& c) {
  c.sound.select_bank(c.int_arg(1));
  return c.receiver();
}

// Argument 1 is the note and argument 2 the volume; a missing volume reads as 0.
Value sound_play(const Call& c) {
  c.sound.play_se(c.int_arg(1), c.int_arg(2));
  return c.receiver();
}

Value sound_ambience_play(const Call& c) {
  c.sound.play_ambience(c.int_arg(1));
  return c.receiver();
}

Value sound_ambience_stop(const Call& c) {
  c.sound.stop_ambience();
  return c.receiver();
}

Value sound_ambience_pause(const Call& c) {
  const bool flag = value_truth(c.arg(1));
  c.sound.pause_ambience(flag);
  return c.receiver();
}

Value sound_ambience_volume(const Call& c) {
  const std::int32_t v = c.int_arg(1);
  std::lock_guard lock(c.sound.state_mutex);
  // Clamped to 0 to 100 first, then scaled to 0.0 to 1.0: 50 gives 0.5 and 250 gives 1.0. The
  // divisor is a double because an integer division would leave only 0 or 1.
  c.sound.ambience.volume = std::clamp(v, 0, 100) / 100.0;
  return c.receiver();
}

// Decodes a line ahead of its play. The result of prefetch_voice can be ignored, because when a
// request is dropped the later play decodes the line itself.
Value voice_prepare(const Call& c) {
  const std::int32_t device = c.device();
  const std::int32_t number = c.int_arg(1);
  if (voice_log()) std::fprintf(stderr, "voice setup device=%d number=%d\n", static_cast<int>(device), static_cast<int>(number));
  const VoiceLine line = c.sound.map_voice_device(device, number);
  if (line.found) c.sound.prefetch_voice(line.speaker, line.line);
  return c.receiver();
}

// The channel is a template parameter so that each channel gets its own plain function, which fits
// the Body pointer in the table.
template <int channel>
Value voice_play(const Call& c) {
  c.sound.play_voice(c.device(), channel, c.int_arg(1), c.int_arg(2));
  return c.receiver();
}

template <int channel>
Value voice_stop(const Call& c) {
  c.sound.stop_voice(c.device(), channel);
  return c.receiver();
}

template <int channel>
Value voice_volume(const Call& c) {
  c.sound.set_voice_volume(c.device(), channel, c.int_arg(1));
  return c.receiver();
}

// Takes no channel, because set_voice_paused acts on channel 0 only.
Value voice_pause(const Call& c) {
  const bool flag = value_truth(c.arg(1));
  const std::int32_t device = c.device();
  if (voice_log()) std::fprintf(stderr, "voice pause speaker=%d paused=%d\n", static_cast<int>(device), flag ? 1 : 0);
  c.sound.set_voice_paused(device, flag);
  return c.receiver();
}

// Derives the length from the size of the line's lip-sync data. An unknown line, or one with
// missing or empty data, answers 0.
Value voice_length(const Call& c) {
  const VoiceLine line = c.sound.map_voice_device(c.device(), c.int_arg(1));
  if (!line.found) return make_integer(0);
  const std::shared_ptr<const Bytes> mouth = c.sound.voice_mouth_data(line.speaker, line.line);
  if (!mouth || mouth->empty()) return make_integer(0);
  // The size is made signed before 18 is taken off, as an unsigned one would wrap for shorter
  // data. 100 bytes give 82, while 20 bytes give 2, which is raised to 12.
  return make_integer(std::max<std::int64_t>(static_cast<std::int64_t>(mouth->size()) - 18, 12));
}

// Stops the channel on every device, so the receiver's own device is not looked at.
template <int channel>
Value voice_stop_all(const Call& c) {
  c.sound.stop_all_voices(channel);
  return c.receiver();
}

struct Binding {
  const char* class_name;
  std::int32_t number;
  Body body;
};

// For a primitive that has nothing to do but must still answer.
Value return_receiver(const Call& c) { return c.receiver(); }

// Numbers count separately within each class. In Voice, 1 to 3 act on channel 0 and 6 to 8 are the
// same bodies for channel 1.
constexpr Binding bindings[] = {
    {"Music", 0, return_receiver},      {"Music", 1, music_play},           {"Music", 2, music_stop},
    {"Music", 3, music_pause},          {"Music", 4, music_volume},         {"Music", 5, music_is_playing},
    {"Sound", 0, sound_bank},           {"Sound", 1, sound_play},           {"Sound", 2, sound_ambience_play},
    {"Sound", 3, sound_ambience_stop},  {"Sound", 4, sound_ambience_pause}, {"Sound", 5, sound_ambience_volume},
    {"Voice", 0, voice_prepare},        {"Voice", 1, voice_play<0>},        {"Voice", 2, voice_stop<0>},
    {"Voice", 3, voice_volume<0>},      {"Voice", 4, voice_pause},          {"Voice", 5, voice_length},
    {"Voice", 6, voice_play<1>},        {"Voice", 7, voice_stop<1>},        {"Voice", 8, voice_volume<1>},
    {"Voice", 9, voice_stop_all<0>},    {"Voice", 10, voice_stop_all<1>},
};

}  // namespace

void install_sound(VM& vm, std::shared_ptr<SoundSystem> sound) {
  for (const Binding& b : bindings) {
    // The lambda copies the shared pointer, which keeps the system alive for the plain reference
    // that each Call takes from it.
    bind_primitive(vm, b.class_name, b.number,
                   [sound, body = b.body](VM& machine, Thread&, ValueStack& stack, std::int64_t base,
                                          const Method&) { return body(Call{machine, *sound, stack, base}); });
  }
}

}  // namespace ksn
