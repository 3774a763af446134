#pragma once
// The platform fibers that script threads run on: cooperative stacks of the one game host thread,
// switched only by an explicit call. Windows builds use the system's fibers; other builds a
// ucontext layer with guard-paged stacks, annotated for AddressSanitizer.
//
// Contract (both implementations): a fiber runs its entry on its own stack from the first switch to
// it; the entry must never return (it switches away for the last time instead); no exception may
// leave an entry or cross a switch. fiber_delete must not be called for the running fiber.

#include <cstddef>

namespace ksn {

struct Fiber;
using FiberEntry = void (*)(void* param);

// Turns the calling thread into a fiber so that it can switch to others; null on failure.
Fiber* fiber_from_thread();
// Undoes fiber_from_thread on the same thread, freeing its fiber.
void fiber_to_thread(Fiber* thread_fiber);
// A new fiber with a stack of stack_size bytes; it does not run until switched to. Null on failure.
Fiber* fiber_create(std::size_t stack_size, FiberEntry entry, void* param);
// Suspends the running fiber and resumes (or starts) to. last is set when the running fiber will
// never be resumed, so that its bookkeeping can be released.
void fiber_switch(Fiber* to, bool last = false);
void fiber_delete(Fiber* fiber);
// The running fiber of the calling thread, or null when it is not a fiber.
Fiber* fiber_current();

}  // namespace ksn
