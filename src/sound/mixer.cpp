// The mixer: music, ambience, effects and voices summed into single-precision floats, clamped and
// converted to 16-bit stereo. Every source is a whole decoded buffer, so the block does no decoding
// and no file access; its one allocation is the accumulator.
//
// Effects and voices are mono buffers read at a fractional position with linear interpolation
// between samples k and k + 1, so a read needs k + 1 below the sample count. That test is made on
// the double position before it is truncated: a position that is negative, not a number, or past
// the end ends the source instead of reaching an undefined conversion.

#include "sound/sound_system.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "data/process.hpp"

namespace ksn {
namespace {

constexpr float sample_scale = 3.0517578125e-05f;  // 2^-15

// True when position p leaves a sample after its whole part within n samples.
bool readable(double p, std::size_t n) { return n >= 2 && p >= 0.0 && p < static_cast<double>(n - 1); }

float interpolate(const std::int16_t* s, std::size_t k, double position) {
  const float frac = static_cast<float>(position - static_cast<double>(k));
  return static_cast<float>(static_cast<int>(s[k + 1]) - static_cast<int>(s[k])) * frac + static_cast<float>(s[k]);
}

// Plays one effect into the block; false when it ended.
bool mix_effect(ActiveSe& e, float* acc, std::size_t frames) {
  if (!e.samples) return false;
  const std::vector<std::int16_t>& s = *e.samples;
  const std::size_t n = s.size();
  const float g = static_cast<float>(e.gain) * sample_scale;
  for (std::size_t i = 0; i < frames; ++i) {
    if (!readable(e.position, n)) {
      if (!e.loop || e.loop_start >= n || e.loop_start + 1 >= n) return false;
      e.position = static_cast<double>(e.loop_start);  // the fraction is dropped at the loop
    }
    const auto k = static_cast<std::size_t>(e.position);
    const float v = interpolate(s.data(), k, e.position) * g;
    acc[2 * i] += v;
    acc[2 * i + 1] += v;
    e.position += e.step;
  }
  return true;
}

void mix_voice(VoiceSlot& slot, float* acc, std::size_t frames, std::uint64_t first_frame) {
  const std::size_t n = slot.samples ? slot.samples->size() : 0;
  const float g = static_cast<float>(slot.volume) * sample_scale;
  for (std::size_t i = 0; i < frames; ++i) {
    if (!readable(slot.position, n)) {
      slot.playing = false;
      slot.tail = true;  // still to be heard up to here
      slot.halted_at = first_frame + i;
      slot.resumed_at.reset();
      if (env_value("KSN_VOICE_LOG")) std::fprintf(stderr, "voice ended at %.0f of %zu\n", slot.position, n);
      return;
    }
    const auto k = static_cast<std::size_t>(slot.position);
    const float v = interpolate(slot.samples->data(), k, slot.position) * g;
    acc[2 * i] += v;
    acc[2 * i + 1] += v;
    slot.position += slot.step;
  }
}

std::int16_t to_sample(float x) {
  if (!(x == x)) return 0;  // a sum that is not a number would make the conversion undefined
  const double clamped = std::clamp(static_cast<double>(x), -1.0, 1.0);
  return static_cast<std::int16_t>(clamped * 32767.0);  // truncates toward zero
}

}  // namespace

bool AdxStream::read_frame(std::int16_t& left, std::int16_t& right) {
  if (ended) return false;
  if (channels < 1) {
    ended = true;
    return false;
  }
  if (loop && loop_position >= loop_end) {
    position = loop_start;
    loop_position = loop_start;
  }
  const std::uint64_t count = samples.size() / static_cast<std::uint64_t>(channels);
  if (position >= count) {
    if (!loop) {
      ended = true;
      return false;
    }
    position = loop_start;
    loop_position = loop_start;
    // A loop that starts at or past the last frame has nothing to play: the track ends there
    // rather than reading past its samples.
    if (position >= count) {
      ended = true;
      return false;
    }
  }
  const std::uint64_t at = position * static_cast<std::uint64_t>(channels);
  left = samples[at];
  right = channels > 1 ? samples[at + 1] : left;
  ++position;
  ++loop_position;
  return true;
}

void mix_stream(StreamPlayer& player, float* acc, std::size_t frames) {
  if (!player.stream || player.paused) return;
  AdxStream& stream = *player.stream;
  // A rate outside the players' range would make one block read millions of frames (or, negative,
  // none); the openers refuse such tracks, and one set by hand plays nothing.
  if (!track_rate_ok(stream.sample_rate)) return;
  // The first interval runs from the first frame to the second, so the first frame is heard once;
  // after the last frame the track runs into silence, so the last frame is heard too.
  if (!player.primed) {
    if (!stream.read_frame(player.previous.left, player.previous.right)) return;
    if (!stream.read_frame(player.next.left, player.next.right)) player.next = {};
    player.primed = true;
    player.fraction = 0.0;
  }
  const float g = static_cast<float>(player.volume) * sample_scale;
  const double step = stream.sample_rate / 44100.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto frac = static_cast<float>(player.fraction);
    const StreamFrame& a = player.previous;
    const StreamFrame& b = player.next;
    acc[2 * i] += (static_cast<float>(b.left - a.left) * frac + static_cast<float>(a.left)) * g;
    acc[2 * i + 1] += (static_cast<float>(b.right - a.right) * frac + static_cast<float>(a.right)) * g;
    player.fraction += step;
    while (player.fraction >= 1.0) {
      player.previous = player.next;
      player.fraction -= 1.0;
      if (!stream.read_frame(player.next.left, player.next.right)) player.next = {};
    }
  }
}

void SoundSystem::mix(std::int16_t* out, std::size_t frames) {
  std::vector<float> acc(2 * frames, 0.0f);
  {
    std::lock_guard lock(state_mutex);
    mix_stream(music, acc.data(), frames);
    mix_stream(ambience, acc.data(), frames);
    for (std::size_t e = 0; e < effects.size();) {
      if (mix_effect(effects[e], acc.data(), frames)) {
        ++e;
      } else {
        effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(e));
      }
    }
    for (VoiceSlot& slot : voices) {
      if (slot.playing && !slot.paused) mix_voice(slot, acc.data(), frames, mixed_frames);
    }
    mixed_frames += frames;
  }
  for (std::size_t i = 0; i < acc.size(); ++i) out[i] = to_sample(acc[i]);
}

}  // namespace ksn
