/*
 * Wraps the system's fibers, with a per-thread pointer to the running one that fiber_switch
 * updates before it jumps. A thread has to go through fiber_from_thread first, because
 * SwitchToFiber may only be called from a fiber.
 */
#include "vm/fiber.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace ksn {

struct Fiber {
  void* handle = nullptr;
  bool converted = false;  // the thread's own fiber, made by ConvertThreadToFiber
  FiberEntry entry = nullptr;
  void* param = nullptr;
};

namespace {

thread_local Fiber* running = nullptr;

void WINAPI start_routine(void* param) {
  auto* self = static_cast<Fiber*>(param);
  self->entry(self->param);
  std::fputs("fiber entry returned\n", stderr);
  // Returning from a fiber's start routine would end the whole thread, so the process stops here
  // instead.
  std::abort();
}

}  // namespace

Fiber* fiber_from_thread() {
  void* handle = ConvertThreadToFiber(nullptr);
  if (!handle) return nullptr;
  auto* f = new Fiber;
  f->handle = handle;
  f->converted = true;
  running = f;
  return f;
}

void fiber_to_thread(Fiber* thread_fiber) {
  if (!thread_fiber) return;
  ConvertFiberToThread();
  if (running == thread_fiber) running = nullptr;
  delete thread_fiber;
}

Fiber* fiber_create(std::size_t stack_size, FiberEntry entry, void* param) {
  auto* f = new Fiber;
  f->entry = entry;
  f->param = param;
  f->handle = CreateFiber(stack_size, start_routine, f);
  if (!f->handle) {
    delete f;
    return nullptr;
  }
  return f;
}

void fiber_switch(Fiber* to, bool) {
  if (running == to) return;
  // Set before the jump: what follows SwitchToFiber runs only once this fiber is resumed.
  running = to;
  SwitchToFiber(to->handle);
}

void fiber_delete(Fiber* fiber) {
  if (!fiber) return;
  // A converted fiber did not come from CreateFiber; ConvertFiberToThread releases its handle.
  if (!fiber->converted) DeleteFiber(fiber->handle);
  delete fiber;
}

Fiber* fiber_current() { return running; }

}  // namespace ksn
