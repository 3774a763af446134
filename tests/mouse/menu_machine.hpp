#pragma once
// A script machine holding the menu fixture classes, with hand-made script threads whose call
// frames stand where the game's menus would be paused, and the PortMouse threads the driver starts
// run to their end as the scheduler would run them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mouse/menu_mouse.hpp"
#include "support/draw_items.hpp"
#include "support/menu_fixtures.hpp"
#include "support/script_machine.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

struct MenuFrame {
  std::string_view cls, method;
};

struct MenuMachine : ScriptMachine {
  MenuMachine() : ScriptMachine({.classes = {menu_fixture_classes}}) {}
  explicit MenuMachine(const MachineSetup& setup) : ScriptMachine(setup) {}

  Method* method_of(std::string_view cls, std::string_view name) {
    for (auto& [key, entry] : vm.find_class(cls)->instance_methods) {
      if (entry.method && entry.method->name == name) return entry.method.get();
    }
    return nullptr;
  }

  Value object(std::string_view cls) { return vm.make_object(vm.find_class(cls)); }
  void set(const Value& object, std::string_view field, Value v) { *ivar_by_name(object, field) = std::move(v); }
  Value get(const Value& object, std::string_view field) { return field_value(object, field); }
  std::int64_t get_int(const Value& object, std::string_view field) { return field_int(object, field, -999); }
  Value sprite(std::int64_t uid) {
    Value s = object("Sprite");
    set(s, "uid", make_integer(uid));
    return s;
  }
  Value array(std::vector<Value> items) { return vm.make_array(vm.find_class("Array"), std::move(items)); }

  // A paused thread whose frames (bottom first) each hold the receiver and the locals.
  Thread* menu_thread(std::vector<MenuFrame> frames, const Value& receiver, std::vector<Value> locals = {}) {
    Thread* t = vm.spawn(Value{}, "paused", {}, "menu");
    for (const MenuFrame& f : frames) {
      const auto base = static_cast<std::int64_t>(t->stack.size());
      t->stack.push_back(receiver);
      for (const Value& v : locals) t->stack.push_back(v);
      t->frames.push_back(CallFrame{method_of(f.cls, f.method), 0, base});
    }
    return t;
  }

  // The PortMouse threads not yet run, as "selector arg0 arg1 ..." lines (objects by class name).
  std::vector<std::string> pending_moves() {
    std::vector<std::string> out;
    for (Thread* t : vm.run_list) {
      if (t->finished || t->name != "thread") continue;
      std::string line = t->selector;
      for (const Value& a : t->args) line += " " + leaf_text(a);
      out.push_back(line);
    }
    return out;
  }
  // Runs every PortMouse thread once, as the scheduler would after the tick.
  void run_moves() {
    for (Thread* t : std::vector<Thread*>(vm.run_list)) {
      if (t->finished || t->name != "thread") continue;
      vm.current_thread = t;
      vm.send(t, t->receiver, t->selector, t->args);
      t->finished = true;
    }
  }
  static std::string leaf_text(const Value& v) {
    if (v.is(ValueKind::Integer)) return std::to_string(v.as_integer());
    if (v.is(ValueKind::Object)) return v.as<ObjObj>()->cls->name;
    return "?";
  }
};

// A plain box of the screen object owner.
inline DrawItem box(std::int64_t owner, double x, double y, double w, double h, double alpha = 1) {
  DrawItem item = plain_item(w, h, x, y, {1, 1, 1}, alpha);
  item.owner = owner;
  return item;
}

inline MenuPointer at(double x, double y) {
  MenuPointer p;
  p.x = x;
  p.y = y;
  p.inside = true;
  return p;
}
inline MenuPointer click_at(double x, double y) {
  MenuPointer p = at(x, y);
  p.down = p.click = true;
  return p;
}
inline MenuPointer wheel_at(double x, double y, int notches) {
  MenuPointer p = at(x, y);
  p.wheel = notches;
  return p;
}

}  // namespace ksn::test
