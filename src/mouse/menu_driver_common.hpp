#pragma once
// What the menu drivers share inside the mouse library: the bounds on lists read from script
// fields, the wheel's wrap, and the command-menu tests that the name entry's commands reuse. Not
// part of the library's public header.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "mouse/menu_mouse.hpp"
#include "mouse/script_fields.hpp"
#include "render/scene.hpp"
#include "vm/value.hpp"

namespace ksn {
class VM;
}

namespace ksn::menu_driver {

// Lists read from script fields are never driven past this many items, whatever the fields say.
inline constexpr std::int64_t list_cap = 10000;
// A started move that has not arrived after this many ticks is forgotten.
inline constexpr std::int32_t pending_limit = 10;

// Forgets the started move once its target has arrived, or once it has waited pending_limit ticks.
inline void settle_pending(MenuMouseState& state, std::int32_t arrived) {
  if (state.pending_index < 0) return;
  if (arrived == state.pending_index || ++state.pending_ticks > pending_limit) state.pending_index = -1;
}

inline std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// column * rows + row in 64 bits, held at the ends of the range where it would wrap: a script's
// nonsense numbers then give an index that no list has, never an undefined result.
inline std::int64_t saturating_index(std::int64_t column, std::int64_t rows, std::int64_t row) {
  constexpr std::int64_t high = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
  std::int64_t product = 0, sum = 0;
  if (__builtin_mul_overflow(column, rows, &product)) return (column < 0) != (rows < 0) ? low : high;
  if (__builtin_add_overflow(product, row, &sum)) return row < 0 ? low : high;
  return sum;
}

// ((b - wheel) mod m + m) mod m, in 64 bits so that no wheel count overflows; m > 0.
inline std::int32_t wheel_target(std::int32_t b, int wheel, std::int32_t m) {
  const std::int64_t r = (static_cast<std::int64_t>(b) - wheel) % m;
  return static_cast<std::int32_t>((r + m) % m);
}

// The step a wheel turn asks of a scrolling list: -1 away from the user, 1 towards.
inline std::int64_t wheel_step(int wheel) { return wheel > 0 ? -1 : 1; }

// A command menu takes input while it is available and neither of its states blocks it.
bool menu_accepts_input(const Value& menu);

// The command whose icon (the first drawn item of the icon's own uid, visible) lies under the
// point; the smallest drawn area wins, the lower index on a tie; -1 for none.
std::int32_t hit_icon(const Value& menu, const Scene& list, double x, double y);

// The config dialog's frame: ConfigMain.scriptMain, else PortMain.scriptMain, when one of the
// frame's first four locals is a ConfigDialog; config_dialog_of gives that local.
bool find_config_frame(VM& vm, FrameMatch& frame);
Value config_dialog_of(VM& vm, const FrameMatch& frame);

}  // namespace ksn::menu_driver
