// The name entry: a scrolling grid of characters, a row of character categories above it and a
// command menu, all on screen at once while the script runs either the grid or the commands. Every
// tick all three are hit-tested; the part whose turn it is is driven, and categories switch in
// either turn. A click on the part that is not running is answered with the pad bit that makes the
// script switch to it (confirm from the commands to the grid, cancel back) and remembered, so that
// the clicked cell or command is moved to and confirmed once the other part runs.

#include <cmath>
#include <vector>

#include "mouse/menu_driver_common.hpp"
#include "mouse/menu_mouse.hpp"

namespace ksn {

using menu_driver::clamp32;
using menu_driver::hit_icon;
using menu_driver::list_cap;
using menu_driver::menu_accepts_input;
using menu_driver::pending_limit;
using menu_driver::settle_pending;
using menu_driver::wheel_step;
using menu_driver::wheel_target;

namespace {

constexpr std::int32_t deferred_command_limit = 30;
// Half the 21-unit spacing of the rows, so neighbouring rows touch without a gap. On a shared edge
// the later cell wins, because the hit test overwrites its result instead of stopping.
constexpr double cell_half_height = 10.5;

// Category boxes on the row above the grid, in design units: centre x and half width.
struct CategoryBox {
  double x, half;
};
constexpr CategoryBox category_boxes[8] = {{-64, 17}, {-11, 9}, {7, 9}, {25, 9}, {49, 9}, {67, 9}, {85, 9}, {138, 17}};
constexpr double category_y = -119, category_half_height = 12;

struct Grid {
  std::vector<Value> lines;
  std::int64_t mode = 0, line_pos = 0;
  bool sub_page = false;

  // sub_page is tested first because it overrides mode. A count larger than the lines left does no
  // harm, as the hit test stops at the end of the list.
  std::int32_t rows() const {
    if (sub_page) return 9;
    if (mode == 0) return 5;
    if (mode == 3) return 7;
    return 10;
  }
  // The line row r shows, null past either end: a line position below 0 shows nothing there
  // rather than reach before the list.
  const Value* line(std::int32_t r) const {
    const std::int64_t i = line_pos + r;
    if (i < 0 || static_cast<std::uint64_t>(i) >= lines.size()) return nullptr;
    return &lines[static_cast<std::size_t>(i)];
  }
  // Counts characters rather than bytes, because a two-byte Shift-JIS character fills a single
  // cell.
  static std::int64_t sjis_count(const Value& v) {
    const Bytes& text = v.as<StrObj>()->text;
    return static_cast<std::int64_t>(split_sjis({reinterpret_cast<const char*>(text.data()), text.size()}).size());
  }
  // A null line or a value of another kind has no cells, so the pointer can never hit it.
  static std::int64_t cells(const Value* line) {
    if (!line || !line->object()) return 0;
    if (line->is(ValueKind::Array)) return static_cast<std::int64_t>(line->as<ArrObj>()->items.size());
    if (line->is(ValueKind::String)) return sjis_count(*line);
    return 0;
  }

  struct Box {
    double cx, cy, w;
  };
  // Gives a cell's centre and half width in design units; k is the character count of a string
  // line and 0 for an array. Cells are 18 apart, and k centres a string on x = 31: with k = 3 the
  // middle cell c = 1 gives (2 - 3 + 15) * 9 - 95 = 31. An array starts at a fixed 15 * 9 - 95 =
  // 40.
  Box cell_box(std::int32_t c, std::int32_t r, std::int64_t k) const {
    if (mode == 4 && !sub_page) {
      constexpr double columns[4] = {-60, 3, 75, 138};
      return {columns[std::min(c, 3)], 21.0 * r - 77, 25};
    }
    const double cx = static_cast<double>(2 * static_cast<std::int64_t>(c) - k + 15) * 9 - 95;
    if (sub_page) return {cx, 21.0 * r - 52, 9};
    // From the sixth row on, the grid sits 6 units lower: row 4 is at 84 - 76 = 8 and row 5 at 105
    // - 70 = 35, a step of 27 instead of 21.
    if (mode != 0 && mode != 3 && r >= 5) return {cx, 21.0 * r - 70, 9};
    return {cx, 21.0 * r - 76, 9};
  }
};

// A grid position as column and screen row; a negative column means none, whatever the row holds.
struct Cell {
  std::int32_t c = -1, r = -1;
  bool set() const { return c >= 0; }
  bool operator==(const Cell&) const = default;
};

}  // namespace

bool MenuMouse::drive_name_entry(VM& vm, const Scene& list, const MenuPointer& p, const Value& entry, bool grid_active,
                                 std::uint32_t& bits) {
  const Value menu = field_value(entry, "menu");
  const Value chars = field_value(entry, "list");
  const Value edit = field_value(entry, "edit");
  // Without all three parts nothing can be hit-tested, but the menu still counts as driven and
  // bits is left alone.
  if (!menu.is(ValueKind::Object) || !chars.is(ValueKind::Object) || !edit.is(ValueKind::Object)) return true;

  state.owner_uid = uid_of(field_value(menu, "cursor"));
  GroupMap g;
  if (const DrawItem* reference = item_of_uid(list, uid_of(field_value(chars, "cursor")))) {
    g = group_map(list, *reference);
  }

  Grid grid;
  grid.lines = collection_values(field_value(chars, "curList"));
  grid.mode = field_int(chars, "mode", 0);
  grid.line_pos = field_int(chars, "linePos", 0);
  grid.sub_page = field_flag(chars, "subPage");

  Cell hovered;
  std::int32_t category = -1, command = -1;
  if (p.inside) {
    for (std::int32_t r = 0; r < grid.rows(); ++r) {
      const std::int64_t line_index = grid.line_pos + r;
      // Only running past the end stops the loop. A negative index goes on with a null line and no
      // cells, since later rows may still show lines.
      if (line_index >= 0 && static_cast<std::uint64_t>(line_index) >= grid.lines.size()) break;
      const Value* line = grid.line(r);
      const std::int64_t cells = std::min(Grid::cells(line), list_cap);
      const std::int64_t k = line && line->is(ValueKind::String) ? cells : 0;
      for (std::int32_t c = 0; c < cells; ++c) {
        const Grid::Box b = grid.cell_box(c, r, k);
        if (std::fabs(p.x - g.x(b.cx)) <= b.w * g.s && std::fabs(p.y - g.y(b.cy)) <= cell_half_height * g.s) {
          hovered = {c, r};
        }
      }
    }
    if (std::fabs(p.y - g.y(category_y)) <= category_half_height * g.s) {
      for (std::int32_t i = 0; i < 8; ++i) {
        if (std::fabs(p.x - g.x(category_boxes[i].x)) <= category_boxes[i].half * g.s) category = i;
      }
    }
    // The text boxes count only where no category box was hit: the first three stand for category
    // 0, the last two for category 7.
    if (category < 0) {
      const char* const boxes[5] = {"text0", "text1", "text2", "text3", "text4"};
      for (std::int32_t i = 0; i < 5; ++i) {
        const DrawItem* item = item_of_uid(list, uid_of(field_value(edit, boxes[i])));
        if (!item || !item_visible(*item)) continue;
        const HalfSize half = drawn_half_size(*item);
        // The item's position is compared with the pointer directly, without the group map; only
        // the margin of 2 units is scaled.
        if (std::fabs(p.x - item->x) <= half.w + 2 * g.s && std::fabs(p.y - item->y) <= half.h + 2 * g.s) {
          category = i < 3 ? 0 : 7;
        }
      }
    }
    command = hit_icon(menu, list, p.x, p.y);
  }

  // Asked before the early returns below, so that cooldown ticks also take note of where the
  // pointer is.
  const bool moved = pointer_moved(p);
  const std::int32_t commands = clamp32(std::min(field_int(menu, "nofCom", 0), list_cap));
  const std::int32_t command_cursor = clamp32(field_int(menu, "curY", -1));
  const std::int32_t arriving = clamp32(field_int(menu, "nextCurY", -1));
  const Cell grid_cursor{clamp32(field_int(chars, "curX", 0)), clamp32(field_int(chars, "curY", 0))};
  const Cell pending_cell{state.pending_cell_col, state.pending_cell_row};

  settle_pending(state, arriving);
  if (pending_cell.set()) {
    // A requested cell move ends when the grid cursor arrives, or is given up after pending_limit
    // ticks so that a move that never lands cannot block later ones.
    if (grid_cursor == pending_cell || ++state.pending_cell_ticks > pending_limit) {
      state.pending_cell_col = state.pending_cell_row = -1;
    }
  }
  // Ages in either turn and during a cooldown, so a switch that fails to happen cannot fire an old
  // click much later.
  if (state.deferred_command >= 0 && ++state.deferred_command_ticks > deferred_command_limit) {
    state.deferred_command = -1;
  }
  if (state.cooldown > 0) {
    // The tick after a sent bit sends nothing, which keeps two presses apart; a click falling on
    // it is not acted on.
    --state.cooldown;
    return true;
  }

  const auto clear_press_cell = [&] { state.press_cell_col = state.press_cell_row = -1; };
  const auto confirm = [&] {
    bits = mouse_confirm_bits;
    state.cooldown = 1;
  };
  // Cancel goes before everything else and drops every remembered click, so that none is carried
  // out after the script has gone back.
  if (p.right) {
    bits = mouse_cancel_bits;
    state.deferred_cell_col = state.deferred_cell_row = -1;
    state.deferred_command = -1;
    clear_press_cell();
    state.press_index = -1;
    state.cooldown = 1;
    return true;
  }

  const auto move_command = [&](std::int32_t j) {
    // A command already being reached or already asked for is not requested again, so a resting
    // pointer does not start a script thread each tick.
    if (j < 0 || j >= commands || j == arriving || j == state.pending_index) return;
    if (run_port_mouse(vm, "category", {entry, make_integer(j)})) {
      state.pending_index = j;
      state.pending_ticks = 0;
    }
  };
  const auto move_cell = [&](Cell to) {
    if (to.c < 0 || to == grid_cursor || to == Cell{state.pending_cell_col, state.pending_cell_row}) return;
    // The move counts as pending only if the script method really started.
    if (run_port_mouse(vm, "cell", {chars, make_integer(to.c), make_integer(to.r)})) {
      state.pending_cell_col = to.c;
      state.pending_cell_row = to.r;
      state.pending_cell_ticks = 0;
    }
  };
  const auto switch_category = [&](std::int32_t k) {
    if (k != field_int(entry, "curX", 1)) run_port_mouse(vm, "name", {entry, make_integer(k)});
  };
  // Categories 1 to 6 follow the moving pointer; the wide boxes at the ends only switch on a click.
  const auto hover_category = [&] {
    if (category >= 1 && category <= 6) switch_category(category);
  };
  // Read after the settling above, so a pressed cell can be confirmed on the very tick the cursor
  // arrives.
  const bool no_cell_pending = state.pending_cell_col < 0;

  if (!grid_active) {
    if (!menu_accepts_input(menu) || commands <= 0) return true;
    if (state.deferred_command >= 0) {
      const std::int32_t d = state.deferred_command;
      move_command(d);
      // The command is not confirmed here: the press branch below does that on a later tick, once
      // the cursor has arrived.
      state.press_index = d;
      state.deferred_command = -1;
    } else if (p.wheel != 0) {
      // Counts from the move still under way, if there is one, so that quick notches add up
      // instead of repeating the same step.
      move_command(wheel_target(state.pending_index >= 0 ? state.pending_index : arriving, p.wheel, commands));
      state.press_index = -1;
    } else if (p.click) {
      state.press_index = -1;
      if (category >= 0) {
        switch_category(category);
      } else if (command >= 0) {
        // Confirming at once needs the cursor at rest on the command; while it is moving, confirm
        // could act on a different one.
        if (command == command_cursor && arriving == command_cursor && state.pending_index < 0) {
          confirm();
        } else {
          move_command(command);
          state.press_index = command;
        }
      } else if (hovered.set()) {
        confirm();
        state.deferred_cell_col = hovered.c;
        state.deferred_cell_row = hovered.r;
      }
    } else if (state.press_index >= 0) {
      const std::int32_t pressed = state.press_index;
      if (command_cursor == pressed && arriving == pressed && state.pending_index < 0) {
        confirm();
        state.press_index = -1;
      }
    } else if (moved) {
      if (command >= 0) move_command(command);
      hover_category();
    }
    return true;
  }

  const Value* ready = ivar_by_name(chars, "state");
  const Value* next = ivar_by_name(chars, "stateNext");
  const auto zero = [](const Value* v) {
    return v &&
           ((v->is(ValueKind::Integer) && v->as_integer() == 0) || (v->is(ValueKind::Float) && v->as_float() == 0));
  };
  // The grid takes input only while both fields hold zero, as integer or float; a missing field
  // counts as busy. A remembered cell simply waits.
  if (!zero(ready) || !zero(next) || grid.lines.empty()) return true;

  const Cell pressed{state.press_cell_col, state.press_cell_row};
  if (state.deferred_cell_col >= 0) {
    const Cell d{state.deferred_cell_col, state.deferred_cell_row};
    move_cell(d);
    state.press_cell_col = d.c;
    state.press_cell_row = d.r;
    state.deferred_cell_col = state.deferred_cell_row = -1;
  } else if (p.wheel != 0) {
    // A press names a screen row, and scrolling puts another line there, so keeping it would
    // confirm the wrong character.
    clear_press_cell();
    run_port_mouse(vm, "scroll", {chars, make_integer(wheel_step(p.wheel))});
  } else if (p.click) {
    clear_press_cell();
    if (hovered.set()) {
      if (hovered == grid_cursor && no_cell_pending) {
        confirm();
      } else {
        move_cell(hovered);
        state.press_cell_col = hovered.c;
        state.press_cell_row = hovered.r;
      }
    } else if (category >= 0) {
      switch_category(category);
    } else if (command >= 0) {
      bits = mouse_cancel_bits;
      state.cooldown = 1;
      state.deferred_command = command;
      state.deferred_command_ticks = 0;
    }
  } else if (pressed.set()) {
    if (grid_cursor == pressed && no_cell_pending) {
      confirm();
      clear_press_cell();
    }
  } else if (moved) {
    if (hovered.set()) move_cell(hovered);
    hover_category();
  }
  return true;
}

}  // namespace ksn
