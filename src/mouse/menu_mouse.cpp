/*
 * On each tick the running script threads are searched for a known menu, and the driver for that
 * menu turns the pointer into button bits or into a cursor move. Moves are not made here directly:
 * they run as script threads on a PortMouse object, and a started move stays in the shared state
 * as pending until the menu's own cursor fields show that it arrived. A click away from the cursor
 * is remembered the same way and becomes a confirm press on arrival. The command menu also needs
 * its script's stored cursor result kept in step, which is found by scanning the method's
 * bytecode.
 */
#include "mouse/menu_mouse.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "data/process.hpp"
#include "mouse/menu_driver_common.hpp"
#include "vm/opcodes.hpp"
#include "vm/sources.hpp"
#include "vm/vm.hpp"

namespace ksn {

namespace {

using menu_driver::clamp32;
using menu_driver::config_dialog_of;
using menu_driver::find_config_frame;
using menu_driver::list_cap;
using menu_driver::saturating_index;
using menu_driver::menu_accepts_input;
using menu_driver::settle_pending;
using menu_driver::wheel_target;

// A method whose top frame means a command menu is waiting, with the bits handed on to PortMouse's
// select for it.
struct CommandRow {
  std::string_view cls, method;
  std::int32_t bits;
};
constexpr CommandRow command_menu_frames[] = {
    {"MainMenu", "scriptMain", 32},
    {"GameMenu", "scriptMain", 32},
    {"GameMenuMap", "selectMenu", 32},
};

}  // namespace

// What one tick knows of the command menu it found. The thread is a bare pointer, so the later
// mirror write checks it again before use.
struct MenuMouse::CommandMatch {
  Thread* thread = nullptr;
  std::size_t frame_index = 0;
  const Method* method = nullptr;
  Value receiver, menu;
  std::int32_t confirm_bits = 32;
};

// Finds where a method keeps the result of its moveCursorD call by looking at the instruction
// right after the send: a pop into an instance variable gives kind 1, a pop into a local gives
// kind 2, each with its index. Any other method keeps the default result.
CursorStore scan_cursor_store(const Method& method) {
  CursorStore result;
  const std::vector<Instruction>& code = method.code;
  if (code.size() < 2 || !method.owner || !method.owner->source) return result;
  const std::vector<ClassConstant>& constants = method.owner->source->constants;
  // The bound stops one short of the end, so code[i + 1] below exists.
  for (std::size_t i = 0; i + 1 < code.size(); ++i) {
    const Instruction& in = code[i];
    if ((in.op != op(Op::send) && in.op != op(Op::send16)) || in.a != 0) continue;
    if (in.b < 0 || static_cast<std::size_t>(in.b) >= constants.size()) continue;
    const ClassConstant& c = constants[static_cast<std::size_t>(in.b)];
    if (c.tag != 7 || c.text != "moveCursorD") continue;
    const Instruction& next = code[i + 1];
    if (next.op == op(Op::pop_ivar)) result = {1, next.a};
    if (next.op == op(Op::pop_local)) result = {2, next.a};
    // The first such send decides, even when no pop follows it.
    return result;
  }
  return result;
}

void MenuMouse::bind(VM& vm) {
  if (vm_ == &vm) return;
  // Methods and threads of another machine may share addresses with this one's.
  vm_ = &vm;
  stores_.clear();
  mirror_ = {};
}

// Results are kept per method address, failures included, so the bytecode is scanned once per
// method for as long as the same machine stays bound.
CursorStore MenuMouse::cursor_store(const Method& method) {
  const auto it = stores_.find(&method);
  if (it != stores_.end()) return it->second;
  const CursorStore result = scan_cursor_store(method);
  stores_.emplace(&method, result);
  return result;
}

// Runs a PortMouse method on a script thread of its own. True means only that the thread was
// started; whether the cursor got there is learnt later, through settle_pending.
bool MenuMouse::run_port_mouse(VM& vm, std::string_view method, std::vector<Value> args) {
  bind(vm);
  ClassObj* cls = find_class_quietly(vm, "PortMouse");
  if (!cls) return false;
  try {
    const Value receiver = vm.make_object(cls);
    Thread* t = vm.spawn(receiver, method, std::move(args), "thread");
    t->wake_tick = vm.tick;
    t->start_fiber();
  } catch (const std::exception&) {
    // A fiber that cannot be made starts no move; the menu keeps its cursor.
    return false;
  }
  return true;
}

// Writes value to the place where the waiting menu method stores its moveCursorD result, so that
// the method's own copy agrees with a move it did not make itself. Does nothing unless the frame
// remembered by the last select is still the one running.
void MenuMouse::mirror_cursor(VM& vm, const Value& value) {
  if (vm_ != &vm || !mirror_.thread) return;
  Thread* t = mirror_.thread;
  // The remembered thread may be gone by now, so its address is looked for in the run list before
  // anything is read through it.
  if (std::find(vm.run_list.begin(), vm.run_list.end(), t) == vm.run_list.end()) return;
  // A new thread can take over an old address; the serial tells them apart.
  if (t->finished || t->serial != mirror_.serial) return;
  if (mirror_.frame_index >= t->frames.size()) return;
  const CallFrame& f = t->frames[mirror_.frame_index];
  // The same depth may by now hold a call of another method, whose slots mean something else.
  if (f.method != mirror_.method || !f.method) return;
  const CursorStore store = cursor_store(*f.method);
  if (store.kind == 1) {
    if (f.base < 0 || static_cast<std::uint64_t>(f.base) >= t->stack.size()) return;
    const Value& receiver = t->stack[static_cast<std::size_t>(f.base)];
    if (!receiver.is(ValueKind::Object) || !receiver.object()) return;
    std::vector<Value>& ivars = receiver.as<ObjObj>()->ivars;
    if (store.index < 0 || static_cast<std::size_t>(store.index) >= ivars.size()) return;
    ivars[static_cast<std::size_t>(store.index)] = value;
  } else if (store.kind == 2) {
    // Locals lie just above the receiver, which sits at the frame's base: base 10 and index 2 give
    // stack slot 13.
    const std::int64_t at = f.base + 1 + store.index;
    if (store.index < 0 || at < 0 || static_cast<std::uint64_t>(at) >= t->stack.size()) return;
    t->stack[static_cast<std::size_t>(at)] = value;
  }
}

// Takes the first live thread whose top frame is in the table and whose receiver holds a
// CommandMenu, or an instance of a subclass, in its menu field.
bool MenuMouse::find_command_menu(VM& vm, CommandMatch& match) {
  ClassObj* command_menu = find_class_quietly(vm, "CommandMenu");
  if (!command_menu) return false;
  for (Thread* t : vm.run_list) {
    if (!t || t->finished || t->frames.empty()) continue;
    const CallFrame& f = t->frames.back();
    if (!f.method || !f.method->owner || !f.method->owner->source) continue;
    const CommandRow* row = nullptr;
    for (const CommandRow& r : command_menu_frames) {
      if (frame_runs(f, r.cls, r.method)) row = &r;
    }
    if (!row) continue;
    if (f.base < 0 || static_cast<std::uint64_t>(f.base) >= t->stack.size()) continue;
    const Value& receiver = t->stack[static_cast<std::size_t>(f.base)];
    if (!receiver.is(ValueKind::Object)) continue;
    const Value menu = field_value(receiver, "menu");
    if (!menu.is(ValueKind::Object) || !menu.object()) continue;
    bool is_menu = false;
    for (const ClassObj* c = menu.as<ObjObj>()->cls; c && !is_menu; c = c->superclass) is_menu = c == command_menu;
    // Without a known store the script's cursor could not be mirrored after a move, so such a
    // method is passed over.
    if (!is_menu || cursor_store(*f.method).kind == 0) continue;
    match = CommandMatch{t, t->frames.size() - 1, f.method, receiver, menu, row->bits};
    return true;
  }
  return false;
}

// Gives the letter of the running menu, or 0. The order of the tests is the priority when several
// would match; 'c' fills command, 'w' needs no frame, and the other letters leave their match in
// frame.
char MenuMouse::recognise(VM& vm, CommandMatch& command, FrameMatch& frame) {
  if (find_command_menu(vm, command)) return 'c';
  if (find_config_frame(vm, frame)) return 's';
  for (Thread* t : vm.run_list) {
    if (!t || t->finished || t->frames.empty()) continue;
    const CallFrame& f = t->frames.back();
    if (frame_runs(f, "ControlPad", "wait") && f.base >= 0 && static_cast<std::uint64_t>(f.base) < t->stack.size()) {
      return 'w';
    }
  }
  if (find_frame(vm, "Selector", "waitSelect", frame)) return 'q';
  if (find_frame(vm, "KaiwaMain", "wadaiSelect", frame)) return 'k';
  if (find_frame(vm, "LoadMenu", "selectShiori", frame) || find_frame(vm, "SaveMenu", "selectShiori", frame)) {
    return 'l';
  }
  if (find_frame(vm, "Gallery", "scriptMain", frame)) return 'y';
  if (find_top_frame(vm, "NameEntry", "selectChar", frame)) return 'g';
  if (find_top_frame(vm, "NameEntry", "scriptMain", frame)) return 'n';
  return 0;
}

// True when the pointer went more than 1 unit since the last call. The position is stored on every
// call, so a drift of 0.8 per tick never counts as movement. The drivers call this ahead of their
// cooldown test, which keeps the stored position current on skipped ticks too.
bool MenuMouse::pointer_moved(const MenuPointer& p) {
  // A stored x of 1e8 or more means that there is no earlier position to compare with.
  const bool moved = state.last_pointer_x < 1e8 &&
                     std::hypot(p.x - state.last_pointer_x, p.y - state.last_pointer_y) > 1.0;
  state.last_pointer_x = p.x;
  state.last_pointer_y = p.y;
  return moved;
}

// The entry for one tick. True means a menu was recognised and handled, even if nothing was
// pressed; bits then holds this tick's presses.
bool MenuMouse::drive_menu(VM& vm, const Scene& list, const MenuPointer& p, std::uint32_t& bits) {
  bind(vm);
  bits = 0;
  // The highlight is cleared every tick, so a driver that wants one has to ask for it again.
  state.owner_uid = 0;
  state.highlight_x0 = state.highlight_x1 = state.highlight_height = 0;
  state.highlight_r = state.highlight_g = state.highlight_b = 1;
  state.highlight_alpha = 0;
  if (!p.down) state.drag_row = -1;

  CommandMatch command;
  FrameMatch frame;
  char letter = 0;
  try {
    letter = recognise(vm, command, frame);
  } catch (...) {
    // A class that fails to build while it is looked up is no menu; the tick goes on.
    letter = 0;
  }

  // Indices kept for one menu mean nothing in another, so a change of letter drops every waiting
  // move, press and drag. The cooldown is kept, so a press just before the change still gets its
  // idle tick.
  if (letter != state.last_mode) {
    state.press_index = state.pending_index = state.drag_row = -1;
    state.pending_cell_col = state.pending_cell_row = state.press_cell_col = -1;
    state.value_row = -1;
    state.wheel_queue = 0;
    // The two name entry modes hand over to each other, so a deferred cell or command must outlive
    // that one switch.
    const bool name_entry_switch = (letter == 'g' && state.last_mode == 'n') || (letter == 'n' && state.last_mode == 'g');
    if (!name_entry_switch) state.deferred_cell_col = state.deferred_command = -1;
    state.last_mode = letter;
  }

  try {
    switch (letter) {
      case 'c':
        drive_command_menu(vm, list, p, command, bits);
        return true;
      case 'w':
        // A plain wait has no cursor, so a click anywhere confirms and a right click cancels, the
        // latter winning if both come. After a press on tick 5, tick 6 only counts the cooldown
        // down with no bits set, and tick 7 may press again.
        if (state.cooldown > 0) {
          --state.cooldown;
        } else if (p.click || p.right) {
          bits = p.right ? mouse_cancel_bits : mouse_confirm_bits;
          state.cooldown = 1;
        }
        return true;
      case 'q': {
        // Slot 0 is the frame's receiver and slot k its local k - 1.
        const Value* receiver = frame.slot(0);
        return drive_selector(vm, list, p, receiver ? *receiver : Value{}, bits);
      }
      case 'k': {
        const Value* local0 = frame.slot(1);
        const Value* local1 = frame.slot(2);
        if (!local0 || !local1) return false;
        return drive_topic_menu(vm, list, p, *local0, *local1, bits);
      }
      case 's':
        return drive_config_dialog(vm, list, p, config_dialog_of(vm, frame), bits);
      case 'l': {
        // The highest slot needed is tested first, before the lower ones are dereferenced.
        const Value* local3 = frame.slot(4);
        if (!local3) return false;
        return drive_shiori_menu(vm, list, p, *frame.slot(0), *frame.slot(3), *local3, bits);
      }
      case 'y': {
        const Value* local7 = frame.slot(8);
        if (!local7) return false;
        return drive_gallery(vm, list, p, *frame.slot(0), *local7, bits);
      }
      case 'g':
      case 'n':
        return drive_name_entry(vm, list, p, *frame.slot(0), letter == 'g', bits);
      default:
        print_stacks(vm);
        return false;
    }
  } catch (...) {
    // Nothing a script object holds may stop the tick: the menu is left as it is this tick.
    bits = 0;
    return letter != 0;
  }
}

// Prints the live call stacks to stderr when KSN_MOUSE_STACKS is set, on ticks where no menu was
// recognised. The variable is read once per process; the last name on a line is the innermost
// call.
void MenuMouse::print_stacks(VM& vm) const {
  static const bool wanted = env_value("KSN_MOUSE_STACKS").has_value();
  if (!wanted) return;
  for (const Thread* t : vm.run_list) {
    if (!t || t->finished || t->frames.empty()) continue;
    std::fprintf(stderr, "stack %lld:", static_cast<long long>(vm.tick));
    for (const CallFrame& f : t->frames) {
      if (f.method && f.method->owner) std::fprintf(stderr, " %s.%s", f.method->owner->name.c_str(), f.method->name.c_str());
    }
    std::fprintf(stderr, "\n");
  }
}

// Two positions matter here: curY, and nextCurY for where the cursor is heading. Moves are judged
// against nextCurY, but a confirm waits until both agree and nothing is pending.
void MenuMouse::drive_command_menu(VM& vm, const Scene& list, const MenuPointer& p, const CommandMatch& match,
                                   std::uint32_t& bits) {
  const Value& m = match.menu;
  const Value cursor_object = field_value(m, "cursor");
  if (cursor_object.is(ValueKind::Object) && cursor_object.object()) {
    const ObjObj* c = cursor_object.as<ObjObj>();
    // The cursor's first instance variable serves as its uid; if it is no integer, the 0 set by
    // drive_menu stays.
    if (!c->ivars.empty() && c->ivars[0].is(ValueKind::Integer)) state.owner_uid = c->ivars[0].as_integer();
  }
  const std::int32_t n = clamp32(std::min(field_int(m, "nofCom", 0), list_cap));
  const std::int32_t cursor = clamp32(field_int(m, "curY", -1));
  const std::int32_t arriving = clamp32(field_int(m, "nextCurY", -1));
  const bool accepts = menu_accepts_input(m);

  std::unordered_map<std::int64_t, const DrawItem*> by_owner;
  for (const DrawItem& item : list.items) {
    // When an owner has several drawn items, the last one in the list is kept.
    if (item.owner != 0) by_owner[item.owner] = &item;
  }

  std::int32_t h = -1;
  const Value icons = field_value(m, "icon");
  if (icons.is(ValueKind::Array) && icons.object() && p.inside) {
    const std::vector<Value>& items = icons.as<ArrObj>()->items;
    double best = 0;
    for (std::int32_t i = 0; i < n && static_cast<std::size_t>(i) < items.size(); ++i) {
      Value icon = items[static_cast<std::size_t>(i)];
      if (!icon.is(ValueKind::Object) || !icon.object()) continue;
      const ObjObj* obj = icon.as<ObjObj>();
      // An icon may wrap another object in its first instance variable; the drawn item then
      // belongs to the inner one.
      if (!obj->ivars.empty() && obj->ivars[0].is(ValueKind::Object)) icon = obj->ivars[0];
      const auto it = by_owner.find(uid_of(icon));
      if (uid_of(icon) == 0 || it == by_owner.end()) continue;
      const DrawItem& item = *it->second;
      if (!item_visible(item) || !pointer_on(item, p.x, p.y)) continue;
      const HalfSize half = drawn_half_size(item);
      const double area = half.w * half.h;
      // Where icons overlap, the smallest wins, and the lower index on a tie. Half sizes give a
      // quarter of the real area, which leaves the order unchanged.
      if (h < 0 || area < best) h = i, best = area;
    }
  }

  const bool moved = pointer_moved(p);
  settle_pending(state, arriving);
  if (state.cooldown > 0) {
    --state.cooldown;
    return;
  }
  // This comes before the accepts test, so a cancel is sent even while the menu refuses other
  // input.
  if (p.right) {
    state.press_index = -1;
    bits = mouse_cancel_bits;
    state.cooldown = 1;
    return;
  }
  if (!accepts || n <= 0) return;

  // Starts a move to command i, unless the cursor is already heading there or the same move is
  // pending, so that hovering does not spawn a thread each tick.
  const auto select_command = [&](std::int32_t i) {
    if (i < 0 || i >= n || i == arriving || i == state.pending_index) return;
    if (!find_class_quietly(vm, "PortMouse")) return;
    // Set before the thread starts, so that the target of the mirror write is known by the time
    // the move runs.
    mirror_ = {match.thread, match.thread->serial, match.frame_index, match.method};
    if (!run_port_mouse(vm, "select", {m, make_integer(i), make_integer(match.confirm_bits)})) return;
    state.pending_index = i;
    state.pending_ticks = 0;
  };
  const auto confirm = [&] {
    bits = mouse_confirm_bits;
    state.cooldown = 1;
    state.press_index = -1;
  };

  if (p.wheel != 0) {
    // Counting from the pending target lets quick turns add up. With 5 commands and base 4, one
    // notch towards the user (-1) gives (4 + 1) mod 5 = 0.
    const std::int32_t b = state.pending_index >= 0 ? state.pending_index : arriving;
    select_command(wheel_target(b, p.wheel, n));
    state.press_index = -1;
    return;
  }
  if (p.click && h >= 0) {
    if (h == cursor && arriving == cursor && state.pending_index < 0) {
      confirm();
    } else {
      select_command(h);
      // Set even if select_command declined because hovering had already started this move; the
      // click then still confirms on arrival.
      state.press_index = h;
    }
    return;
  }
  const std::int32_t pressed = state.press_index;
  // While a click waits for its command, hovering starts no move that would lead the cursor away.
  if (pressed >= 0) {
    if (cursor == pressed && arriving == pressed && state.pending_index < 0) confirm();
  } else if (moved && h >= 0) {
    select_command(h);
  }
}

// The common behaviour of menus with a single cursor index: h is the entry under the pointer or
// -1, l the cursor's entry and m the number of entries. The mover starts a move and says whether
// it started; only then is the entry pending.
void MenuMouse::drive_list(std::int32_t h, std::int32_t l, std::int32_t m, const MenuPointer& p, const Mover& mover,
                           std::uint32_t& bits) {
  const bool moved = pointer_moved(p);
  settle_pending(state, l);
  if (state.cooldown > 0) {
    --state.cooldown;
    return;
  }
  if (p.right) {
    bits = mouse_cancel_bits;
    state.cooldown = 1;
    state.press_index = -1;
    return;
  }
  const auto move_to = [&](std::int32_t j) {
    if (j < 0 || j >= m || j == l || j == state.pending_index) return;
    if (mover(j)) {
      state.pending_index = j;
      state.pending_ticks = 0;
    }
  };
  const auto confirm = [&] {
    bits = mouse_confirm_bits;
    state.cooldown = 1;
    state.press_index = -1;
  };
  // An empty list must not reach wheel_target, which divides by m.
  if (p.wheel != 0 && m > 0) {
    move_to(wheel_target(state.pending_index >= 0 ? state.pending_index : l, p.wheel, m));
    state.press_index = -1;
    return;
  }
  if (p.click && h >= 0) {
    if (h == l && state.pending_index < 0) {
      confirm();
    } else {
      move_to(h);
      state.press_index = h;
    }
    return;
  }
  const std::int32_t pressed = state.press_index;
  if (pressed >= 0) {
    if (l == pressed && state.pending_index < 0) confirm();
  } else if (moved) {
    // With nothing under the pointer h is -1, which move_to turns away.
    move_to(h);
  }
}

// Drives a grid of choices as one list, numbered down each column in turn. With selX 1 and selY 2
// there are 2 columns of 3 rows, and entry 4 is column 1, row 1.
bool MenuMouse::drive_selector(VM& vm, const Scene& list, const MenuPointer& p, const Value& selector,
                               std::uint32_t& bits) {
  const DrawItem* spr = item_of_uid(list, uid_of(field_value(selector, "spr")));
  if (!spr || field_flag(selector, "pauseFlag")) return true;
  const GroupMap g = group_map(list, *spr);
  // Negative counts are read as 0 and counts past the cap as the cap, so the + 1 cannot wrap and
  // the hit test (whose indices stay below the cap) places every cell as the full count would; the
  // product is taken in 64 bits and capped.
  const std::int64_t columns = std::clamp<std::int64_t>(field_int(selector, "selX", 0), 0, list_cap) + 1;
  const std::int64_t rows = std::clamp<std::int64_t>(field_int(selector, "selY", 0), 0, list_cap) + 1;
  const std::int64_t cells = columns > list_cap || rows > list_cap ? list_cap : std::min(columns * rows, list_cap);
  std::int64_t n = cells;
  const Value* limit = ivar_by_name(selector, "limit");
  // Only a numeric limit shortens the list: 4 of 6 cells leaves entries 0 to 3, a negative one
  // leaves none, and one above the cell count changes nothing.
  if (limit && (limit->is(ValueKind::Integer) || limit->is(ValueKind::Float))) {
    const std::int64_t wanted = field_int(selector, "limit", 0);
    if (wanted < cells) n = std::max<std::int64_t>(0, wanted);
  }
  const HalfSize half = drawn_half_size(*spr);
  const double org_x = field_number(selector, "orgX", 0), org_y = field_number(selector, "orgY", 0);
  const double pitch_x = field_number(selector, "pitchX", 0), pitch_y = field_number(selector, "pitchY", 0);
  std::int32_t h = -1;
  if (p.inside) {
    for (std::int64_t i = 0; i < n; ++i) {
      const double px = g.x(static_cast<double>(i / rows) * pitch_x + org_x);
      const double py = g.y(static_cast<double>(i % rows) * pitch_y + org_y);
      // Every cell is taken to be as large as the drawn spr item; where cells overlap, the later
      // one wins.
      if (std::fabs(p.x - px) <= half.w && std::fabs(p.y - py) <= half.h) h = static_cast<std::int32_t>(i);
    }
  }
  // The same numbering as the hit test, so column 1, row 1 with 3 rows gives 1 * 3 + 1 = 4.
  const std::int64_t l = saturating_index(field_int(selector, "curX", 0), rows, field_int(selector, "curY", 0));
  const Mover mover = [&](std::int32_t i) {
    return run_port_mouse(vm, "choice", {selector, make_integer(i / rows), make_integer(i % rows)});
  };
  drive_list(h, clamp32(l), static_cast<std::int32_t>(n), p, mover, bits);
  return true;
}

// Drives the topic icons as a list whose cursor is the window's wadai field. The second value is
// not read here, only passed on to PortMouse's topic.
bool MenuMouse::drive_topic_menu(VM& vm, const Scene& list, const MenuPointer& p, const Value& window,
                                 const Value& second, std::uint32_t& bits) {
  if (!window.is(ValueKind::Object) || !ivar_by_name(window, "wicon")) return true;
  const std::vector<Value> icons = collection_values(field_value(window, "wicon"));
  const std::int32_t count = clamp32(std::min<std::int64_t>(static_cast<std::int64_t>(icons.size()), list_cap));
  std::int32_t h = -1;
  double best = 0;
  for (std::int32_t i = 0; i < count && p.inside; ++i) {
    const std::int64_t uid = uid_of(field_value(icons[static_cast<std::size_t>(i)], "base"));
    const DrawItem* item = item_of_uid(list, uid);
    if (!item || !item_visible(*item) || !pointer_on(*item, p.x, p.y)) continue;
    const HalfSize half = drawn_half_size(*item);
    if (h < 0 || half.w * half.h < best) h = i, best = half.w * half.h;
  }
  const std::int32_t l = clamp32(field_int(window, "wadai", 0));
  const Mover mover = [&](std::int32_t i) { return run_port_mouse(vm, "topic", {window, second, make_integer(i)}); };
  drive_list(h, l, count, p, mover, bits);
  return true;
}

}  // namespace ksn
