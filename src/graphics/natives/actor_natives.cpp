// The natives of character pictures (ActorPicture) and body sets (ExtraPicture, GalleryPicture,
// StructPicture): creation and preloading, the character, expression, eyes, mouth, lip-sync and
// the two face overlays. All but creation act only on an actor object.
//
// Receiver fields: 0 the uid, 5 and 6 the anchor, 7 and 8 overlay B's and A's frames left, 9 and 10
// the face point.

#include <cmath>
#include <cstdint>

#include "graphics/graphics.hpp"
#include "graphics/natives/graphics_natives.hpp"
#include "graphics/object_kinds.hpp"

namespace ksn {

namespace {

std::int64_t int_arg(const NativeCall& c, std::int64_t k) { return integer_or(c.arg(k), 0); }
std::uint32_t u32_arg(const NativeCall& c, std::int64_t k) { return static_cast<std::uint32_t>(int_arg(c, k)); }
int byte_arg(const NativeCall& c, std::int64_t k) { return static_cast<int>(int_arg(c, k) & 0xFF); }
bool small_arg(const NativeCall& c, std::int64_t k) { return int_arg(c, k) != 0; }

// A phase change type: 0 open, 1 half, 2 closed; every other number is a cycle.
int phase_type(std::int64_t type) { return type >= 0 && type <= 2 ? static_cast<int>(type) : 3; }

// A duration that is no finite positive number lands at once: an endless fade would compute its
// level as infinity times nothing.
bool runs(double frames) { return std::isfinite(frames) && frames > 0; }

ActorObject* actor(const NativeCall& c) { return as_actor(c.object()); }

// Argument 5 decides between a copy of that uid and a new actor made by shape.
template <typename Shape>
Value create_actor(const NativeCall& c, Shape shape) {
  Value& slot = c.field(0);
  const Value& copy = c.arg(5);
  if (flag_of(copy)) {
    slot = make_integer(c.graphics.clone_object(integer_or(copy, 0)));
    return c.receiver();
  }
  auto object = make_actor_object(c.graphics, int_arg(c, 4));
  shape(*object);
  slot = make_integer(c.graphics.add_object(std::move(object)));
  return c.receiver();
}

Value actor_preload(const NativeCall& c) {
  return make_bool(c.graphics.preload_actor(u32_arg(c, 1), u32_arg(c, 2), u32_arg(c, 3)));
}

Value actor_create(const NativeCall& c) {
  return create_actor(c, [&c](ActorObject& a) {
    const double anchor_x = real_of(c.field(5)), anchor_y = real_of(c.field(6));
    a.set_character(int_arg(c, 1), int_arg(c, 2), int_arg(c, 3), anchor_x, anchor_y);
  });
}

Value extra_preload(const NativeCall& c) {
  const Value& size = c.arg(1);
  const bool small = size.kind == ValueKind::Integer && size.as_integer() != 0;
  return make_bool(c.graphics.preload_body_set(small, byte_arg(c, 2), byte_arg(c, 3)));
}

Value extra_create(const NativeCall& c) {
  return create_actor(c, [&c](ActorObject& a) { a.set_body_set(small_arg(c, 1), byte_arg(c, 2), byte_arg(c, 3)); });
}

Value actor_set_character(const NativeCall& c) {
  if (ActorObject* a = actor(c)) {
    const double anchor_x = real_of(c.field(5)), anchor_y = real_of(c.field(6));
    a->set_character(int_arg(c, 1), int_arg(c, 2), int_arg(c, 3), anchor_x, anchor_y);
  }
  return c.receiver();
}

Value extra_set_body(const NativeCall& c) {
  if (ActorObject* a = actor(c)) a->set_body_set(small_arg(c, 1), byte_arg(c, 2), byte_arg(c, 3));
  return c.receiver();
}

// 0, or anything but an Integer, keeps the current expression.
Value actor_set_expression(const NativeCall& c) {
  if (ActorObject* a = actor(c)) {
    const std::int64_t eyes = int_arg(c, 1), mouth = int_arg(c, 2);
    // The indices are 32-bit: the subtraction wraps there, as it does for every smaller value,
    // instead of overflowing for the smallest 64-bit one.
    if (eyes != 0) a->eye_expression = static_cast<std::int32_t>(static_cast<std::uint32_t>(eyes) - 1u);
    if (mouth != 0) a->mouth_expression = static_cast<std::int32_t>(static_cast<std::uint32_t>(mouth) - 1u);
    a->compose_picture();
  }
  return c.receiver();
}

Value actor_blink(const NativeCall& c) {
  if (ActorObject* a = actor(c)) {
    const int type = phase_type(int_arg(c, 1));
    const double interval = real_of(c.arg(2));
    const auto [phase, steps] = plan_phase_change(type, a->eye_phase, true, a->blink_steps);
    a->eye_phase = phase;
    a->blink_steps = steps;
    if (!(interval > 0)) {
      a->eye_phase = static_cast<std::int32_t>(((std::int64_t{phase} + steps) % 4 + 4) % 4);
      a->blink_steps = 0;
      a->compose_picture();
    } else {
      a->eye_interval = interval;
      a->eye_timer = 0;
    }
  }
  return c.receiver();
}

Value actor_set_mouth(const NativeCall& c) {
  if (ActorObject* a = actor(c)) {
    const int type = phase_type(int_arg(c, 1));
    a->set_mouth(type, real_of(c.arg(2)));
  }
  return c.receiver();
}

Value actor_set_lip_sync(const NativeCall& c) {
  if (ActorObject* a = actor(c)) {
    if (flag_of(c.arg(1))) {
      a->lip_sync = true;
    } else {
      a->lip_sync = false;
      // The voice let go: the mouth returns to its own phase at once.
      if (a->lip_level >= 0) {
        a->lip_level = -1;
        a->compose_picture();
      }
    }
  }
  return c.receiver();
}

Value actor_set_overlay_a(const NativeCall& c) {
  if (ActorObject* a = actor(c)) {
    const double target = real_of(c.arg(1)), frames = real_of(c.arg(2));
    a->overlay_a_target = target;
    if (!runs(frames)) {
      a->overlay_a_level = target;
      a->overlay_a_remaining = 0;
    } else {
      a->overlay_a_remaining = frames;
      a->overlay_a_rate = (target - a->overlay_a_level) / (frames * frames);
    }
  }
  return c.receiver();
}

// Shown, overlay B fades in from nothing while it slides 32 units into place.
Value actor_set_overlay_b(const NativeCall& c) {
  if (ActorObject* a = actor(c)) {
    const bool shown = flag_of(c.arg(1));
    const double frames = real_of(c.arg(2));
    a->overlay_b_target = shown ? 1 : 0;
    if (!runs(frames)) {
      a->overlay_b_level = a->overlay_b_target;
      a->overlay_b_remaining = 0;
      a->overlay_b_slide = 0;
    } else {
      if (shown) a->overlay_b_level = 0;
      a->overlay_b_remaining = frames;
      a->overlay_b_rate = (a->overlay_b_target - a->overlay_b_level) / (frames * frames);
      a->overlay_b_slide = shown ? 32 : 0;
      a->overlay_b_slide_rate = shown ? 32 / (frames * frames) : 0;
    }
  }
  return c.receiver();
}

Value actor_overlay_a_frames_left(const NativeCall& c) {
  if (ActorObject* a = actor(c)) c.field(8) = make_float(a->overlay_a_remaining);
  return c.receiver();
}

Value actor_overlay_b_frames_left(const NativeCall& c) {
  if (ActorObject* a = actor(c)) c.field(7) = make_float(a->overlay_b_remaining);
  return c.receiver();
}

Value actor_face_point(const NativeCall& c) {
  if (ActorObject* a = actor(c)) {
    Value& y = c.field(10);
    const std::array<double, 2> point = a->face_point();
    c.field(9) = make_float(point[0]);
    y = make_float(point[1]);
  }
  return c.receiver();
}

Value actor_hide_under(const NativeCall& c) {
  if (ActorObject* a = actor(c)) a->hide_under = int_arg(c, 1);
  return c.receiver();
}

constexpr NamedBody bodies[] = {
    {"actor_preload", actor_preload},
    {"actor_create", actor_create},
    {"extra_preload", extra_preload},
    {"extra_create", extra_create},
    {"actor_set_character", actor_set_character},
    {"extra_set_body", extra_set_body},
    {"actor_set_expression", actor_set_expression},
    {"actor_blink", actor_blink},
    {"actor_set_mouth", actor_set_mouth},
    {"actor_set_lip_sync", actor_set_lip_sync},
    {"actor_set_overlay_a", actor_set_overlay_a},
    {"actor_set_overlay_b", actor_set_overlay_b},
    {"actor_overlay_a_frames_left", actor_overlay_a_frames_left},
    {"actor_overlay_b_frames_left", actor_overlay_b_frames_left},
    {"actor_face_point", actor_face_point},
    {"actor_hide_under", actor_hide_under},
};

}  // namespace

std::span<const NamedBody> actor_native_bodies() { return bodies; }

}  // namespace ksn
