// System's printing and housekeeping calls, and script threads started, inspected and stopped
// through the Thread natives under the tick scheduler.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_machine.hpp"

namespace ksn {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(SystemNatives, PrintAppendsOneEntryPerCall) {
  test::CoreNativesMachine m(R"(
class Named : Object
method toString
  push_const "a named thing"
  ret_top
class Test : Object
classmethod printing
  push_const @System
  push_const [1, "a", nil, [2]]
  send print/1
  pop
  push_const @System
  push_const "line"
  send println/1
  pop
  push_const @System
  push_const @Named
  send new/0
  send print/1
  ret_top
classmethod housekeeping
  push_const @System
  send gc/0
  push_const @System
  send FullGC/0
  push_const @System
  send gcfr/0
  push_const @System
  send getLine/0
  push_const @System
  send new/0
  push_const [0]
  send clone/0
  pop
  ret_top
)");
  EXPECT_EQ(m.answer_text("printing"), "nil");
  EXPECT_THAT(m.printed(), ElementsAre("[1, a, nil, [2]]", "line", "a named thing"));
  EXPECT_EQ(m.answer_text("housekeeping"), "<System>");
  EXPECT_EQ(m.printed().size(), 3u);
}

// Before the bound a session that printed in a loop grew the log for as long as it ran.
TEST(SystemNatives, PrintLogKeepsTheNewestEntries) {
  test::CoreNativesMachine m(R"(
class Test : Object
classmethod flood
  locals i
  push_int 0
  pop_local i
again:
  push_local i
  push_const 1000
  arith <
  jump_false done
  push_const @System
  push_local i
  send print/1
  pop
  push_local i
  push_int 1
  arith +
  pop_local i
  jump again
done:
  ret
)");
  m.call("flood");
  ASSERT_EQ(m.vm.print_log.size(), print_log_limit);
  EXPECT_EQ(m.vm.print_log.front(), std::to_string(1000 - print_log_limit));
  EXPECT_EQ(m.vm.print_log.back(), "999");
}

// Printing helpers shared by the thread scripts: "say x" prints the text of x.
constexpr std::string_view say = R"(
class Say : Object
classmethod say(x)
  push_const @System
  push_local x
  send print/1
  ret_top
)";

std::vector<Bytes> run_printing(std::string_view text, std::int64_t* tick = nullptr) {
  test::CoreNativesMachine m(std::string(say) + std::string(text));
  EXPECT_EQ(m.vm.run(), "");
  if (tick) *tick = m.vm.tick;
  return m.printed();
}

TEST(ThreadNatives, StartCurrentThreadAndParent) {
  // w1 starts before main has asked for its own Thread object, w2 after.
  const auto log = run_printing(R"(
class Worker : Object
ivars tag
method initialize(t)
  push_local t
  pop_ivar tag
  ret
method run
  push_const @Say
  push_ivar tag
  send say/1
  pop
  push_const @Say
  push_const @Thread
  send currentThread/0
  send parent/0
  send say/1
  pop
  push_const @Say
  push_const @Thread
  send currentThread/0
  push_const @Thread
  send currentThread/0
  send "="/1
  send say/1
  pop
  push_const @Say
  push_const @Thread
  send currentThread/0
  push_cvar @SystemStartup main
  send "="/1
  send say/1
  pop
  push_const @Say
  push_const @Thread
  send currentThread/0
  send parent/0
  push_cvar @SystemStartup main
  send "="/1
  send say/1
  pop
  ret
class SystemStartup : Object
cvars main
method initialize
  ret
method run
  push_const @Say
  push_const "a"
  send say/1
  pop
  push_const @Thread
  send new/0
  push_const @Worker
  push_const "w1"
  send new/1
  send start/1
  pop
  push_const @Say
  push_const "b"
  send say/1
  pop
  push_self
  push_int 1
  send sleep/1
  pop
  push_const @Thread
  send currentThread/0
  pop_cvar @SystemStartup main
  push_const @Say
  push_const @Thread
  send currentThread/0
  push_cvar @SystemStartup main
  send "="/1
  send say/1
  pop
  push_const @Thread
  send new/0
  push_const @Worker
  push_const "w2"
  send new/1
  send start/1
  pop
  push_self
  push_int 1
  send sleep/1
  pop
  ret
)");
  // The started thread runs only once main sleeps. A thread's own object stays the same across
  // calls and differs from main's; w1's parent has no object yet (nil = nil is trivially true),
  // w2's parent is main's object.
  EXPECT_THAT(log, ElementsAre("a", "b", "w1", "nil", "true", "false", "true", "true", "w2", "<Thread>", "true", "false",
                               "true"));
}

// A thread that prints its tag every tick, five times.
constexpr std::string_view looper = R"(
class Looper : Object
ivars tag
method initialize(t)
  push_local t
  pop_ivar tag
  ret
method run
  locals n
  push_int 0
  pop_local n
again:
  push_local n
  push_int 5
  arith <
  jump_false done
  push_const @Say
  push_ivar tag
  send say/1
  pop
  push_self
  push_int 1
  send sleep/1
  pop
  push_local n
  push_int 1
  arith +
  pop_local n
  jump again
done:
  ret
)";

TEST(ThreadNatives, KillAndIsHalt) {
  const auto log = run_printing(std::string(looper) + R"(
class SystemStartup : Object
cvars idle worker
method initialize
  ret
method run
  push_const @Thread
  send new/0
  pop_cvar @SystemStartup idle
  push_const @Say
  push_cvar @SystemStartup idle
  send isHalt/0
  send say/1
  pop
  push_const @Say
  push_cvar @SystemStartup idle
  send kill/0
  send isHalt/0
  send say/1
  pop
  push_const @Thread
  send new/0
  dup
  pop_cvar @SystemStartup worker
  push_const @Looper
  push_const "loop"
  send new/1
  send start/1
  pop
  push_const @Say
  push_cvar @SystemStartup worker
  send isHalt/0
  send say/1
  pop
  push_self
  push_int 2
  send sleep/1
  pop
  push_const @Say
  push_cvar @SystemStartup worker
  send kill/0
  send isHalt/0
  send say/1
  pop
  push_self
  push_int 3
  send sleep/1
  pop
  push_const @Say
  push_cvar @SystemStartup worker
  send isHalt/0
  send say/1
  pop
  ret
)");
  // A never-started object is no thread: kill does nothing and it never halts. The killed looper
  // prints nothing after the kill.
  EXPECT_THAT(log, ElementsAre("false", "false", "false", "loop", "loop", "true", "true"));
}

TEST(ThreadNatives, KillallLeavesOnlyTheCaller) {
  std::int64_t tick = 0;
  const auto log = run_printing(std::string(looper) + R"(
class Killer : Object
method run
  push_const @Thread
  send killall/0
  pop
  push_const @Say
  push_const "alone"
  send say/1
  pop
  push_self
  push_int 2
  send sleep/1
  pop
  push_const @Say
  push_const "end"
  send say/1
  pop
  ret
class SystemStartup : Object
method initialize
  ret
method run
  push_const @Thread
  send new/0
  push_const @Looper
  push_const "L"
  send new/1
  send start/1
  pop
  push_const @Thread
  send new/0
  push_const @Killer
  send new/0
  send start/1
  pop
  push_self
  push_int 1
  send sleep/1
  pop
  push_const @Say
  push_const "main"
  send say/1
  pop
  push_self
  push_int 9
  send sleep/1
  pop
  push_const @Say
  push_const "main again"
  send say/1
  pop
  ret
)",
                                &tick);
  // The killer ends main and the looper, both asleep, before either prints again.
  EXPECT_THAT(log, ElementsAre("L", "alone", "end"));
  EXPECT_EQ(tick, 2);
}

TEST(ThreadNatives, RunnableWithoutRunEndsOnlyItsThread) {
  test::CoreNativesMachine m(std::string(say) + R"(
class Plain : Object
class SystemStartup : Object
method initialize
  ret
method run
  push_const @Thread
  send new/0
  push_const @Plain
  send new/0
  send start/1
  pop
  push_self
  push_int 1
  send sleep/1
  pop
  push_const @Say
  push_const "after"
  send say/1
  pop
  ret
)");
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.vm.run(), "");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("thread ended by an uncaught exception: Error: no method run/0 for <class Plain>"));
  EXPECT_THAT(m.printed(), ElementsAre("after"));
}

// Before the fix a sleep of the largest Integer overflowed the wake tick.
TEST(ThreadNatives, SleepForeverUntilKilled) {
  std::int64_t tick = 0;
  const auto log = run_printing(R"(
class Sleeper : Object
method run
  push_self
  push_int 1
  send sleep/1
  pop
  push_self
  push_const 0x40000000
  dup
  arith *
  push_int 8
  arith *
  push_int 1
  arith -
  send sleep/1
  pop
  push_const @Say
  push_const "woke"
  send say/1
  ret
class SystemStartup : Object
cvars sleeper
method initialize
  ret
method run
  push_const @Thread
  send new/0
  dup
  pop_cvar @SystemStartup sleeper
  push_const @Sleeper
  send new/0
  send start/1
  pop
  push_self
  push_int 3
  send sleep/1
  pop
  push_cvar @SystemStartup sleeper
  send kill/0
  pop
  ret
)",
                                &tick);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(tick, 3);
}

}  // namespace
}  // namespace ksn
