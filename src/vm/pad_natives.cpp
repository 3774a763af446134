// The ControlPad and TouchPanel primitives. They read the input state that the host's tick leaves
// in the VM; the only state they change is the tap a tap test takes and the key-repeat counter.
//
// Callers of the game's classes (the script image and the program's script folder) get the buttons
// in the handheld's layout; callers of classes that only the scenario archive or the overlay folder
// supply get the program's own GameButton bits unchanged. The method that called the primitive's
// method decides.

#include <cmath>
#include <cstdint>

#include "vm/core_natives.hpp"
#include "vm/native_values.hpp"
#include "vm/natives.hpp"
#include "vm/primitive_args.hpp"

namespace ksn {

namespace {

// True when the frame below the primitive's own (the method that called the primitive's method)
// runs a method of a class outside the game's classes. A thread with fewer frames, or a method
// without a class, gets the game layout.
bool caller_outside_game_classes(const VM& vm, const Thread& thread) {
  if (thread.frames.size() < 2) return false;
  const Method* method = thread.frames[thread.frames.size() - 2].method;
  if (!method || !method->owner) return false;
  return !vm.game_classes.contains(method->owner->name);
}

// The integer value of an argument as the other natives take it: a Float truncated, 0 for anything
// that is no number.
std::int64_t whole_of(const Value& v) { return integer_value(v).value_or(0); }

double real_of(const Value& v) {
  if (v.kind == ValueKind::Integer) return static_cast<double>(v.as_integer());
  if (v.kind == ValueKind::Float) return v.as_float();
  return 0.0;
}

// Axis 0 (Integer 0 or Float 0.0) selects x, anything else y.
bool is_x_axis(const Value& v) {
  return (v.kind == ValueKind::Integer && v.as_integer() == 0) || (v.kind == ValueKind::Float && v.as_float() == 0.0);
}

// Arguments 1 to 4: centre x, centre y, width, height. Left and top edges are inside, right and
// bottom edges outside.
bool in_rectangle(const ValueStack& stack, std::int64_t base, double x, double y) {
  const double cx = real_of(primitive_arg(stack, base, 1));
  const double cy = real_of(primitive_arg(stack, base, 2));
  const double w = real_of(primitive_arg(stack, base, 3));
  const double h = real_of(primitive_arg(stack, base, 4));
  return cx - w / 2 <= x && x < cx + w / 2 && cy - h / 2 <= y && y < cy + h / 2;
}

std::int64_t stick_length(std::int32_t x, std::int32_t y) {
  const auto fx = static_cast<float>(x);
  const auto fy = static_cast<float>(y);
  return static_cast<std::int64_t>(std::sqrt(fx * fx + fy * fy));
}

Value stick_value(const VM& vm, const Value& selector) {
  if (selector.kind != ValueKind::Integer) return make_integer(vm.analog[0]);
  const std::int64_t n = selector.as_integer();
  if (n >= 0 && n <= 3) return make_integer(vm.analog[static_cast<std::size_t>(n)]);
  if (n == 4) return make_integer(stick_length(vm.analog[0], vm.analog[1]));
  if (n == 5) return make_integer(stick_length(vm.analog[2], vm.analog[3]));
  return make_integer(0);
}

Value receiver_of(const ValueStack& stack, std::int64_t base) { return primitive_arg(stack, base, 0); }

template <typename F>
PrimitiveNative constant(F make) {
  return [make](VM&, Thread&, ValueStack&, std::int64_t, const Method&) { return make(); };
}

}  // namespace

void bind_control_pad_primitives(VM& vm) {
  bind_primitive(vm, "ControlPad", 0, [](VM& v, Thread& t, ValueStack&, std::int64_t, const Method&) {
    return make_integer(v.pad_held(caller_outside_game_classes(v, t)));
  });
  bind_primitive(vm, "ControlPad", 1, [](VM& v, Thread& t, ValueStack&, std::int64_t, const Method&) {
    return make_integer(v.pad_pressed(caller_outside_game_classes(v, t)));
  });
  bind_primitive(vm, "ControlPad", 4, constant([] { return make_integer(0); }));
  bind_primitive(vm, "ControlPad", 2, [](VM& v, Thread& t, ValueStack&, std::int64_t, const Method&) {
    return make_integer(v.pad_repeat(caller_outside_game_classes(v, t)));
  });
  bind_primitive(vm, "ControlPad", 5, [](VM& v, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    return stick_value(v, primitive_arg(s, base, 1));
  });
  bind_primitive(vm, "ControlPad", 6, [](VM& v, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    if (v.rumble_hook && has_primitive_arg(s, base, 2)) {
      v.rumble_hook(static_cast<double>(whole_of(s[static_cast<std::size_t>(base + 1)])) / 255.0,
                    whole_of(s[static_cast<std::size_t>(base + 2)]) != 0);
    }
    return receiver_of(s, base);
  });
  bind_primitive(vm, "ControlPad", 3, [](VM& v, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    v.repeat_count = 0;
    return receiver_of(s, base);
  });
}

void bind_touch_panel_primitives(VM& vm) {
  const auto no = constant([] { return make_bool(false); });
  const auto zero = constant([] { return make_integer(0); });

  // A tap counts on the tick it was made and the one after; taking it consumes it.
  bind_primitive(vm, "TouchPanel", 0, [](VM& v, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    TouchState& touch = v.touch;
    if (touch.tap_tick >= v.tick - 1 && in_rectangle(s, base, touch.tap_x, touch.tap_y)) {
      touch.tap_tick = -100;
      return make_bool(true);
    }
    return make_bool(false);
  });
  bind_primitive(vm, "TouchPanel", 1, no);
  bind_primitive(vm, "TouchPanel", 2, no);
  bind_primitive(vm, "TouchPanel", 3, [](VM& v, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    const TouchState& touch = v.touch;
    if (touch.dragging && in_rectangle(s, base, touch.press_x, touch.press_y)) {
      return make_float(static_cast<double>(touch.drag_id));
    }
    return make_float(0.0);
  });
  // Whether the drag of that id is over: any id but 0 that is not the drag still going on.
  bind_primitive(vm, "TouchPanel", 4, [](VM& v, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    const Value id = primitive_arg(s, base, 1);
    if (id.kind != ValueKind::Integer && id.kind != ValueKind::Float) return make_bool(false);
    // Compared as doubles: a Float far outside the Integer range must not be converted to one.
    const double whole = id.kind == ValueKind::Integer ? static_cast<double>(id.as_integer()) : std::trunc(id.as_float());
    if (whole == 0.0) return make_bool(false);
    return make_bool(!v.touch.dragging || whole != static_cast<double>(v.touch.drag_id));
  });
  bind_primitive(vm, "TouchPanel", 5, [](VM& v, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    return make_float(is_x_axis(primitive_arg(s, base, 1)) ? v.touch.press_x : v.touch.press_y);
  });
  bind_primitive(vm, "TouchPanel", 6, [](VM& v, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    return make_float(is_x_axis(primitive_arg(s, base, 1)) ? v.touch.x : v.touch.y);
  });
  bind_primitive(vm, "TouchPanel", 7, [](VM& v, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    const TouchState& touch = v.touch;
    return make_float(is_x_axis(primitive_arg(s, base, 1)) ? touch.x - touch.press_x : touch.y - touch.press_y);
  });
  for (std::int32_t n : {8, 9}) bind_primitive(vm, "TouchPanel", n, no);
  for (std::int32_t n : {10, 11, 12, 13}) bind_primitive(vm, "TouchPanel", n, zero);
  for (std::int32_t n : {14, 15}) bind_primitive(vm, "TouchPanel", n, no);
  for (std::int32_t n : {16, 17, 18, 19}) bind_primitive(vm, "TouchPanel", n, zero);
}

}  // namespace ksn
