// Scripts assembled with the project's assembler, run by the interpreter through both dispatch
// builds on a plain thread, with a few natives bound by the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "dispatch_param.hpp"
#include "test_machine.hpp"
#include "vm/dispatch.hpp"
#include "vm/natives.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

using testing::HasSubstr;

struct Machine {
  VM vm;
  std::vector<std::string> log;

  explicit Machine(std::string_view text) {
    test::load_script_machine(vm, {test::builtin_class_sources, test::flat_base_classes, text});
    test::bind_record(vm, log);
    test::bind_sleep(vm);
    test::bind_tick(vm);
    test::bind_spawn_and_kill(vm);
  }

  // Runs Test.<selector> on a plain thread without fibers.
  Value call(std::string_view selector, std::vector<Value> args = {}) {
    return test::call_class_method(vm, "Test", selector, std::move(args));
  }
};

std::string error_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class Interpreter : public test::DispatchTest {};
KSN_BOTH_DISPATCH_BUILDS(Interpreter);

Bytes thrown_text(VM& vm, const std::function<void()>& f) {
  try {
    f();
  } catch (const ScriptThrow& e) {
    return describe_value(vm, e.value);
  } catch (const std::exception& e) {
    return Bytes("runtime: ") + e.what();
  }
  return "(no error)";
}

TEST_P(Interpreter, IntegerOperators) {
  struct Case {
    const char* op;
    std::int64_t x, y, expected;
  } cases[] = {
      {"/", 7, 2, 3},   {"/", -7, 2, -3}, {"%", 7, -2, 1},  {"%", -7, 2, -1},
      {"+", std::numeric_limits<std::int64_t>::max(), 1, std::numeric_limits<std::int64_t>::min()},
      {"/", std::numeric_limits<std::int64_t>::min(), -1, std::numeric_limits<std::int64_t>::min()},
      {"%", std::numeric_limits<std::int64_t>::min(), -1, 0},
      {"*", -3, 4, -12}, {"-", 3, 5, -2}, {"&", 12, 10, 8}, {"|", 12, 10, 14}, {"^", 12, 10, 6},
  };
  for (const Case& c : cases) {
    Machine m(std::string("class Test : Object\nclassmethod f(a, b)\n  push_local a\n  push_local b\n  arith ") + c.op +
              "\n  ret_top\n");
    EXPECT_EQ(m.call("f", {make_integer(c.x), make_integer(c.y)}).as_integer(), c.expected) << c.x << c.op << c.y;
  }
}

TEST_P(Interpreter, DivisionByZeroIsCaughtByATryHandler) {
  Machine m(R"(
class Test : Object
classmethod f
  try caught
  push_int 1
  push_int 0
  arith /
  end_try
  ret_top
caught:
  push_caught
  ret_top
)");
  const Value v = m.call("f");
  ASSERT_EQ(v.kind, ValueKind::Object);
  EXPECT_EQ(describe_value(m.vm, v), "Error: division by zero");
}

TEST_P(Interpreter, BooleanOperatorsAndSends) {
  Machine m(R"(
class Test : Object
classmethod f
  push_self
  push_true
  push_nil
  and
  send record/1
  push_self
  push_false
  push_nil
  or
  send record/1
  push_self
  push_nil
  push_false
  or
  send record/1
  push_self
  push_int 3
  push_int 4
  arith <
  send record/1
  ret
)");
  m.call("f");
  EXPECT_THAT(m.log, testing::ElementsAre("False", "True", "nil", "True"));
}

TEST_P(Interpreter, MissingMethodNamesSelectorArityAndClass) {
  Machine m(R"(
class Test : Object
classmethod f
  push_int 1
  push_int 2
  push_int 3
  send foo/2
  ret_top
)");
  EXPECT_EQ(thrown_text(m.vm, [&] { m.call("f"); }), "Error: no method foo/2 for <class Integer>");
}

TEST_P(Interpreter, IndexFastPathAndFallback) {
  Machine m(R"(
class Test : Object
classmethod f
  push_const [10, 20, 30]
  push_int 1
  index_get
  ret_top
classmethod g
  push_const [10, 20, 30]
  push_int 3
  index_get
  ret_top
)");
  EXPECT_EQ(m.call("f").as_integer(), 20);
  EXPECT_EQ(thrown_text(m.vm, [&] { m.call("g"); }), "Error: array index out of range");
}

TEST_P(Interpreter, StackAccessesStayInsideTheFrame) {
  for (const char* body : {"push_local 5\n  ret_top", "pop\n  ret", "pop_local 0\n  ret", "arith +\n  ret_top"}) {
    Machine m(std::string("class Test : Object\nclassmethod f\n  ") + body + "\n");
    EXPECT_THAT(thrown_text(m.vm, [&] { m.call("f"); }), HasSubstr("runtime:")) << body;
  }
}

TEST_P(Interpreter, BudgetEndsTheRunAndKeepaliveFires) {
  Machine m("class Test : Object\nclassmethod f\nloop:\n  jump loop\n");
  int calls = 0;
  std::vector<std::int64_t> at;
  m.vm.keepalive_hook = [&](VM& v) {
    ++calls;
    at.push_back(v.steps);
  };
  m.vm.budget = 200000;
  bool exited = false;
  try {
    m.call("f");
  } catch (const VMExit&) {
    exited = true;
  }
  EXPECT_TRUE(exited);
  EXPECT_EQ(m.vm.steps, 200001);
  EXPECT_THAT(at, testing::ElementsAre(65536, 131072, 196608));
}

TEST_P(Interpreter, HandlerOfAReturnedFrameIsNotTaken) {
  // Before the fix, the handler that "leave" set and never ended was taken by the error in "boom",
  // a later frame at the same depth, jumping into the middle of "leave".
  Machine m(R"(
class Test : Object
classmethod leave
  try h
  push_int 1
  ret_top
h:
  push_self
  push_int 99
  send record/1
  push_int 2
  ret_top
classmethod boom
  push_int 1
  push_int 0
  arith /
  ret_top
classmethod f
  try outer
  push_self
  send leave/0
  pop
  push_self
  send boom/0
  ret_top
outer:
  push_self
  push_caught
  send record/1
  push_int 7
  ret_top
)");
  EXPECT_EQ(m.call("f").as_integer(), 7);
  EXPECT_THAT(m.log, testing::ElementsAre("Error: division by zero"));
}

TEST_P(Interpreter, UncaughtErrorCutsStacksBackAndKeepsFirstTrace) {
  Machine m(R"(
class Test : Object
classmethod b
  push_int 1
  push_int 0
  arith /
  ret_top
classmethod a
  push_self
  send b/0
  ret_top
)");
  Thread* t = m.vm.spawn(Value{}, "a", {}, "t");
  m.vm.current_thread = t;
  try {
    m.vm.send(t, m.vm.class_value(m.vm.find_class("Test")), "a", {});
    FAIL();
  } catch (const ScriptThrow& e) {
    EXPECT_THAT(e.trace, testing::ElementsAre("Test.a (instruction 2)", "Test.b (instruction 3)"));
  }
  EXPECT_TRUE(t->frames.empty());
  EXPECT_TRUE(t->stack.empty());
}

// Before the value bound, a method with 200 locals recursing to the frame limit held 20 million
// values (640 MB) before it failed.
TEST_P(Interpreter, RecursionWithManyLocalsStopsEarly) {
  Machine m(R"(
class Test : Object
classmethod deep
  locals 200
  push_self
  send deep/0
  ret_top
)");
  EXPECT_EQ(thrown_text(m.vm, [&] { m.call("deep"); }), "Error: stack overflow");
  for (const auto& t : m.vm.threads) EXPECT_LE(t->stack.capacity(), 2 * stack_value_limit) << t->name;
}

TEST(Registries, DefaultsAndBindings) {
  Machine m("class R7Q_Script : Object\nclass Math : Object\n");
  ClassObj* r7q = m.vm.find_class("R7Q_Script");
  EXPECT_EQ(r7q->primitives.size(), 9u);  // defaults 0 to 4, core primitives up to 8
  bind_primitive(m.vm, "R7Q_Script", 1, [](VM&, Thread&, std::vector<Value>&, std::int64_t, const Method&) { return make_integer(1); });
  bind_primitive(m.vm, "R7Q_Script", 1, [](VM&, Thread&, std::vector<Value>&, std::int64_t, const Method&) { return make_integer(2); });
  bind_primitive(m.vm, "Nowhere", 1, default_primitive);
  std::vector<Value> stack{make_integer(5)};
  Thread t;
  EXPECT_EQ(r7q->primitives[1](m.vm, t, stack, 0, Method{}).as_integer(), 2);
  EXPECT_EQ(r7q->primitives[0](m.vm, t, stack, 0, Method{}).as_integer(), 5);
  EXPECT_EQ(error_message([&] { bind_method(m.vm, "Nowhere", "x", 0, MethodSide::instance, 0, nullptr); }),
            "built-in class Nowhere is not in the system image");
}

}  // namespace
}  // namespace ksn
