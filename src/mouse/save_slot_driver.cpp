// The two menus that show a window onto a longer list: the save-slot list of the load and save
// screens (up to three slots shown; the wheel steps the cursor through them and scrolls past them)
// and the gallery (a page of 8 x 4 pictures, pages turned by the wheel and the page tabs). The
// list takes one notch a tick at most, and a press past its rows takes two (the press and its
// release), so notches that come faster wait their turn: N notches move the list N rows. Items
// are found from the menus' own layout numbers; clicks and hovering go through the list driver,
// while the wheel scrolls or turns pages instead of stepping the cursor.

#include <cmath>

#include "mouse/menu_driver_common.hpp"
#include "mouse/menu_mouse.hpp"

namespace ksn {

using menu_driver::clamp32;
using menu_driver::wheel_step;
using menu_driver::wheel_target;

namespace {

// Half the width of a slot row, in design units about the list's baseX.
constexpr double slot_half_width = 150;

// The pages the gallery's three tabs lead to.
constexpr std::int64_t tab_pages[3] = {0, 3, 7};

// The first grouped item of the whole list carries the interface group the slot rows sit in.
GroupMap first_group(const Scene& list) {
  for (const DrawItem& item : list.items) {
    if (item.ui_grouped) return group_map(list, item);
  }
  return {};
}

bool blocks_input(std::int64_t s) { return s == 1 || s == 3; }

}  // namespace

bool MenuMouse::drive_shiori_menu(VM& vm, const Scene& list, const MenuPointer& p, const Value& receiver,
                                  const Value& local2, const Value& local3, std::uint32_t& bits) {
  if (!receiver.is(ValueKind::Object)) return false;
  const Value slots = field_value(receiver, "list");
  if (!slots.is(ValueKind::Object)) return false;

  const std::int64_t bottom = field_int(slots, "listBtm", 0);
  // A negative bottom shows no rows; the offset is only needed (and only safe to form) for 0 and 1.
  const std::int32_t n = bottom < 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(bottom, 2) + 1);
  const std::int64_t o = bottom >= 0 && bottom < 2 ? 1 - bottom : 0;
  const std::int32_t cursor = clamp32(field_int(slots, "cur", 0));
  const double base_x = field_number(slots, "baseX", 0), base_y = field_number(slots, "baseY", 0);
  const double pitch = field_number(slots, "pitch", 0);
  const GroupMap g = first_group(list);

  // Notches wait for the list, never more than it has slots to go through (a spin at either end
  // is not kept to undo later), and are dropped for another list or a click.
  if (state.wheel_list != slots.object()) {
    state.wheel_list = slots.object();
    state.wheel_queue = 0;
  }
  if (p.click || p.right) state.wheel_queue = 0;
  const std::int64_t span = std::clamp<std::int64_t>(bottom, 1, menu_driver::list_cap);
  state.wheel_queue = clamp32(std::clamp<std::int64_t>(std::int64_t{state.wheel_queue} + p.wheel, -span, span));

  std::int32_t h = -1;
  if (p.inside) {
    for (std::int32_t i = 0; i < n; ++i) {
      const double py = g.y(static_cast<double>(i + 1 + o) * pitch + base_y);
      if (std::fabs(p.y - py) <= pitch * 0.5 * g.s && g.x(base_x - slot_half_width) <= p.x &&
          p.x <= g.x(base_x + slot_half_width)) {
        h = i;
      }
    }
  }
  if (blocks_input(field_int(slots, "state", 0)) || blocks_input(field_int(slots, "stateNext", 0))) return true;

  if (state.wheel_queue != 0 && state.cooldown == 0) {
    state.last_pointer_x = p.x;
    state.last_pointer_y = p.y;
    state.press_index = -1;
    const int notch = state.wheel_queue > 0 ? 1 : -1;
    state.wheel_queue -= notch;
    const std::int64_t step = wheel_step(notch);
    // Past the shown rows only the list's own pad handling knows where the other slots are kept
    // and how to draw them: on the edge row of a list longer than its rows, the wheel presses up
    // or down as a player would, and the list scrolls itself (the cooldown makes the next tick the
    // release, and the list blocks input while it moves).
    const bool edge = step < 0 ? cursor <= 0 : cursor >= n - 1;
    if (bottom > 2 && edge) {
      bits = step < 0 ? mouse_up_bits : mouse_down_bits;
      state.cooldown = 1;
      return true;
    }
    run_port_mouse(vm, "shioriStep", {slots, local2, local3, make_integer(step)});
    return true;
  }
  MenuPointer still = p;
  still.wheel = 0;  // the wheel scrolls this list, it never steps the cursor
  const Mover mover = [&](std::int32_t row) {
    return run_port_mouse(vm, "shiori", {slots, local2, local3, make_integer(row)});
  };
  drive_list(h, cursor, n, still, mover, bits);
  return true;
}

bool MenuMouse::drive_gallery(VM&, const Scene& list, const MenuPointer& p, const Value& gallery, const Value& view,
                              std::uint32_t& bits) {
  if (!view.is(ValueKind::Object)) return false;
  const DrawItem* cursor_item = item_of_uid(list, uid_of(field_value(view, "cur0")));
  if (!cursor_item || !item_visible(*cursor_item)) return false;
  const GroupMap g = group_map(list, *cursor_item);

  const std::int64_t pages = static_cast<std::int64_t>(collection_values(field_value(gallery, "page")).size());
  const std::int64_t shown = field_int(gallery, "curPage", 0);
  const std::int64_t asked = field_int(gallery, "nextPage", 0);

  std::int32_t cell = -1, tab = -1;
  if (p.inside) {
    for (std::int32_t i = 0; i < 32; ++i) {
      const double cx = g.x((i / 4) * 50.0 - 175), cy = g.y((i % 4) * 50.0 - 69);
      if (std::fabs(p.x - cx) <= 25 * g.s && std::fabs(p.y - cy) <= 25 * g.s) cell = i;
    }
    const char* const tags[3] = {"tag0", "tag1", "tag2"};
    for (std::int32_t k = 0; k < 3; ++k) {
      const DrawItem* item = item_of_uid(list, uid_of(field_value(gallery, tags[k])));
      if (item && pointer_on(*item, p.x, p.y)) tab = k;
    }
  }

  const bool tab_click = p.click && tab >= 0;
  if (pages > 0 && state.cooldown == 0 && (p.wheel != 0 || tab_click)) {
    const std::int32_t count = clamp32(pages);
    const std::int64_t wanted =
        tab_click ? std::min(tab_pages[tab], pages - 1) : wheel_target(clamp32(asked), p.wheel, count);
    // Asked once: while the script is still turning to another page, further turns are dropped.
    if (wanted != shown && asked == shown) {
      if (Value* field = ivar_by_name(gallery, "nextPage")) *field = make_integer(wanted);
    }
    state.last_pointer_x = p.x;
    state.last_pointer_y = p.y;
    state.press_index = -1;
    return true;
  }

  const std::int64_t index =
      std::int64_t{clamp32(field_int(gallery, "curX", 0))} * 4 + clamp32(field_int(gallery, "curY", 0));
  MenuPointer still = p;
  still.wheel = 0;
  const Mover mover = [&](std::int32_t i) {
    if (Value* x = ivar_by_name(gallery, "nextX")) *x = make_integer(i / 4);
    if (Value* y = ivar_by_name(gallery, "nextY")) *y = make_integer(i % 4);
    return true;
  };
  drive_list(cell, clamp32(index), 32, still, mover, bits);
  return true;
}

}  // namespace ksn
