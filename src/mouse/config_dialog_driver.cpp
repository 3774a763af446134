// The settings dialog (the game's ConfigDialog, and the program's options menu built on it): rows
// hovered, clicked and stepped with the wheel, slider notches set by a click and by dragging, values
// stepped left and right, pages turned by their tabs and arrows, and the last row's back part.
// A value is changed the way the dialog changes it for a player: the cursor is moved to its row,
// then the dialog's own left and right presses step it (a slider until it shows the notch asked for).
// A change that a click started runs to its end whatever the pointer does meanwhile: hovering moves
// no cursor while it lasts, and only a new click on a row, a value, a tab or the back part (or the
// wheel, a right click or the keyboard) replaces it.
//
// Rows sit at the items' own design heights; the notches of a slider are found where their
// pictures are drawn, and at the dialog's design positions when they are not drawn. While the mouse
// is in use the host hides the dialog's cursor picture and draws a bar in its place, so the
// request for that bar is renewed on every tick the dialog is driven.

#include <cmath>
#include <vector>

#include "mouse/menu_driver_common.hpp"
#include "mouse/menu_mouse.hpp"

namespace ksn {

using menu_driver::clamp32;
using menu_driver::list_cap;
using menu_driver::settle_pending;
using menu_driver::wheel_target;

namespace menu_driver {

bool find_config_frame(VM& vm, FrameMatch& frame) {
  if (!find_frame(vm, "ConfigMain", "scriptMain", frame) && !find_frame(vm, "PortMain", "scriptMain", frame)) {
    return false;
  }
  return config_dialog_of(vm, frame).is(ValueKind::Object);
}

Value config_dialog_of(VM& vm, const FrameMatch& frame) {
  for (std::int64_t k = 1; k <= 4; ++k) {
    const Value* local = frame.slot(k);
    if (!local) break;
    if (is_instance_of(vm, *local, "ConfigDialog")) return *local;
  }
  return {};
}

}  // namespace menu_driver

namespace {

constexpr double volume_notch_x[5] = {105, 123, 141, 159, 177};
constexpr double speed_notch_x[5] = {123, 135, 147, 159, 159};

// Design x of the rows' extent, the last row's end, the back button, the slider part and the
// stepping halves.
constexpr double row_left = -80, row_right = 205, last_row_end = 88, back_left = 140;
constexpr double value_left = 96, step_split = 141;
constexpr double arrow_left = -106, arrow_right = 214;

struct ConfigView {
  std::vector<Value> items;
  std::int32_t n = 0;
  GroupMap g;

  double row_y(std::int32_t i) const {
    if (i >= n) return 86;
    const Value& item = items[static_cast<std::size_t>(i)];
    const Value* y = ivar_by_name(item, "posY");
    if (!y || !(y->is(ValueKind::Integer) || y->is(ValueKind::Float))) return 12;
    return field_number(item, "posY", 0) + 12;
  }
};

enum class SliderKind { none, volume, speed };

SliderKind slider_kind(VM& vm, const Value& item) {
  if (is_instance_of(vm, item, "ConfigVolume")) return SliderKind::volume;
  if (is_instance_of(vm, item, "ConfigSpeed")) return SliderKind::speed;
  return SliderKind::none;
}

// The notch value under x on row r, -1 when the row is no slider.
std::int32_t slider_notch(VM& vm, const Scene& list, const ConfigView& v, std::int32_t r, double x, SliderKind& kind) {
  kind = SliderKind::none;
  if (r < 0 || r >= v.n) return -1;
  const Value& item = v.items[static_cast<std::size_t>(r)];
  kind = slider_kind(vm, item);
  if (kind == SliderKind::none || !ivar_by_name(item, "value")) return -1;
  const std::vector<Value> notches = collection_values(field_value(item, "value"));
  const bool volume = kind == SliderKind::volume;
  const double* design = volume ? volume_notch_x : speed_notch_x;
  const double reach = (volume ? 9 : 6) * v.g.s;
  std::int32_t notch = 0;
  for (std::size_t k = 0; k < 5 && k < notches.size(); ++k) {
    const DrawItem* drawn = item_of_uid(list, uid_of(notches[k]));
    const double at = drawn ? drawn->x : v.g.x(design[k]);
    if (x >= at - reach) notch = static_cast<std::int32_t>(volume ? k + 1 : k);
  }
  return notch;
}

// The level a slider shows, in its notch values: its notches drawn lit (red light above 0.75, as
// the settings screens are read elsewhere) are counted, the speed slider's first lit notch being
// its value 0. -1 when the row is no slider or none of its notches is drawn, so nothing can be read.
std::int32_t slider_level(VM& vm, const Scene& list, const ConfigView& v, std::int32_t r) {
  if (r < 0 || r >= v.n) return -1;
  const Value& item = v.items[static_cast<std::size_t>(r)];
  const SliderKind kind = slider_kind(vm, item);
  if (kind == SliderKind::none) return -1;
  const std::vector<Value> notches = collection_values(field_value(item, "value"));
  std::int32_t drawn = 0, lit = 0;
  for (std::size_t k = 0; k < 5 && k < notches.size(); ++k) {
    const DrawItem* notch = item_of_uid(list, uid_of(notches[k]));
    if (!notch) continue;
    ++drawn;
    if (notch->light_r > 0.75) ++lit;
  }
  if (drawn == 0) return -1;
  return kind == SliderKind::volume ? lit : std::max(lit - 1, 0);
}

// A value change is given up after this many ticks (a slider from one end to the other takes
// about five presses of five ticks each); between a press and the next reading of a slider the
// dialog gets this many idle ticks beyond the release to apply and draw it.
constexpr std::int32_t value_change_limit = 120;
constexpr std::int32_t value_settle_ticks = 3;

// Carries out a value change asked for by a click or a drag: once the cursor stands on the value's
// row, the dialog's own left and right presses change it, as a player's would, so the dialog
// applies and draws it whatever its items keep inside. A stepped value gets its one press; a
// slider is pressed towards the level asked for until its lit notches show that level (while
// the drag lasts the level asked for may still change). True on a tick that presses.
bool press_value(VM& vm, const Scene& list, const ConfigView& v, MenuMouseState& s, std::int32_t cursor,
                 std::uint32_t& bits) {
  if (s.value_row < 0) return false;
  if (++s.value_ticks > value_change_limit || s.value_row >= v.n) {
    s.value_row = -1;
    return false;
  }
  if (s.value_wait > 0) {
    --s.value_wait;
    return false;
  }
  if (cursor != s.value_row || s.pending_index >= 0) return false;
  std::uint32_t press = s.value_bits;
  if (s.value_target >= 0) {
    const std::int32_t level = slider_level(vm, list, v, s.value_row);
    if (level < 0 || level == s.value_target) {
      if (level < 0 || s.drag_row < 0) s.value_row = -1;
      return false;
    }
    press = level < s.value_target ? mouse_right_bits : mouse_left_bits;
  } else {
    s.value_row = -1;
  }
  bits = press;
  s.cooldown = 1;
  s.value_wait = value_settle_ticks;
  return true;
}

void start_value_change(MenuMouseState& s, std::int32_t row, std::uint32_t press, std::int32_t target) {
  s.value_row = row;
  s.value_bits = press;
  s.value_target = target;
  s.value_wait = 0;
  s.value_ticks = 0;
}

}  // namespace

bool MenuMouse::drive_config_dialog(VM& vm, const Scene& list, const MenuPointer& p, const Value& dialog,
                                    std::uint32_t& bits) {
  if (!ivar_by_name(dialog, "pageList")) return true;
  const std::vector<Value> pages = collection_values(field_value(dialog, "pageList"));
  const std::int64_t page = field_int(dialog, "page", 0);
  if (page < 0 || static_cast<std::uint64_t>(page) >= pages.size()) return true;
  const Value& shown = pages[static_cast<std::size_t>(page)];
  const Value* items_field = ivar_by_name(shown, "items");
  if (!items_field || !(items_field->is(ValueKind::Array) || items_field->is(ValueKind::Object))) return true;

  ConfigView v;
  v.items = collection_values(*items_field);
  if (static_cast<std::int64_t>(v.items.size()) > list_cap) v.items.resize(static_cast<std::size_t>(list_cap));
  v.n = static_cast<std::int32_t>(v.items.size());

  const std::size_t tab_count = std::min<std::size_t>(pages.size(), static_cast<std::size_t>(list_cap));
  std::vector<const DrawItem*> tabs(tab_count);
  for (std::size_t k = 0; k < tab_count; ++k) tabs[k] = item_of_uid(list, uid_of(field_value(pages[k], "tagBase")));

  const std::int64_t cursor_uid = uid_of(field_value(dialog, "cursor"));
  const DrawItem* reference = item_of_uid(list, cursor_uid);
  if (!reference && !tabs.empty()) reference = tabs[0];
  if (reference) v.g = group_map(list, *reference);
  const GroupMap& g = v.g;

  state.owner_uid = cursor_uid;
  state.highlight_x0 = -86;
  state.highlight_x1 = 196;
  state.highlight_height = 17;
  state.highlight_r = 9 / 255.0;
  state.highlight_g = 80 / 255.0;
  state.highlight_b = 118 / 255.0;
  state.highlight_alpha = 0.8;

  std::int32_t row = -1, tab = -1;
  bool back = false, left_arrow = false, right_arrow = false;
  if (p.inside) {
    if (g.x(row_left) <= p.x && p.x <= g.x(row_right)) {
      for (std::int32_t i = 0; i <= v.n; ++i) {
        if (std::fabs(p.y - g.y(v.row_y(i))) <= 9 * g.s) row = i;
      }
    }
    if (row == v.n && p.x > g.x(last_row_end)) {
      row = -1;
      back = p.x >= g.x(back_left);
    }
    for (std::size_t k = 0; k < tabs.size(); ++k) {
      if (tabs[k] && item_visible(*tabs[k]) && pointer_on(*tabs[k], p.x, p.y)) tab = static_cast<std::int32_t>(k);
    }
    if (tab < 0 && !tabs.empty() && tabs.front() && tabs.back() && std::fabs(p.y - tabs.front()->y) <= 12 * g.s) {
      left_arrow = g.x(arrow_left) < p.x && p.x < tabs.front()->x;
      right_arrow = tabs.back()->x < p.x && p.x < g.x(arrow_right);
    }
  }

  const bool moved = pointer_moved(p);
  const std::int32_t cursor = clamp32(field_int(dialog, "curY", 0));
  settle_pending(state, cursor);
  if (state.cooldown > 0) {
    --state.cooldown;
    return true;
  }
  const auto confirm = [&] {
    bits = mouse_confirm_bits;
    state.cooldown = 1;
  };
  if (p.right) {
    bits = mouse_cancel_bits;
    state.drag_row = state.press_index = state.value_row = -1;
    state.cooldown = 1;
    return true;
  }
  const std::int64_t ready = field_int(dialog, "state", -1), next = field_int(dialog, "stateNext", -1);
  if ((ready != 3 && ready != 4) || (next != 0 && next != 3 && next != 4)) return true;

  const auto move_row = [&](std::int32_t r) {
    if (r < 0 || r > v.n || r == cursor || r == state.pending_index) return;
    if (run_port_mouse(vm, "row", {dialog, make_integer(r)})) {
      state.pending_index = r;
      state.pending_ticks = 0;
    }
  };
  const auto set_notch = [&](SliderKind kind, std::int32_t r, std::int32_t notch) {
    return run_port_mouse(vm, kind == SliderKind::volume ? "volume" : "speed",
                          {dialog, make_integer(r), make_integer(notch)});
  };
  const auto turn = [&](std::int64_t to) { run_port_mouse(vm, "tab", {dialog, make_integer(to)}); };

  if (state.drag_row >= 0 && p.down) {
    SliderKind kind = SliderKind::none;
    const std::int32_t notch = slider_notch(vm, list, v, state.drag_row, p.x, kind);
    if (notch >= 0 && notch != state.drag_notch && set_notch(kind, state.drag_row, notch)) state.drag_notch = notch;
    if (notch >= 0 && (state.value_row != state.drag_row || notch != state.value_target)) {
      start_value_change(state, state.drag_row, 0, notch);
    }
    press_value(vm, list, v, state, cursor, bits);
    return true;
  }
  if (p.wheel != 0) {
    state.press_index = state.value_row = -1;
    if (tab >= 0 || left_arrow || right_arrow) {
      turn(p.wheel > 0 ? -1 : 100);
    } else {
      move_row(wheel_target(state.pending_index >= 0 ? state.pending_index : cursor, p.wheel, v.n + 1));
    }
    return true;
  }
  if (p.click) {
    state.press_index = -1;
    // A click on nothing, or on the label of the very row being changed, leaves the change going.
    const bool on_changing_label = row >= 0 && row == state.value_row && p.x < g.x(value_left);
    if (back || tab >= 0 || left_arrow || right_arrow || (row >= 0 && !on_changing_label)) state.value_row = -1;
    if (back) {
      bits = mouse_cancel_bits;
      state.cooldown = 1;
    } else if (tab >= 0) {
      if (tab != page) turn(tab);
    } else if (left_arrow || right_arrow) {
      turn(left_arrow ? -1 : 100);
    } else if (row == v.n) {
      if (cursor == v.n) {
        confirm();
      } else {
        move_row(v.n);
        state.press_index = v.n;
      }
    } else if (row >= 0 && p.x >= g.x(value_left)) {
      SliderKind kind = SliderKind::none;
      const std::int32_t notch = slider_notch(vm, list, v, row, p.x, kind);
      if (notch >= 0) {
        set_notch(kind, row, notch);
        state.drag_row = row;
        state.drag_notch = notch;
        start_value_change(state, row, 0, notch);
      } else {
        const bool back_step = p.x < g.x(step_split);
        run_port_mouse(vm, "step", {dialog, make_integer(row), make_integer(back_step ? -1 : 1)});
        start_value_change(state, row, back_step ? mouse_left_bits : mouse_right_bits, -1);
      }
      // Set whether or not the move started: the value's row is where the cursor goes.
      state.pending_index = row;
      state.pending_ticks = 0;
    } else if (row >= 0) {
      if (row == cursor) {
        confirm();
      } else {
        move_row(row);
      }
    }
    return true;
  }
  if (press_value(vm, list, v, state, cursor, bits)) return true;
  const std::int32_t pressed = state.press_index;
  if (pressed >= 0) {
    if (cursor == pressed && state.pending_index < 0) {
      confirm();
      state.press_index = -1;
    }
  } else if (moved && row >= 0 && state.value_row < 0) {
    move_row(row);
  }
  return true;
}

}  // namespace ksn
