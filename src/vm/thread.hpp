#pragma once
// The execution state of one script thread: its value stack, call frames and try handlers, and the
// exceptions that leave the interpreter.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "data/bytes.hpp"
#include "vm/frame_stack.hpp"
#include "vm/value.hpp"
#include "vm/value_stack.hpp"

namespace ksn {

struct Fiber;

struct TryHandler {
  std::uint64_t frame_index = 0;
  std::int32_t handler_pc = 0;
  std::int64_t stack_depth = 0;
};

// A primitive number that no native serves; scripts cannot catch it.
class MissingNative : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The instruction budget is spent. Not a std::exception, so that nothing but the thread body
// takes it; it ends the thread silently.
struct VMExit {};

struct Thread {
  VM* vm = nullptr;
  Bytes name;
  ValueStack stack;
  FrameStack frames;
  std::vector<TryHandler> handlers;
  Value caught;
  Value receiver;
  Bytes selector;
  std::vector<Value> args;
  std::int64_t wake_tick = 0;
  bool finished = false;
  Thread* parent = nullptr;
  // Unique within a machine: a record may be freed once its thread has ended, and a later thread's
  // record can then lie at the same address.
  std::uint64_t serial = 0;
  Value script_thread;
  Fiber* fiber = nullptr;
  bool fiber_deleted = false;
  // Runs of the interpreter nested on this thread's C++ stack: a native that runs script code
  // (new, perform, toString) starts one inside the run that called it.
  std::int32_t native_depth = 0;
  // The interpreter loop's step bookkeeping that only its slow paths read (see
  // interpreter_body.inc): kept here rather than in the loop's locals, so that the registers go to
  // the hot state. Set again by every run of the loop and after every call it makes.
  std::int64_t loop_trap = 0;
  std::int64_t loop_mark = 0;

  // Creates the fiber (512 KiB) that runs fiber_main when the scheduler first switches to it.
  void start_fiber();
  // The body of every script thread: the root call, then the report of whatever ended it.
  void fiber_main();
  // Lets go of what an ended thread still holds: its stacks, frames, handlers, arguments and
  // receiver. The record itself stays until the scheduler frees it.
  void release();
  // Waits at least one tick; a script error when no fiber runs yet (during SystemStartup's
  // initialize) instead of a switch to nowhere.
  void sleep(std::int64_t ticks);
  // Runs the given compiled method with the receiver and arguments, whatever the tables say.
  Value call_method(const Value& receiver, Method& method, NativeArgs arguments);

  // Fiber bookkeeping of the scheduler. A thread that is suspended inside sleep holds live objects
  // on its fiber's stack; before such a fiber is deleted it is resumed once with unwinding set, so
  // that its stack unwinds (sleep throws) and frees them.
  bool body_started = false;
  bool in_sleep = false;
  bool unwinding = false;
  Fiber* unwind_return = nullptr;
};

inline constexpr std::size_t fiber_stack_size = 524288;

// Script-to-script sends push frames without recursing, but every native that runs script code
// nests another interpreter run on the fiber's stack. A run costs a few KiB there (several times
// that under the sanitizers); this many fit with room to spare, far more than the game's scripts
// ever nest.
inline constexpr std::int32_t native_depth_limit = 48;
// frame_limit (frame_stack.hpp) and stack_value_limit (value_stack.hpp) are checked at every send.

}  // namespace ksn
