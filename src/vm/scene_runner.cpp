// The scene runner. A scene is started once per VM, on the game's first request for an event:
//
// - chained (KSN_SCENE_CHAIN): the request's event name is swapped for the chosen one and the
//   game's own execEvent runs it; the game's event chain goes on from there, and the wrapped
//   execEventChain ends the scripts when that chain returns;
// - direct: the chosen event is run here, through EventNode when the game knows the event as a
//   node, else by finding its event class and running its scriptMain loop; then the scripts end.
//
// Later requests during the scene run the game's own execEvent.

#include "vm/scene_runner.hpp"

#include <cstdio>

#include "data/process.hpp"

namespace ksn {

namespace {

// Clears scene_running when the scene leaves by an error; a normal end clears it itself.
class SceneErrorGuard {
 public:
  SceneErrorGuard() = default;
  ~SceneErrorGuard() {
    if (armed_) scene_running = false;
  }
  SceneErrorGuard(const SceneErrorGuard&) = delete;
  SceneErrorGuard& operator=(const SceneErrorGuard&) = delete;
  void release() { armed_ = false; }

 private:
  bool armed_ = true;
};

const VarName* find_ivar(const ClassSource& source, std::string_view name) {
  for (const VarName& var : source.ivar_names) {
    if (var.name == name) return &var;
  }
  return nullptr;
}

void set_ivar(const Value& object, const VarName& var, std::int64_t value) {
  std::vector<Value>& ivars = object.as<ObjObj>()->ivars;
  // The index comes from a class record; an object of another shape must not be written past.
  if (var.index >= 0 && static_cast<std::size_t>(var.index) < ivars.size()) {
    ivars[static_cast<std::size_t>(var.index)] = make_integer(value);
  }
}

Value run_direct(VM& vm, Thread& thread, const MethodEntry& replaced, const Value& receiver) {
  const Value name = vm.make_string(vm.scene_name);
  if (ClassObj* event_node = vm.find_class("EventNode")) {
    const Value node = vm.send(&thread, vm.class_value(event_node), "getNode", {name});
    if (node.kind != ValueKind::Nil) return run_replaced(vm, thread, replaced, receiver, NativeArgs(&name, 1));
  }
  if (env_value("KSN_LOADER_DEBUG")) {
    std::fprintf(stderr, "direct run of %s: source %zu, class %p%c", vm.scene_name.c_str(),
                 vm.sources.count(vm.scene_name), static_cast<void*>(vm.find_class(vm.scene_name)), '\n');
  }
  const Value event_class = vm.send(&thread, receiver, "findEvent", {name});
  if (event_class.kind == ValueKind::Nil) vm.raise_error("no event class named " + vm.scene_name, "Error");
  const Value event = vm.send(&thread, event_class, "new", {});
  Value answer = vm.send(&thread, event, "scriptMain", {make_integer(0)});
  while (answer.kind == ValueKind::Integer) answer = vm.send(&thread, event, "scriptMain", {answer});
  return answer;
}

}  // namespace

Value run_replaced(VM& vm, Thread& thread, const MethodEntry& replaced, const Value& receiver,
                   NativeArgs args) {
  if (replaced.method) return thread.call_method(receiver, *replaced.method, args);
  if (replaced.native) return replaced.native(vm, thread, receiver, args);
  return Value{};
}

Value run_scene(VM& vm, Thread& thread, const MethodEntry& replaced, bool fan, const Value& receiver,
                NativeArgs args) {
  if (fan && !vm.scene_started) prepare_scene_state(vm, thread);

  if (vm.scene_chain) {
    const bool first = !vm.scene_started;
    vm.scene_started = true;
    if (!first) return run_replaced(vm, thread, replaced, receiver, args);
    scene_running = true;
    std::vector<Value> chosen(args.begin(), args.end());
    if (!chosen.empty()) chosen[0] = vm.make_string(vm.scene_name);
    return run_replaced(vm, thread, replaced, receiver, chosen);
  }

  if (vm.scene_started) return run_replaced(vm, thread, replaced, receiver, args);

  vm.scene_started = true;
  scene_running = true;
  SceneErrorGuard guard;
  const Value result = run_direct(vm, thread, replaced, receiver);
  guard.release();
  scene_running = false;
  vm.budget = 0;
  return result;
}

void prepare_scene_state(VM& vm, Thread& thread) {
  ClassObj* heroine = vm.find_class("Heroine");
  if (!heroine || !heroine->source) return;
  const auto entry = heroine->class_methods.find(method_key(1, vm.selector_id("getObj")));
  if (entry == heroine->class_methods.end() || !entry->second.method) return;
  const VarName* level = find_ivar(*heroine->source, "level");
  const VarName* star = find_ivar(*heroine->source, "star");
  if (!level || !star) return;

  const Ref<Method> get_obj = entry->second.method;
  const Value heroine_class = vm.class_value(heroine);
  for (std::int64_t i = 0; i < 8; ++i) {
    const Value index = make_integer(i);
    const Value object = thread.call_method(heroine_class, *get_obj, NativeArgs(&index, 1));
    if (object.kind != ValueKind::Object) continue;
    set_ivar(object, *level, i <= 2 ? 2 : 1);
    set_ivar(object, *star, i == 0 ? 2 : i <= 2 ? 1 : 0);
    if (i <= 1) vm.send(&thread, object, "setXmas", {});
  }
}

}  // namespace ksn
