// Natives of System and Thread.
//
// A script Thread object is an ordinary instance of class Thread. Thread.start and
// Thread.currentThread link it to a VM thread both ways: the object's `thread` points at the VM
// thread, whose `script_thread` holds the object. The record of an ended thread stays while any
// script can still reach its object (it keeps its `finished` flag), so the raw pointer stays valid;
// the scheduler frees the record only when the record itself holds the last reference.
// kill and killall only set that flag: the scheduler drops the thread at its next pass.

#include <vector>

#include "vm/core_natives.hpp"
#include "vm/natives.hpp"
#include "vm/value_text.hpp"

namespace ksn {

void VM::print(Bytes line) {
  std::lock_guard lock(print_mutex);
  print_log.push_back(std::move(line));
  while (print_log.size() > print_log_limit) print_log.pop_front();
}

namespace {

using Args = NativeArgs;

Value answer_receiver(VM&, Thread&, const Value& receiver, const Args&) { return receiver; }
Value answer_nil(VM&, Thread&, const Value&, const Args&) { return Value{}; }

// The VM thread a script Thread object is linked to; null when it is not linked (or not an object).
Thread* linked_thread(const Value& v) { return v.is(ValueKind::Object) ? v.as<ObjObj>()->thread : nullptr; }

void link(const Value& object, Thread& thread) {
  thread.script_thread = object;
  if (object.is(ValueKind::Object)) object.as<ObjObj>()->thread = &thread;
}

Value current_thread_object(VM& vm, Thread& thread) {
  if (thread.script_thread.is(ValueKind::Nil)) {
    ClassObj* cls = vm.find_class("Thread");
    if (!cls) return Value{};
    link(vm.make_object(cls), thread);
  }
  return thread.script_thread;
}

Value start(VM& vm, Thread& caller, const Value& receiver, const Value& runnable) {
  Thread* started = vm.spawn(runnable, "run", {}, "thread");
  link(receiver, *started);  // replaces an earlier link of the object
  started->parent = &caller;
  started->wake_tick = vm.tick;
  started->start_fiber();
  return receiver;
}

}  // namespace

void bind_system_natives(VM& vm) {
  const auto print = [](VM& v, Thread& t, const Value&, const Args& a) {
    v.print(value_to_text(v, t, a[0]));
    return Value{};
  };
  bind_method(vm, "System", "print", 1, MethodSide::class_side, 0, print);
  bind_method(vm, "System", "println", 1, MethodSide::class_side, 0, print);
  for (const char* name : {"getLine", "gc", "FullGC", "gcfr"}) {
    bind_method(vm, "System", name, 0, MethodSide::class_side, 0, answer_nil);
  }
  bind_method(vm, "System", "initialize", 0, MethodSide::instance, 0, answer_receiver);
}

void bind_thread_natives(VM& vm) {
  bind_method(vm, "Thread", "currentThread", 0, MethodSide::class_side, 0,
              [](VM& v, Thread& t, const Value&, const Args&) { return current_thread_object(v, t); });
  bind_method(vm, "Thread", "killall", 0, MethodSide::class_side, 0, [](VM& v, Thread& t, const Value&, const Args&) {
    for (Thread* other : v.run_list) {
      if (other != &t) other->finished = true;
    }
    return Value{};
  });
  bind_method(vm, "Thread", "initialize", 0, MethodSide::instance, 0, answer_receiver);
  bind_method(vm, "Thread", "start", 1, MethodSide::instance, 0,
              [](VM& v, Thread& t, const Value& r, const Args& a) { return start(v, t, r, a[0]); });
  bind_method(vm, "Thread", "kill", 0, MethodSide::instance, 0, [](VM&, Thread&, const Value& r, const Args&) {
    if (Thread* linked = linked_thread(r)) linked->finished = true;
    return r;
  });
  bind_method(vm, "Thread", "parent", 0, MethodSide::instance, 0, [](VM&, Thread&, const Value& r, const Args&) {
    const Thread* linked = linked_thread(r);
    return linked && linked->parent ? linked->parent->script_thread : Value{};
  });
  bind_method(vm, "Thread", "detach", 0, MethodSide::instance, 0, answer_receiver);
  bind_method(vm, "Thread", "isHalt", 0, MethodSide::instance, 0, [](VM&, Thread&, const Value& r, const Args&) {
    const Thread* linked = linked_thread(r);
    return make_bool(linked && linked->finished);
  });
}

}  // namespace ksn
