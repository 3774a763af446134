#pragma once
// Internals shared by the pointer mapping's screens (pointer_to_pad.cpp, cell_grid.cpp,
// tabbed_list.cpp): the press queue, picture identity, item sizes and the per-tick movement tests.
//
// The press queue sends a run as press, release, press, release, ... and then waits settle idle
// ticks; while it is active each tick is spent on exactly one of those, so no press lasts more than
// one tick and the game's cursor has stopped before anything new is decided.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mouse/pointer_to_pad.hpp"
#include "mouse/script_fields.hpp"

namespace ksn {

inline bool shows_picture(const DrawItem& item, const Picture& picture) {
  return picture && item.picture.get() == picture.get();
}

// Drawn width and height of an item.
struct DrawnSize {
  double w = 0, h = 0;
};
inline DrawnSize drawn_size(const DrawItem& item) {
  const HalfSize half = drawn_half_size(item);
  return {half.w * 2, half.h * 2};
}

// The scale of the list's interface group for a grouped item, else 1.
inline double item_group_scale(const Scene& list, const DrawItem& item) {
  return item.ui_grouped && list.ui_scale > 0 ? list.ui_scale : 1.0;
}

inline GroupMap stored_group(const PointerPadState& s) { return {s.group_scale, s.group_origin_x, s.group_origin_y}; }
inline void store_group(PointerPadState& s, const GroupMap& g) {
  s.group_scale = g.s;
  s.group_origin_x = g.ox;
  s.group_origin_y = g.oy;
}

// A count of presses taken from a distance, rounded, halves away from zero; a list with absurd
// positions cannot ask for more than a thousand.
inline std::int32_t press_count(double n) {
  const double r = std::round(std::fabs(n));
  return r >= 0 && r <= 1000 ? static_cast<std::int32_t>(r) : (r > 1000 ? 1000 : 0);
}

inline bool pad_queue_active(const PointerPadState& s) {
  return s.step_count > 0 || s.next_count > 0 || s.release_due || s.settle_ticks > 0;
}

inline void pad_queue_run(PointerPadState& s, std::uint32_t bits, std::int32_t count, std::uint32_t next_bits = 0,
                          std::int32_t next_count = 0) {
  s.step_bits = bits;
  s.step_count = std::max(count, 0);
  s.next_bits = next_bits;
  s.next_count = std::max(next_count, 0);
}

// Sends one press of the first run, or of the second once the first is used up; 0 when both are.
inline std::uint32_t pad_press_step(PointerPadState& s) {
  if (s.step_count <= 0 && s.next_count > 0) {
    s.step_bits = s.next_bits;
    s.step_count = s.next_count;
    s.next_count = 0;
  }
  if (s.step_count <= 0) return 0;
  --s.step_count;
  s.release_due = true;
  return s.step_bits;
}

inline std::uint32_t pad_spend_queue(PointerPadState& s, std::int32_t settle = 3) {
  if (s.release_due) {
    s.release_due = false;
    if (s.step_count <= 0 && s.next_count <= 0) s.settle_ticks = settle;
    return 0;
  }
  if (s.step_count > 0 || s.next_count > 0) return pad_press_step(s);
  if (s.settle_ticks > 0) --s.settle_ticks;
  return 0;
}

inline void pad_drop_runs(PointerPadState& s) { s.step_count = s.next_count = 0; }

// The pointer moved more than a unit since the last call; the position is stored.
inline bool pad_pointer_moved(PointerPadState& s, const MenuPointer& p) {
  const bool moved = std::hypot(p.x - s.last_pointer_x, p.y - s.last_pointer_y) > 1.0;
  s.last_pointer_x = p.x;
  s.last_pointer_y = p.y;
  return moved;
}

// The marker (or grid cursor) stood still since the last call; the position is stored.
inline bool pad_marker_settled(PointerPadState& s, double x, double y) {
  const bool settled = std::fabs(x - s.last_marker_x) < 0.5 && std::fabs(y - s.last_marker_y) < 0.5;
  s.last_marker_x = x;
  s.last_marker_y = y;
  return settled;
}

// One more tick on a counter that runs for the whole game; past the largest value it starts again
// at 0, which keeps its parity and its remainder by 8.
inline void count_tick(std::int32_t& ticks) { ticks = ticks == INT32_MAX ? 0 : ticks + 1; }

// Wheel notches as a count of presses.
inline std::int32_t wheel_steps(int wheel) {
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(std::llabs(static_cast<std::int64_t>(wheel)), wheel_step_cap));
}

}  // namespace ksn
