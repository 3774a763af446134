// Message sending from natives and the engine, the unwinding of script errors to try handlers, and
// the texts that describe an error and a call stack in reports.

#include "vm/vm.hpp"

namespace ksn {

// Walks the superclass chain from the receiver's class upward, so the nearest definition wins. The
// key joins selector and argument count: foo/1 and foo/2 are separate methods. The first entry
// found ends the search even when it is not callable, so an empty entry hides an inherited method.
// Null means no entry at all.
const MethodEntry* VM::lookup_method(const Value& receiver, std::int32_t selector_id, std::int32_t argc) {
  const std::uint64_t key = method_key(argc, selector_id);
  // Through const tables: a mutable lookup counts as a change of the table.
  auto find_in = [key](const MethodTable& table) -> const MethodEntry* {
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
  };
  if (receiver.kind == ValueKind::Class) {
    // A class answers its own class side first, then the instance methods of "Class".
    for (const ClassObj* c = receiver.as<ClassObj>(); c; c = c->superclass) {
      if (const MethodEntry* e = find_in(c->class_methods)) return e;
    }
  }
  for (const ClassObj* c = class_of(receiver); c; c = c->superclass) {
    if (const MethodEntry* e = find_in(c->instance_methods)) return e;
  }
  return nullptr;
}

// Returns a copy, with an empty entry standing for "not found".
MethodEntry VM::find_method(const Value& receiver, std::int32_t selector_id, std::int32_t argc) {
  const MethodEntry* entry = lookup_method(receiver, selector_id, argc);
  return entry ? *entry : MethodEntry{};
}

Value VM::send(Thread* thread, const Value& receiver, std::string_view selector, std::vector<Value> args) {
  const std::int32_t id = selector_id(selector);
  const auto argc = static_cast<std::int32_t>(args.size());
  // By pointer: copying the entry would copy its native's std::function on every send.
  const MethodEntry* entry = lookup_method(receiver, id, argc);
  if (entry && entry->callable()) return invoke(receiver, *entry, args, thread);
  ClassObj* cls = class_of(receiver);
  raise_error("no method " + Bytes(selector) + "/" + std::to_string(argc) + " for <class " + (cls ? cls->name : Bytes("?")) + ">");
}

// A native runs directly and gets no CallFrame; a script method goes through call_method. A null
// thread falls back to current_thread.
Value VM::invoke(const Value& receiver, const MethodEntry& entry, NativeArgs args, Thread* thread) {
  Thread* t = thread ? thread : current_thread;
  check(t != nullptr, "no script thread to run a method on");
  if (entry.native) return entry.native(*this, *t, receiver, args);
  check(entry.method != nullptr, "send to an empty method entry");
  return t->call_method(receiver, *entry.method, args);
}

// With 3 frames and 10 stack values, a call with two arguments puts the receiver at 10 and the
// arguments at 11 and 12. The new frame has index 3, which is also the stop depth.
Value Thread::call_method(const Value& receiver, Method& method, NativeArgs arguments) {
  const std::size_t depth = frames.size();
  const auto base = static_cast<std::int64_t>(stack.size());
  stack.push_back(receiver);
  stack.append(arguments.data(), arguments.data() + arguments.size());
  frames.push_back(CallFrame{&method, 0, base});
  return vm->run_protected(*this, depth);
}

Bytes trace_line(const CallFrame& frame) {
  const Method* m = frame.method;
  const Bytes owner = m && m->owner ? m->owner->name : Bytes("?");
  return owner + "." + (m ? m->name : Bytes("?")) + " (instruction " + std::to_string(frame.pc) + ")";
}

// Runs nest when a native sends a message. Each run handles errors only for frames at stop_depth
// or above, and each resumed handler enters execute again.
Value VM::run_protected(Thread& t, std::size_t stop_depth) {
  for (;;) {
    try {
      return execute(t, stop_depth);
    } catch (ScriptThrow& thrown) {
      ObjObj* error = thrown.value.kind == ValueKind::Object ? thrown.value.as<ObjObj>() : nullptr;
      // The first catch records the trace while all frames still stand; later catches reuse it,
      // since unwinding has shortened the stack by then.
      if (error && error->traced) {
        thrown.trace = error->trace;
      } else if (thrown.trace.empty()) {
        thrown.trace.reserve(t.frames.size());
        for (const CallFrame& f : t.frames) thrown.trace.push_back(trace_line(f));
        if (error) {
          error->trace = thrown.trace;
          error->traced = true;
        }
      }

      bool resumed = false;
      // With stop_depth 3, a handler in frame 4 is taken here, while one in frame 1 stays for the
      // outer run.
      while (!t.handlers.empty() && t.handlers.back().frame_index >= stop_depth) {
        const TryHandler h = t.handlers.back();
        // Popped before resuming, so an error raised inside the handler goes to the next one
        // outward.
        t.handlers.pop_back();
        if (h.frame_index >= t.frames.size()) continue;  // its frame has returned
        t.frames.resize(static_cast<std::size_t>(h.frame_index) + 1);
        t.stack.resize(static_cast<std::size_t>(std::max<std::int64_t>(h.stack_depth, 0)));
        t.frames.back().pc = h.handler_pc;
        t.caught = thrown.value;
        resumed = true;
        break;
      }
      if (resumed) continue;
      // Nobody here takes it: the run's frames and their values go, as after a return.
      if (t.frames.size() > stop_depth) {
        // The base must be read before the frames are cut. Resizing to it drops the receiver and
        // arguments too.
        t.stack.resize(static_cast<std::size_t>(t.frames[stop_depth].base));
        t.frames.resize(stop_depth);
      }
      // Rethrows the same object, with the trace filled in above.
      throw;
    }
  }
}

// An initialize with exactly this argument count must exist, inherited or not, even for no
// arguments. Its result is discarded.
Value VM::new_instance(ClassObj* cls, NativeArgs args, Thread* thread) {
  check(cls != nullptr, "new instance of a missing class");
  Value object = make_object(cls);
  const auto argc = static_cast<std::int32_t>(args.size());
  const MethodEntry* entry = lookup_method(object, selector_id("initialize"), argc);
  if (!entry || !entry->callable()) raise_error("no initialize/" + std::to_string(argc) + " in <class " + cls->name + ">");
  invoke(object, *entry, args, thread);
  return object;
}

Bytes describe_value(VM&, const Value& v) {
  switch (v.kind) {
    case ValueKind::Object: {
      const ObjObj* obj = v.as<ObjObj>();
      return (obj->cls ? obj->cls->name : Bytes("?")) + ": " + obj->message;
    }
    case ValueKind::Nil:
      return "None";
    case ValueKind::True:
      return "True";
    case ValueKind::False:
      return "False";
    case ValueKind::Integer:
      return std::to_string(v.payload.integer);
    default:
      return "<value>";
  }
}

// Innermost frame first, unlike the recorded trace. No frames give an empty text.
Bytes stack_trace_text(const Thread& thread) {
  Bytes text;
  for (auto it = thread.frames.rbegin(); it != thread.frames.rend(); ++it) text += "\n    at " + trace_line(*it);
  return text;
}

}  // namespace ksn
