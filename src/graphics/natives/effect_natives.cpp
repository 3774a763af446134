// The natives of the special screen objects: the speech balloon, the light ball, the cut-in
// window, the snowfall, the node map's navigator and the clock icon.

#include <array>
#include <cmath>

#include "graphics/graphics.hpp"
#include "graphics/natives/graphics_natives.hpp"

namespace ksn {

namespace {

// An argument that is no Integer reads as 0, so a Float such as 2.5 gives 0 here, where real_of
// would give 2.5.
std::int64_t int_arg(const NativeCall& c, std::int64_t k) { return integer_or(c.arg(k), 0); }

// A real cut towards zero and held to what a 64-bit integer holds (NaN is 0).
std::int64_t cut(double v) {
  // Only NaN differs from itself. Without this test fmin would drop the NaN and the result would
  // be 9.2e18.
  if (!(v == v)) return 0;
  // The limits sit just inside the 64-bit range, because casting a double beyond it is undefined.
  // -3.7 becomes -3, and an infinity becomes a limit.
  return static_cast<std::int64_t>(std::fmax(-9.2e18, std::fmin(9.2e18, std::trunc(v))));
}

// The uid written here is what c.object() and the later natives use to find the screen object
// again.
Value store_uid(const NativeCall& c, Value& slot, std::int64_t uid) {
  slot = make_integer(uid);
  return c.receiver();
}

Value balloon_create(const NativeCall& c) {
  // Field 0 is fetched before the engine is called, so a receiver without fields throws before an
  // object is made. The other create natives keep this order.
  Value& slot = c.field(0);
  const bool alt_frame = flag_of(c.arg(1));
  return store_uid(c, slot, c.graphics.create_balloon(0, alt_frame, int_arg(c, 2)));
}

Value light_ball_create(const NativeCall& c) {
  Value& slot = c.field(0);
  return store_uid(c, slot, c.graphics.create_light_ball(int_arg(c, 1)));
}

Value cut_in_create(const NativeCall& c) {
  Value& slot = c.field(0);
  return store_uid(c, slot, c.graphics.create_cut_in(int_arg(c, 1)));
}

Value navi_create(const NativeCall& c) {
  Value& slot = c.field(0);
  return store_uid(c, slot, c.graphics.create_navi(int_arg(c, 1)));
}

// Argument 1 is not read; the snow always starts on layer 3.
Value snow_create(const NativeCall& c) {
  Value& slot = c.field(0);
  // The count stays a real but loses its fraction: 120.9 becomes 120.
  const double count = std::trunc(real_of(c.arg(2)));
  std::array<std::int64_t, 4> box{};
  // Arguments 3 to 6 fill the box in order, each cut towards zero.
  for (int k = 0; k < 4; ++k) box[static_cast<std::size_t>(k)] = cut(real_of(c.arg(k + 3)));
  const double speed = real_of(c.arg(7));
  return store_uid(c, slot, c.graphics.create_snow(count, 3, box, speed));
}

// Argument 1 is an hour or the uid of a clock to copy, argument 2 the layer.
Value clock_create(const NativeCall& c) {
  Value& slot = c.field(0);
  const Value& first = c.arg(1);
  const Value& layer = c.arg(2);
  // With neither argument given no clock is made, and field 0 keeps what it held.
  if (first.kind == ValueKind::Nil && layer.kind == ValueKind::Nil) return c.receiver();
  // A Nil layer marks a possible copy. With a layer given, argument 1 is read as an hour even if
  // an object has that number as its uid.
  if (layer.kind == ValueKind::Nil && first.kind == ValueKind::Integer && first.as_integer() > 0 &&
      c.graphics.find_object(first.as_integer()) != nullptr) {
    return store_uid(c, slot, c.graphics.clone_object(first.as_integer()));
  }
  // The old object goes first, because field 0 is about to lose its uid.
  if (slot.kind == ValueKind::Integer && slot.as_integer() > 0) c.graphics.objects.erase(slot.as_integer());
  const std::int64_t uid = c.graphics.create_clock(integer_or(layer, 0));
  slot = make_integer(uid);
  // Zero frames are passed for the hour. If argument 1 is no Integer, the new clock's time is not
  // set here.
  if (first.kind == ValueKind::Integer) c.graphics.set_clock_time(uid, first.as_integer(), 0);
  return c.receiver();
}

Value cut_in_set_frame(const NativeCall& c) {
  ScreenObject* object = c.object();
  if (object == nullptr || !is_cut_in_object(*object)) return c.receiver();
  std::array<double, 6> values{};
  // All six values are read before the object is touched, so a missing argument throws with the
  // frame unchanged.
  for (int k = 0; k < 6; ++k) values[static_cast<std::size_t>(k)] = real_of(c.arg(k + 1));
  Graphics::set_cut_in_frame(*object, values);
  return c.receiver();
}

// The three snow setters go through this. On null they change nothing and do not read their
// arguments.
ScreenObject* snow_object(const NativeCall& c) {
  ScreenObject* object = c.object();
  return object != nullptr && is_snow_object(*object) ? object : nullptr;
}

Value snow_set_density(const NativeCall& c) {
  if (ScreenObject* snow = snow_object(c)) set_snow_density(*snow, real_of(c.arg(1)), real_of(c.arg(2)));
  return c.receiver();
}

// Argument 3 is not read.
Value snow_set_angles(const NativeCall& c) {
  if (ScreenObject* snow = snow_object(c)) {
    const double frames = real_of(c.arg(4));
    set_snow_angles(*snow, real_of(c.arg(1)), real_of(c.arg(2)), frames);
  }
  return c.receiver();
}

// Argument 4 is not read.
Value snow_set_view(const NativeCall& c) {
  if (ScreenObject* snow = snow_object(c)) {
    const double frames = real_of(c.arg(5));
    set_snow_view(*snow, {real_of(c.arg(1)), real_of(c.arg(2)), real_of(c.arg(3))}, frames);
  }
  return c.receiver();
}

// The engine ignores a uid that names no navigator, or no clock.
Value navi_paint_cell(const NativeCall& c) {
  const Value& uid = c.field(0);
  if (uid.kind == ValueKind::Integer) c.graphics.paint_navi_cell(uid.as_integer(), int_arg(c, 1), int_arg(c, 2));
  return c.receiver();
}

Value clock_set_time(const NativeCall& c) {
  const Value& uid = c.field(0);
  // The hour must be an Integer, or it reads as 0, while the frames may be a Float.
  if (uid.kind == ValueKind::Integer) c.graphics.set_clock_time(uid.as_integer(), int_arg(c, 1), real_of(c.arg(2)));
  return c.receiver();
}

// The binding table refers to these names as text, so a renamed entry must change there too, or
// make_native finds no body.
constexpr NamedBody bodies[] = {
    {"balloon_create", balloon_create},
    {"light_ball_create", light_ball_create},
    {"cut_in_create", cut_in_create},
    {"navi_create", navi_create},
    {"snow_create", snow_create},
    {"clock_create", clock_create},
    {"cut_in_set_frame", cut_in_set_frame},
    {"snow_set_density", snow_set_density},
    {"snow_set_angles", snow_set_angles},
    {"snow_set_view", snow_set_view},
    {"navi_paint_cell", navi_paint_cell},
    {"clock_set_time", clock_set_time},
};

}  // namespace

std::span<const NamedBody> effect_native_bodies() { return bodies; }

}  // namespace ksn
