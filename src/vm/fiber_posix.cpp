#include "vm/fiber.hpp"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// AddressSanitizer has to be told about every stack switch, or it reports the new stack's frames as
// bad accesses and loses track of its fake stacks.
#if defined(__SANITIZE_ADDRESS__)
#define KSN_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KSN_ASAN_FIBERS 1
#endif
#endif

#ifdef KSN_ASAN_FIBERS
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, std::size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, std::size_t* size_old);
}
#endif

namespace ksn {

struct Fiber {
  ucontext_t context{};
  void* mapping = nullptr;  // guard page + stack; null for a thread's own fiber
  std::size_t mapping_size = 0;
  const void* stack_bottom = nullptr;  // usable stack, for the sanitizer; null: unknown (thread)
  std::size_t stack_size = 0;
  FiberEntry entry = nullptr;
  void* param = nullptr;
};

namespace {

thread_local Fiber* running = nullptr;
thread_local Fiber* switched_from = nullptr;

void after_switch([[maybe_unused]] void* fake_stack) {
#ifdef KSN_ASAN_FIBERS
  const void* bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
  // The thread's own stack is learnt from the first switch away from it.
  if (switched_from && !switched_from->mapping) {
    switched_from->stack_bottom = bottom;
    switched_from->stack_size = size;
  }
#endif
}

void trampoline() {
  after_switch(nullptr);
  Fiber* self = running;
  self->entry(self->param);
  std::fputs("fiber entry returned\n", stderr);
  std::abort();
}

}  // namespace

Fiber* fiber_from_thread() {
  auto* f = new Fiber;
  running = f;
  return f;
}

void fiber_to_thread(Fiber* thread_fiber) {
  if (running == thread_fiber) running = nullptr;
  delete thread_fiber;
}

Fiber* fiber_create(std::size_t stack_size, FiberEntry entry, void* param) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t usable = (stack_size + page - 1) / page * page;
  const std::size_t total = usable + page;
  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  // The lowest page stays inaccessible: a stack that overflows faults instead of writing over
  // whatever lies below it.
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    munmap(mapping, total);
    return nullptr;
  }
  auto* f = new Fiber;
  f->mapping = mapping;
  f->mapping_size = total;
  f->stack_bottom = static_cast<char*>(mapping) + page;
  f->stack_size = usable;
  f->entry = entry;
  f->param = param;
  if (getcontext(&f->context) != 0) {
    munmap(mapping, total);
    delete f;
    return nullptr;
  }
  f->context.uc_stack.ss_sp = const_cast<void*>(f->stack_bottom);
  f->context.uc_stack.ss_size = usable;
  f->context.uc_link = nullptr;
  makecontext(&f->context, trampoline, 0);
  return f;
}

void fiber_switch(Fiber* to, [[maybe_unused]] bool last) {
  Fiber* from = running;
  if (from == to) return;
  running = to;
  switched_from = from;
#ifdef KSN_ASAN_FIBERS
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(last ? nullptr : &fake_stack, to->stack_bottom, to->stack_size);
  swapcontext(&from->context, &to->context);
  after_switch(fake_stack);
#else
  swapcontext(&from->context, &to->context);
#endif
}

void fiber_delete(Fiber* fiber) {
  if (!fiber) return;
  if (fiber->mapping) munmap(fiber->mapping, fiber->mapping_size);
  delete fiber;
}

Fiber* fiber_current() { return running; }

}  // namespace ksn
