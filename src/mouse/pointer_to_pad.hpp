#pragma once
// The mouse on the game's pad-only screens. Where the menu driver recognises no script menu, the
// mapping looks at what is drawn, recognises the kind of screen by the game's own system pictures
// and answers with the pad buttons a player would press: direction steps that walk the game's own
// cursor to the item under the pointer, then confirm; cancel for a right click; start or the
// shoulder buttons for fixed areas. It only reads the draw list and never calls into the script
// machine; everything it remembers between ticks lives in one PointerPadState.
//
// Kinds of screen, tried in this order each tick ('mode'):
//   's' tabbed list       the pointer sprite is drawn and at least two tabs are visible
//   'm' walk, sprite      the pointer sprite is drawn
//   'n' walk, bar         no sprite, but the plain highlight bar is drawn
//   'g' / 'd' cell grid   no marker; exactly four cursor corners ('d' with arrow buttons)
//   '-' none              a click is confirm, a right click cancel
//
// Every press lasts one tick and is followed by a release tick; a run of presses ends with a few
// idle ticks, so that the game's cursor has come to rest before the next decision is made. Walks,
// grid targets and tabbed-list actions that do not arrive are given up after walk_tick_limit ticks,
// so a cursor the game never moves cannot keep the pad pressed.

#include <array>
#include <cstdint>

#include "graphics/image.hpp"
#include "input/controls.hpp"
#include "mouse/menu_mouse.hpp"
#include "render/scene.hpp"

namespace ksn {

// The ten system pictures the host fetches each tick, in this order: (20, 0) the pointer sprite,
// (47, 0) a tab, (33, 0) a slider notch, (25, 0) a cell-grid corner, (28, 0) to (31, 0) the arrow
// buttons up, down, left and right, (7, 0) a page button or wide notch, (62, 2) the cancel button.
// An empty slot matches nothing. (The host's seam names the same type.)
using PointerPictures = std::array<Picture, 10>;

// Slots of PointerPictures.
enum PointerSlot : std::size_t {
  slot_pointer = 0,
  slot_tab = 1,
  slot_notch = 2,
  slot_corner = 3,
  slot_arrow_up = 4,
  slot_arrow_down = 5,
  slot_arrow_left = 6,
  slot_arrow_right = 7,
  slot_page = 8,
  slot_cancel = 9,
};

// A walk, a grid target or a tabbed-list action still under way after this many ticks is dropped.
inline constexpr std::int32_t walk_tick_limit = 240;
// At most this many wheel notches of one tick become presses.
inline constexpr std::int32_t wheel_step_cap = 10;

struct PointerPadState {
  char mode = '-';  // kind of screen recognised on the last call
  // Interface-group mapping of the current reference item: design c maps to (c - origin) * scale + origin.
  double group_scale = 1.0;
  double group_origin_x = 0, group_origin_y = 0;
  // The press queue: a run of step_count presses of step_bits, then next_count of next_bits.
  std::uint32_t step_bits = 0;
  std::int32_t step_count = 0;
  std::uint32_t next_bits = 0;
  std::int32_t next_count = 0;
  bool release_due = false;       // a press went out last tick; this one releases
  std::int32_t settle_ticks = 0;  // idle ticks still to wait after a run
  double last_marker_x = 1e9, last_marker_y = 1e9;
  double walk_target_x = 0, walk_target_y = 0;
  double last_pointer_x = 0, last_pointer_y = 0;
  bool hovering = false;  // walk: the pointer moved onto a candidate
  bool armed = false;     // walk: a click landed on a candidate, confirm on arrival
  std::int32_t tick_count = 0;
  // Tabbed list: 0 none, 1 slider, 2 side press, 3 confirm row, 4 change tab, 5 hover row.
  std::int32_t action = 0;
  double action_row_y = 0;
  std::uint32_t side_bits = 0;
  std::int32_t target_index = -1;  // wanted tab or slider value
  bool dragging = false;
  bool cell_pending = false;
  bool confirm_on_arrival = false;
  double pending_x = 0, pending_y = 0;
  double best_distance = 1e9;
  std::int32_t stall_count = 0;
  std::int32_t tab_cooldown = 0;
  std::int32_t start_countdown = 0;
  std::int32_t walk_ticks = 0;    // ticks the running walk or grid target has been under way
  std::int32_t action_ticks = 0;  // ticks the running tabbed-list action has been under way

  // Drops every queued press, walk, action and countdown; a pending release, the settle ticks and
  // the remembered positions stay, so the game still sees a release after the last press.
  void reset();
};

// The pad bits for this tick (0 when nothing is to be pressed). list is the pointer draw list;
// p.x, p.y are in its units.
std::uint32_t pointer_to_pad(PointerPadState& state, const Scene& list, const PointerPictures& pictures,
                             const MenuPointer& p);

// The cell grid, its cursor centred at (cx, cy); the state already holds the corners' group.
std::uint32_t map_cell_grid(PointerPadState& state, const Scene& list, const PointerPictures& pictures, double cx,
                            double cy, const MenuPointer& p, bool arrows);

// The tabbed list under the pointer sprite marker (an item of list); right clicks are the caller's.
std::uint32_t map_tabbed_list(PointerPadState& state, const Scene& list, const PointerPictures& pictures,
                              const DrawItem& marker, const MenuPointer& p);

}  // namespace ksn
