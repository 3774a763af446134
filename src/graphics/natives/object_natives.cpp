// The natives that many graphics classes share on the screen object of their receiver: eased
// changes and wobbles of its tracks, spin, layer, pause, finishing, frames left, zoom, copy and
// delete. Tween and wobble take their track and value counts from the binding.

#include <cmath>
#include <limits>

#include "graphics/graphics.hpp"
#include "graphics/natives/graphics_natives.hpp"

namespace ksn {

namespace {

// Maps the binding's track number: 0 alpha, 1 light, 2 position, and any other number falls
// through to zoom. The reference points into the object, so it is good only while that object
// lives.
Track& track_of(ScreenObject& object, std::int32_t track) {
  switch (track) {
    case 0: return object.alpha;
    case 1: return object.light;
    case 2: return object.position;
    default: return object.zoom;
  }
}

// A frame count as a script reads it back: cut towards zero, held to what an Integer holds.
std::int64_t whole_frames(double frames) {
  // NaN is the one value unequal to itself. Both bounds lie just inside the 64-bit range (about
  // 9.223e18) because casting a double beyond it is undefined. Example: 12.9 gives 12 and -0.5
  // gives 0.
  if (!(frames == frames)) return 0;
  if (frames >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (frames <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(frames);
}

// Arguments are laid out by the binding's value count n: values at 1 to n, easing at n + 1, frames
// at n + 2 and, if the binding has a part, the part at n + 3. With n = 3 these are 1 to 3, 4, 5
// and 6. Everything is read before the tween starts, so a short call throws with the track
// unchanged.
Value object_tween(const NativeCall& c) {
  ScreenObject* object = c.object();
  if (object == nullptr) return c.receiver();
  const std::int32_t n = c.binding.values;
  std::vector<double> values;
  for (std::int32_t k = 1; k <= n; ++k) values.push_back(real_of(c.arg(k)));
  const int easing = easing_of(c.arg(n + 1));
  const double frames = real_of(c.arg(n + 2));
  std::int64_t part = 0;
  if (c.binding.part) {
    const Value& p = c.arg(n + 3);
    // A part that is not an Integer from 0 to 2 makes the call do nothing; the index below relies
    // on that range.
    if (p.kind != ValueKind::Integer || p.as_integer() < 0 || p.as_integer() > 2) return c.receiver();
    part = p.as_integer();
  }
  Track& track = track_of(*object, c.binding.track);
  Tween& tween = part == 0 ? track.base : part == 1 ? track.amplitude : track.rate;
  tween.start(values, easing, frames);
  return c.receiver();
}

// With a amplitudes and r rates the arguments are: amplitudes 1 to a, their easing a + 1, rates a
// + 2 to a + r + 1, their easing a + r + 2, frames a + r + 3. For a = 2 and r = 1 that is 1 and 2,
// 3, 4, 5, 6. Both tweens run over the same frames.
Value object_wobble(const NativeCall& c) {
  ScreenObject* object = c.object();
  if (object == nullptr) return c.receiver();
  const std::int32_t a = c.binding.values;
  const std::int32_t r = c.binding.rates;
  // The highest index is read first, so a short call fails at once.
  const double frames = real_of(c.arg(a + r + 3));
  std::vector<double> amplitudes;
  for (std::int32_t k = 1; k <= a; ++k) amplitudes.push_back(real_of(c.arg(k)));
  const int amplitude_easing = easing_of(c.arg(a + 1));
  std::vector<double> rates;
  for (std::int32_t k = a + 2; k <= a + r + 1; ++k) rates.push_back(real_of(c.arg(k)));
  const int rate_easing = easing_of(c.arg(a + r + 2));
  // Fewer rates than amplitudes are repeated to cover each component: one rate 0.5 with a = 3
  // becomes 0.5, 0.5, 0.5.
  if (r < a) {
    std::vector<double> repeated;
    for (std::int32_t k = 0; k < a; ++k) repeated.insert(repeated.end(), rates.begin(), rates.end());
    rates = repeated;
  }
  Track& track = track_of(*object, c.binding.track);
  track.amplitude.start(amplitudes, amplitude_easing, frames);
  track.rate.start(rates, rate_easing, frames);
  return c.receiver();
}

Value object_spin(const NativeCall& c) {
  ScreenObject* object = c.object();
  if (object == nullptr) return c.receiver();
  // The mode is checked before anything else is used; a mode that is not an Integer leaves the
  // spin as it was.
  const Value& mode = c.arg(4);
  if (mode.kind != ValueKind::Integer) return c.receiver();
  const double value = real_of(c.arg(1));
  const int easing = easing_of(c.arg(2));
  const double frames = real_of(c.arg(3));
  // Going through the unsigned type keeps the low 32 bits of the mode, so 0x100000002 becomes 2.
  object->spin.start(static_cast<std::int32_t>(static_cast<std::uint32_t>(mode.as_integer())), value, easing, frames);
  return c.receiver();
}

// Takes the next sequence number even when the layer stays the same, so the object moves behind
// those numbered earlier in its layer's order. A layer that is not an Integer counts as 0.
Value object_set_layer(const NativeCall& c) {
  if (ScreenObject* object = c.object()) {
    object->layer = integer_or(c.arg(1), 0);
    object->sequence = ++c.graphics.sequence;
  }
  return c.receiver();
}

Value object_set_paused(const NativeCall& c) {
  if (ScreenObject* object = c.object()) {
    const Value& v = c.arg(1);
    switch (v.kind) {
      case ValueKind::Nil:
      case ValueKind::False: object->paused = false; break;
      case ValueKind::Integer: object->paused = v.as_integer() != 0; break;
      // Unlike flag_of, a Float zero counts as false here; NaN is not equal to zero and so pauses.
      case ValueKind::Float: object->paused = !(v.as_float() == 0.0); break;
      default: object->paused = true;
    }
  }
  return c.receiver();
}

// Ends the base, amplitude and rate tweens of all four tracks; the spin is not touched.
Value object_finish_tweens(const NativeCall& c) {
  if (ScreenObject* object = c.object()) {
    for (Track* track : {&object->alpha, &object->light, &object->position, &object->zoom}) {
      for (Tween* tween : {&track->base, &track->amplitude, &track->rate}) tween->finish();
    }
  }
  return c.receiver();
}

Value object_frames_left(const NativeCall& c) {
  ScreenObject* object = c.object();
  c.field(4);  // the receiver holds all four fields, with an object or without
  if (object != nullptr) {
    const Track* tracks[4] = {&object->alpha, &object->light, &object->position, &object->zoom};
    // Only the base tween's time is reported, into fields 1 to 4 in the order alpha, light,
    // position, zoom; a running wobble change does not show.
    for (int k = 0; k < 4; ++k) c.field(k + 1) = make_integer(whole_frames(tracks[k]->base.remaining));
  } else {
    // Without an object, numbers already in the fields stay as they are and only other values
    // become 0.
    for (int k = 1; k <= 4; ++k) {
      Value& slot = c.field(k);
      if (slot.kind != ValueKind::Integer && slot.kind != ValueKind::Float) slot = make_integer(0);
    }
  }
  return c.receiver();
}

// Reports the first zoom component only, and 1.0 when there is no object.
Value object_get_zoom(const NativeCall& c) {
  const ScreenObject* object = c.object();
  return make_float(object == nullptr ? 1.0 : object->zoom.value()[0]);
}

// Field 0 first, as in the creation natives: a receiver without fields fails with no copy made.
Value object_copy_from(const NativeCall& c) {
  Value& slot = c.field(0);
  // clone_object answers 0 for an unknown uid, so the field then holds 0.
  slot = make_integer(c.graphics.clone_object(integer_or(c.arg(1), 0)));
  return c.receiver();
}

Value object_delete(const NativeCall& c) {
  Value& uid = c.field(0);
  if (uid.kind == ValueKind::Integer) c.graphics.objects.erase(uid.as_integer());
  // Cleared after the erase, which needs the old uid; later calls on this receiver no longer carry
  // it.
  uid = make_integer(0);
  return c.receiver();
}

// Receivers keep their old uids in field 0. That is why the natives look the object up on each
// call and must accept finding none.
Value script_clear_objects(const NativeCall& c) {
  c.graphics.objects.clear();
  return c.receiver();
}

Value native_true(const NativeCall&) { return make_bool(true); }

Value return_receiver(const NativeCall& c) { return c.receiver(); }

constexpr NamedBody bodies[] = {
    {"object_tween", object_tween},
    {"object_wobble", object_wobble},
    {"object_spin", object_spin},
    {"object_set_layer", object_set_layer},
    {"object_set_paused", object_set_paused},
    {"object_finish_tweens", object_finish_tweens},
    {"object_frames_left", object_frames_left},
    {"object_get_zoom", object_get_zoom},
    {"object_copy_from", object_copy_from},
    {"object_delete", object_delete},
    {"script_clear_objects", script_clear_objects},
    {"native_true", native_true},
    {"return_receiver", return_receiver},
};

}  // namespace

std::span<const NamedBody> object_native_bodies() { return bodies; }

}  // namespace ksn
