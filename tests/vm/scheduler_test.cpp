// Script threads on fibers under the tick scheduler, on the platform's fibers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "dispatch_param.hpp"
#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "support/script_machine.hpp"
#include "vm/dispatch.hpp"
#include "vm/natives.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

using testing::ElementsAre;

constexpr std::string_view base_classes = R"(
class Object
class Nil : Object
class Integer : Object
class Class : Object
class Error : Object
)";

// Every scheduling test runs its threads through both builds of the interpreter loop.
class Scheduler : public test::DispatchTest {};
KSN_BOTH_DISPATCH_BUILDS(Scheduler);

// record writes the thread, the tick and the value: "a@1:2".
struct Machine : test::ScriptMachine {
  explicit Machine(std::string_view text)
      : ScriptMachine({.classes = {base_classes, text},
                       .record = true,
                       .record_line = test::thread_tick_description,
                       .sleep = true,
                       .spawn_and_kill = true}) {}
};

// Two workers that each record and sleep; "main" starts them and ends.
constexpr std::string_view workers = R"(
class SystemStartup : Object
method initialize
  ret
method run
  push_self
  push_const #a
  push_const "a"
  send spawn/2
  pop
  push_self
  push_const #b
  push_const "b"
  send spawn/2
  pop
  ret
method a
  push_self
  push_int 1
  send record/1
  pop
  push_self
  push_int 1
  send sleep/1
  pop
  push_self
  push_int 2
  send record/1
  pop
  ret
method b
  push_self
  push_int 1
  send record/1
  pop
  push_self
  push_int 0
  send sleep/1
  pop
  push_self
  push_int 2
  send record/1
  pop
  ret
)";

TEST_P(Scheduler, ThreadsAlternateAndSleepZeroWaitsATick) {
  Machine m(workers);
  int ticks = 0;
  m.vm.tick_hook = [&](VM&) { ++ticks; };
  EXPECT_EQ(m.vm.run(), "");
  EXPECT_THAT(m.log, ElementsAre("a@0:1", "b@0:1", "a@1:2", "b@1:2"));
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(m.vm.tick, 1);
}

TEST_P(Scheduler, LoneThreadSleepsWithoutSwitchAndWakesAtItsTick) {
  Machine m(R"(
class SystemStartup : Object
method initialize
  ret
method run
  push_self
  push_int 10
  send sleep/1
  pop
  push_self
  push_int 10
  send record/1
  pop
  ret
)");
  EXPECT_EQ(m.vm.run(), "");
  EXPECT_THAT(m.log, ElementsAre("main@10:10"));
}

TEST_P(Scheduler, KilledSleepingThreadEnds) {
  Machine m(R"(
class SystemStartup : Object
method initialize
  ret
method run
  push_self
  push_const #w
  push_const "w"
  send spawn/2
  pop
  push_self
  push_int 1
  send sleep/1
  pop
  push_self
  push_const "w"
  send kill/1
  pop
  push_self
  push_int 5
  send sleep/1
  pop
  ret
method w
  push_self
  push_int 100
  send sleep/1
  pop
  push_self
  push_int 1
  send record/1
  pop
  ret
)");
  EXPECT_EQ(m.vm.run(), "");
  EXPECT_TRUE(m.log.empty());
  EXPECT_EQ(m.vm.tick, 6);
}

TEST_P(Scheduler, FatalTexts) {
  struct Case {
    const char* what;
    const char* run_body;
    const char* expected;
  } cases[] = {
      {"uncaught error in main", "push_int 1\n  push_int 0\n  arith /\n  ret_top",
       "uncaught script exception in thread main: Error: division by zero\n    at SystemStartup.run (instruction 3)"},
      {"missing primitive", "primitive 9\n  ret", "missing native: SystemStartup primitive 9"},
      {"runtime error", "push_local 4\n  ret_top", "interpreter error in thread main: local out of range in run\n    at SystemStartup.run (instruction 1)"},
  };
  for (const Case& c : cases) {
    Machine m(std::string("class SystemStartup : Object\nmethod initialize\n  ret\nmethod run\n  ") + c.run_body + "\n");
    EXPECT_EQ(m.vm.run(), c.expected) << c.what;
  }
}

TEST_P(Scheduler, FatalTextEndsTheRunWithThreadsAsleep) {
  Machine m(R"(
class SystemStartup : Object
method initialize
  ret
method run
  push_self
  push_const #w
  push_const "w"
  send spawn/2
  pop
  push_self
  push_int 2
  send sleep/1
  pop
  primitive 3
  ret
method w
  push_self
  push_int 100
  send sleep/1
  pop
  ret
)");
  EXPECT_EQ(m.vm.run(), "missing native: SystemStartup primitive 3");
  EXPECT_EQ(m.vm.tick, 2);
}

TEST_P(Scheduler, SleepInInitializeIsAScriptError) {
  Machine m(R"(
class SystemStartup : Object
method initialize
  push_self
  push_int 1
  send sleep/1
  ret
method run
  ret
)");
  try {
    m.vm.run();
    FAIL() << "no error";
  } catch (const ScriptThrow& e) {
    EXPECT_EQ(describe_value(m.vm, e.value), "Error: sleep outside a running script thread");
  }
}

TEST_P(Scheduler, BudgetEndsEveryThread) {
  Machine m(R"(
class SystemStartup : Object
method initialize
  ret
method run
  push_self
  push_const #w
  push_const "w"
  send spawn/2
  pop
spin:
  jump spin
method w
  push_self
  push_int 1
  send record/1
  pop
  ret
)");
  m.vm.budget = 1000;
  EXPECT_EQ(m.vm.run(), "");
  EXPECT_TRUE(m.log.empty());
}

// "main" starts the thread "w" (its method w follows), sleeps 3 ticks, records 7 and ends.
constexpr std::string_view main_beside_w = R"(
class SystemStartup : Object
method initialize
  ret
method run
  push_self
  push_const #w
  push_const "w"
  send spawn/2
  pop
  push_self
  push_int 3
  send sleep/1
  pop
  push_self
  push_int 7
  send record/1
  pop
  ret
)";

TEST_P(Scheduler, UncaughtErrorInOtherThreadEndsOnlyIt) {
  Machine m(std::string(main_beside_w) + R"(
method w
  push_nil
  send nothing/0
  ret
)");
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.vm.run(), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::HasSubstr("thread ended by an uncaught exception: Error: no method nothing/0 for <class Nil>"));
  EXPECT_THAT(m.log, ElementsAre("main@3:7"));
}

// A zero divisor: the interpreter's own Integer division raises a script error that the thread's try
// handler catches, while a division that reaches the number natives (any Float operand) is a failure
// of the program, which no handler sees and which ends the whole run even outside "main".
TEST_P(Scheduler, DivisionByZeroInOtherThread) {
  const struct {
    const char* left;
    const char* right;
    const char* fatal;  // the start of the run's fatal text; empty when the handler caught it
  } cases[] = {
      {"push_int 5", "push_int 0", ""},
      {"push_const 5.0", "push_const 0.0", "interpreter error in thread w: ZeroDivisionError\n    at SystemStartup.w"},
      {"push_const 5.0", "push_const -0.0", "interpreter error in thread w: ZeroDivisionError\n    at SystemStartup.w"},
      {"push_int 5", "push_const 0.0", "interpreter error in thread w: ZeroDivisionError\n    at SystemStartup.w"},
      {"push_const 5.0", "push_int 0", "interpreter error in thread w: ZeroDivisionError\n    at SystemStartup.w"},
  };
  for (const auto& c : cases) {
    Machine m(std::string(main_beside_w) + R"(
method w
  try caught
  push_self
  )" + c.left + "\n  " + c.right + R"(
  arith /
  send record/1
  pop
  end_try
  ret
caught:
  push_self
  push_int -1
  send record/1
  pop
  ret
)");
    const std::string fatal = m.vm.run();
    EXPECT_THAT(fatal, testing::StartsWith(c.fatal)) << c.left << " / " << c.right;
    if (*c.fatal == '\0') {
      EXPECT_EQ(fatal, "");
      EXPECT_THAT(m.log, ElementsAre("w@0:-1", "main@3:7")) << c.left << " / " << c.right;
    } else {
      EXPECT_THAT(m.log, testing::IsEmpty()) << c.left << " / " << c.right;
    }
  }
}

TEST(Tick, InputRepeatAndLayout) {
  VM vm;
  EXPECT_EQ(vm.budget, 5000000);
  std::int32_t bits = 0x20;
  vm.input_hook = [&] { return bits; };
  std::vector<std::int64_t> repeats;
  for (int i = 1; i <= 32; ++i) {
    vm.advance_to(vm.tick + 1);
    if (vm.pad_repeat(true)) repeats.push_back(vm.tick);
  }
  EXPECT_THAT(repeats, ElementsAre(1, 21, 26, 31));
  EXPECT_EQ(vm.pad_held(false), 0x2000);
  bits = 0x4;
  vm.advance_to(vm.tick + 1);
  EXPECT_EQ(vm.pad_held(false), 0x500);
  VM idle;
  idle.advance_to(3);
  EXPECT_EQ(idle.pad_held(true) | idle.pad_pressed(true) | idle.pad_repeat(true), 0);
}


// Before the fix the extra bits of l and r were added, so l2 with l read as r2, r2 with r as l,
// and all four shoulders as triangle.
TEST(Tick, ShoulderButtonsSetTheirGameLayoutBits) {
  const struct {
    std::int32_t held;
    std::int32_t game;
  } cases[] = {
      {0x1, 0x100},  // l2
      {0x2, 0x200},  // r2
      {0x4, 0x500},  // l
      {0x8, 0xA00},  // r
      {0x5, 0x500},  // l2 and l
      {0xA, 0xA00},  // r2 and r
      {0xC, 0xF00},  // l and r
      {0xF, 0xF00},  // all four
      {0x9, 0xB00},  // l2 and r
      {0x3F, 0x3F00},  // all four with triangle and confirm
  };
  for (const auto& c : cases) {
    VM vm;
    vm.input_hook = [&c] { return c.held; };
    vm.advance_to(1);
    EXPECT_EQ(vm.pad_held(false), c.game) << std::hex << c.held;
    EXPECT_EQ(vm.pad_pressed(false), c.game) << std::hex << c.held;
  }
}

// ---- nesting bounds ----

class SchedulerNesting : public test::DispatchTest {};
KSN_BOTH_DISPATCH_BUILDS(SchedulerNesting);

// Before the bound, an initialize that sends new to its own class recursed through the new native
// until the fiber's stack overflowed and the process died. Each way of recursing must end in a
// script error that a try handler takes, on "main" and on a spawned thread alike.
TEST_P(SchedulerNesting, EndlessRecursionIsAScriptError) {
  struct Case {
    const char* what;
    const char* start;  // pushes the value whose recursion is caught
  } cases[] = {
      {"initialize sends new to its class", "push_const @Loop\n  send new/0"},
      {"perform of itself", "push_const @Loop\n  send new/0\n  push_const #again\n  send perform/1"},
      {"toString through string concatenation", "push_const \"x\"\n  push_const @Loop\n  send new/0\n  send \"+\"/1"},
      {"script sends without a native between them", "push_self\n  send down/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool from_new = std::string_view(c.what).starts_with("initialize");
    Machine m(std::string(R"(
class Loop : Object
method initialize
)") + (from_new ? "  push_const @Loop\n  send new/0\n  pop\n" : "") + R"(  ret
method again
  push_self
  push_const #again
  send perform/1
  ret_top
method toString
  push_const "y"
  push_self
  send "+"/1
  ret_top
class SystemStartup : Object
method initialize
  ret
method run
  push_self
  push_const #guarded
  push_const "w"
  send spawn/2
  pop
  push_self
  send guarded/0
  ret
method down
  push_self
  send down/0
  ret_top
method guarded
  try caught
  )" + c.start + R"(
  end_try
  ret
caught:
  push_self
  push_caught
  send record/1
  ret
)");
    EXPECT_EQ(m.vm.run(), "");
    EXPECT_THAT(m.log, ElementsAre("main@0:Error: stack overflow", "w@0:Error: stack overflow"));
    for (const auto& t : m.vm.threads) {
      EXPECT_EQ(t->native_depth, 0) << t->name;
      EXPECT_TRUE(t->frames.empty()) << t->name;
    }
  }
}

// Uncaught, the error ends the run with its text instead of the process.
TEST_P(SchedulerNesting, UncaughtOverflowIsTheFatalText) {
  Machine m(R"(
class Loop : Object
method initialize
  push_const @Loop
  send new/0
  pop
  ret
class SystemStartup : Object
method initialize
  ret
method run
  push_const @Loop
  send new/0
  ret
)");
  EXPECT_THAT(m.vm.run(), testing::StartsWith("uncaught script exception in thread main: Error: stack overflow\n    at "));
}

// Before the fix every ended thread kept its record, stacks, frames and arguments for as long as
// the machine lived; a session that starts a thread per mouse move grew all evening. 4,000 ticks,
// each starting a Thread object's run and a plain spawned thread that sleeps first, must leave the
// machine holding as much after warm-up as at its end: a record kept per tick would be thousands.
TEST_P(Scheduler, EndedThreadsAreFreedOverALongRun) {
  Machine m(R"(
class Job : Object
method run
  push_const [1, 2, 3]
  send clone/0
  pop
  ret
class SystemStartup : Object
method initialize
  ret
method run
  locals i
  push_int 0
  pop_local i
again:
  push_local i
  push_const 4000
  arith <
  jump_false done
  push_const @Thread
  send new/0
  push_const @Job
  send new/0
  send start/1
  pop
  push_self
  push_const #work
  push_const "w"
  send spawn/2
  pop
  push_self
  push_int 1
  send sleep/1
  pop
  push_local i
  push_int 1
  arith +
  pop_local i
  jump again
done:
  ret
method work
  push_self
  push_int 1
  send sleep/1
  pop
  ret
)");
  struct Held {
    std::size_t records = 0;
    std::size_t values = 0;  // stack and argument slots reserved by all records
  };
  auto held = [&] {
    Held h;
    h.records = m.vm.threads.size();
    for (const auto& t : m.vm.threads) h.values += t->stack.capacity() + t->args.capacity() + t->frames.capacity();
    return h;
  };
  Held warm, most;
  m.vm.tick_hook = [&](VM& vm) {
    if (vm.tick == 500) warm = held();
    if (vm.tick <= 500) return;
    const Held now = held();
    most.records = std::max(most.records, now.records);
    most.values = std::max(most.values, now.values);
  };
  EXPECT_EQ(m.vm.run(), "");
  EXPECT_GE(m.vm.tick, 4000);
  ASSERT_GT(warm.records, 0u);
  EXPECT_LE(most.records, warm.records + 2);
  EXPECT_LE(most.values, warm.values + 64);
  EXPECT_LE(m.vm.threads.size(), 8u);
}

}  // namespace
}  // namespace ksn
