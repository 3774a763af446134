// Script threads on fibers and the tick scheduler: spawning, the thread body with its reports,
// sleeping, picking the next thread, VM::run, and the tick step with the pad state.
//
// Every script thread is a fiber of the game host thread; control passes only inside
// VM::schedule. The thread body catches everything, so no exception ever crosses a switch. A
// thread that ends while another is suspended in a sleep (killed, or abandoned when the run ends)
// would leave that fiber's stack holding live objects; before such a fiber is deleted it is
// resumed once to unwind (see unwind_fiber).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "vm/fiber.hpp"
#include "vm/vm.hpp"

namespace ksn {

namespace {

// Thrown out of sleep into a fiber that is being unwound; only the thread body takes it.
struct FiberUnwind {};

void fiber_entry(void* param) {
  static_cast<Thread*>(param)->fiber_main();
  std::fputs("script thread body returned\n", stderr);
  std::abort();
}

}  // namespace

Thread* VM::spawn(const Value& receiver, std::string_view selector, std::vector<Value> args, std::string_view name) {
  auto thread = std::make_unique<Thread>();
  thread->vm = this;
  thread->name = Bytes(name);
  thread->receiver = receiver;
  thread->selector = Bytes(selector);
  thread->args = std::move(args);
  thread->serial = ++thread_serial_;
  Thread* t = thread.get();
  threads.push_back(std::move(thread));
  run_list.push_back(t);
  return t;
}

void Thread::start_fiber() {
  if (fiber) return;
  fiber = fiber_create(fiber_stack_size, fiber_entry, this);
  check(fiber != nullptr, "cannot create the fiber of script thread " + name);
  fiber_deleted = false;
}

void Thread::fiber_main() {
  body_started = true;
  {
    // The body's objects live only inside this block, so that nothing is left on the fiber's
    // stack once the thread has ended.
    try {
      vm->send(this, receiver, selector, args);
    } catch (const ScriptThrow& thrown) {
      Bytes trace;
      for (auto it = thrown.trace.rbegin(); it != thrown.trace.rend(); ++it) trace += "\n    at " + *it;
      if (name == "main") {
        vm->fatal_text = "uncaught script exception in thread " + name + ": " + describe_value(*vm, thrown.value) + trace;
      } else {
        std::fprintf(stderr, "thread ended by an uncaught exception: %s%s\n", describe_value(*vm, thrown.value).c_str(),
                     trace.c_str());
      }
    } catch (const MissingNative& e) {
      vm->fatal_text = Bytes("missing native: ") + e.what();
    } catch (const VMExit&) {
    } catch (const FiberUnwind&) {
    } catch (const std::exception& e) {
      vm->fatal_text = "interpreter error in thread " + name + ": " + e.what() + stack_trace_text(*this);
    } catch (...) {
      vm->fatal_text = "interpreter error in thread " + name + ": unknown failure" + stack_trace_text(*this);
    }
  }
  finished = true;
  if (unwinding) {
    // Unwound for deletion: back to whoever asked, never to run again.
    fiber_switch(unwind_return, true);
  }
  for (;;) {
    try {
      vm->schedule(this, true);
    } catch (const std::exception& e) {
      // A host hook failed while the ticks advanced; that ends the run.
      if (vm->fatal_text.empty()) vm->fatal_text = "interpreter error in thread " + name + ": " + e.what();
    } catch (...) {
      if (vm->fatal_text.empty()) vm->fatal_text = "interpreter error in thread " + name + ": unknown failure";
    }
  }
}

void Thread::release() {
  stack.release();
  frames.release();
  std::vector<TryHandler>().swap(handlers);
  std::vector<Value>().swap(args);
  caught = Value{};
  receiver = Value{};
}

void VM::free_ended_records() {
  // A record can go once its fiber is gone and no script can reach it: it is in no run list, and
  // its script Thread object (which points at the record) is held by nobody else. Children that
  // name it as their parent forget it; their parent's script object was unreachable anyway.
  auto unreachable = [&](const std::unique_ptr<Thread>& t) {
    if (!t->finished || t.get() == current_thread || (t->fiber && !t->fiber_deleted) || t->in_sleep) return false;
    if (std::find(run_list.begin(), run_list.end(), t.get()) != run_list.end()) return false;
    if (std::find(ended_threads.begin(), ended_threads.end(), t.get()) != ended_threads.end()) return false;
    const Heap* script_object = t->script_thread.object();
    return t->script_thread.is(ValueKind::Nil) || (script_object && script_object->refs == 1);
  };
  std::vector<Thread*> gone;
  for (const auto& t : threads) {
    if (unreachable(t)) gone.push_back(t.get());
  }
  if (gone.empty()) return;
  for (const auto& t : threads) {
    if (t->parent && std::find(gone.begin(), gone.end(), t->parent) != gone.end()) t->parent = nullptr;
  }
  for (Thread* t : gone) {
    if (t->script_thread.is(ValueKind::Object) && t->script_thread.as<ObjObj>()->thread == t) {
      t->script_thread.as<ObjObj>()->thread = nullptr;
    }
  }
  std::erase_if(threads, [&](const std::unique_ptr<Thread>& t) {
    return std::find(gone.begin(), gone.end(), t.get()) != gone.end();
  });
}

void Thread::sleep(std::int64_t ticks) {
  if (!fiber || !vm->main_fiber || fiber_current() != fiber) {
    vm->raise_error("sleep outside a running script thread");
  }
  // A script may ask for any count; past the end of the tick range it sleeps for ever.
  const std::int64_t wait = std::max<std::int64_t>(ticks, 1);
  wake_tick = wait > std::numeric_limits<std::int64_t>::max() - vm->tick ? std::numeric_limits<std::int64_t>::max()
                                                                          : vm->tick + wait;
  in_sleep = true;
  try {
    vm->schedule(this, false);
  } catch (...) {
    in_sleep = false;
    throw;
  }
  in_sleep = false;
  if (unwinding) throw FiberUnwind{};
}

void VM::unwind_fiber(Thread& t) {
  Thread* saved = current_thread;
  t.unwinding = true;
  t.unwind_return = fiber_current();
  current_thread = &t;
  fiber_switch(t.fiber);
  current_thread = saved;
}

void VM::delete_fiber(Thread& t) {
  if (!t.fiber || t.fiber_deleted) return;
  if (t.in_sleep && t.body_started && !t.unwinding) unwind_fiber(t);
  fiber_delete(t.fiber);
  t.fiber = nullptr;
  t.fiber_deleted = true;
}

void VM::schedule(Thread* caller, bool ending) {
  std::vector<Thread*> live;
  live.reserve(run_list.size());
  for (Thread* t : run_list) (t->finished ? ended_threads : live).push_back(t);
  run_list = std::move(live);

  Fiber* running = fiber_current();
  bool released = false;
  std::erase_if(ended_threads, [&](Thread* t) {
    if (t->fiber && !t->fiber_deleted && t->fiber != running) delete_fiber(*t);
    if (t->fiber != nullptr && !t->fiber_deleted) return false;
    t->release();
    released = true;
    return true;
  });
  if (released) free_ended_records();

  if (run_list.empty() || !fatal_text.empty()) {
    fiber_switch(main_fiber, ending);
    return;
  }

  // Nothing may stay alive on this frame across the switch: an ending thread never comes back.
  Thread* next = nullptr;
  {
    std::vector<Thread*> order;
    order.reserve(run_list.size());
    const auto at = std::find(run_list.begin(), run_list.end(), caller);
    if (at != run_list.end()) {
      order.insert(order.end(), at + 1, run_list.end());
      order.insert(order.end(), run_list.begin(), at + 1);
    } else {
      order = run_list;
    }

    for (;;) {
      for (Thread* t : order) {
        if (t->wake_tick <= tick) {
          next = t;
          break;
        }
      }
      if (next) break;
      std::int64_t earliest = order.front()->wake_tick;
      for (Thread* t : order) earliest = std::min(earliest, t->wake_tick);
      advance_to(earliest);
    }
  }

  current_thread = next;
  if (next == caller && !ending) return;
  check(next->fiber != nullptr && !next->fiber_deleted, "script thread " + next->name + " has no fiber");
  fiber_switch(next->fiber, ending);
}

Bytes VM::run() {
  ClassObj* startup = find_class("SystemStartup");
  check(startup != nullptr, "class SystemStartup is not in the system image");
  Thread* main = spawn(Value{}, "run", {}, "main");
  current_thread = main;
  main->receiver = new_instance(startup, {}, main);

  main_fiber = fiber_from_thread();
  check(main_fiber != nullptr, "cannot turn the game host thread into a fiber");
  try {
    main->start_fiber();
  } catch (...) {
    fiber_to_thread(main_fiber);
    main_fiber = nullptr;
    throw;
  }
  fiber_switch(main->fiber);

  for (const auto& t : threads) delete_fiber(*t);
  ended_threads.clear();
  fiber_to_thread(main_fiber);
  main_fiber = nullptr;
  current_thread = nullptr;
  return fatal_text;
}

void VM::advance_to(std::int64_t target) {
  while (tick < target) {
    ++tick;
    std::int32_t bits = 0;
    if (input_hook) {
      bits = input_hook();
      pressed_buttons = bits & ~held_buttons;
      held_buttons = bits;
    }
    if (bits == previous_bits && bits != 0) {
      repeat_count = repeat_count + 1 >= 25 ? 20 : repeat_count + 1;
    } else {
      repeat_count = 0;
    }
    previous_bits = bits;
    if (tick_hook) tick_hook(*this);
    if (graphics && shot_hook) {
      const auto shot = shots.find(tick);
      if (shot != shots.end()) shot_hook(*this, shot->second);
    }
  }
}

namespace {

// The game's layout: the two bytes of the 16-bit mask swapped, with 0x100 also set for bit 0x4 and
// 0x200 for bit 0x8. Set, not added: l2 and r2 already give those bits, and a sum would carry into
// the next button's.
std::int32_t game_layout(std::int32_t bits) {
  const auto mask = static_cast<std::uint32_t>(bits) & 0xFFFF;
  std::int32_t out = static_cast<std::int32_t>(((mask & 0xFF) << 8) | (mask >> 8));
  if (bits & 0x4) out |= 0x100;
  if (bits & 0x8) out |= 0x200;
  return out;
}

}  // namespace

std::int32_t VM::pad_held(bool raw) const {
  if (!input_hook) return 0;
  return raw ? held_buttons : game_layout(held_buttons);
}

std::int32_t VM::pad_pressed(bool raw) const {
  if (!input_hook) return 0;
  return raw ? pressed_buttons : game_layout(pressed_buttons);
}

std::int32_t VM::pad_repeat(bool raw) const {
  std::int32_t bits = pad_pressed(raw);
  if (repeat_count == 20) bits += pad_held(raw);
  return bits;
}

}  // namespace ksn
