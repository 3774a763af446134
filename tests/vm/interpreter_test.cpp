// Scripts assembled with the project's assembler, run by the interpreter through both dispatch
// builds on a plain thread, with a few natives bound by the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "dispatch_param.hpp"
#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "support/script_machine.hpp"
#include "vm/dispatch.hpp"
#include "vm/natives.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

using testing::HasSubstr;

struct Machine : test::ScriptMachine {
  explicit Machine(std::string_view text)
      : ScriptMachine({.classes = {test::flat_base_classes, text},
                       .record = true,
                       .sleep = true,
                       .tick = true,
                       .spawn_and_kill = true}) {}

  // Runs Test.<selector> on a plain thread without fibers.
  Value call(std::string_view selector, std::vector<Value> args = {}) {
    return ScriptMachine::call("Test", selector, std::move(args));
  }

  // Runs the endless Test.f with the step budget set: the run stops at the step past the budget,
  // and f's own count of executed steps agrees.
  void expect_budget_stops_f(std::int64_t budget, std::vector<Value> args = {}) {
    const auto argc = static_cast<std::int32_t>(args.size());
    vm.budget = budget;
    vm.steps = 0;
    EXPECT_THROW(call("f", std::move(args)), VMExit) << budget;
    EXPECT_EQ(vm.steps, budget + 1) << budget;
    const MethodTable& table = vm.find_class("Test")->class_methods;
    EXPECT_EQ(table.at(method_key(argc, vm.selector_id("f"))).method->executed, budget + 1) << budget;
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

// One send site meets more receiver classes than its cache holds, and keeps answering right while
// methods are bound, replaced and shadowed between runs.
TEST_P(Interpreter, SendSiteFollowsClassesAndMethodChanges) {
  Machine m(R"(
class Test : Object
classmethod each(list)
  locals i s
  push_int 0
  pop_local i
  push_int 0
  pop_local s
loop:
  push_local i
  push_local list
  send size/0
  arith <
  jump_false done
  push_local s
  push_local list
  push_local i
  index_get
  send v/0
  arith +
  pop_local s
  push_local i
  push_int 1
  arith +
  pop_local i
  jump loop
done:
  push_local s
  ret_top
class A : Object
method v
  push_int 1
  ret_top
class B : A
class C : A
method v
  push_int 100
  ret_top
class D : A
class E : B
class F : A
)");
  VM& vm = m.vm;
  bind_method(vm, "Array", "size", 0, MethodSide::instance, 0,
              [](VM&, Thread&, const Value& r, NativeArgs) {
                return make_integer(static_cast<std::int64_t>(r.as<ArrObj>()->items.size()));
              });
  std::vector<Value> items;
  for (const char* name : {"A", "B", "C", "D", "E", "F", "A", "C"}) items.push_back(vm.make_object(vm.find_class(name)));
  const Value list = vm.make_array(vm.find_class("Array"), items);
  EXPECT_EQ(m.call("each", {list}).as_integer(), 206);  // six classes through a cache of four
  EXPECT_EQ(m.call("each", {list}).as_integer(), 206);
  auto answer = [](std::int64_t n) {
    return [n](VM&, Thread&, const Value&, NativeArgs) { return make_integer(n); };
  };
  bind_method(vm, "B", "v", 0, MethodSide::instance, 0, answer(10));  // shadows A's for B and E
  EXPECT_EQ(m.call("each", {list}).as_integer(), 224);
  bind_method(vm, "A", "v", 0, MethodSide::instance, 0, answer(2));   // replaces the inherited one
  EXPECT_EQ(m.call("each", {list}).as_integer(), 228);
  vm.find_class("C")->instance_methods.erase(method_key(0, vm.selector_id("v")));
  EXPECT_EQ(m.call("each", {list}).as_integer(), 32);
  vm.find_class("F")->superclass = vm.find_class("B");
  method_tables_changed();
  EXPECT_EQ(m.call("each", {list}).as_integer(), 40);
  vm.find_class("A")->instance_methods.clear();
  EXPECT_EQ(thrown_text(vm, [&] { m.call("each", {list}); }), "Error: no method v/0 for <class A>");
}

// Floats and mixed operands answered in the loop as the Number natives answer them, and a Float
// zero divisor still failing as there.
TEST_P(Interpreter, FloatAndMixedOperators) {
  Machine m(R"(
class Test : Object
classmethod op(x, y, which)
  push_local which
  push_int 0
  arith =
  jump_false l1
  push_local x
  push_local y
  arith +
  ret_top
l1:
  push_local which
  push_int 1
  arith =
  jump_false l2
  push_local x
  push_local y
  arith -
  ret_top
l2:
  push_local which
  push_int 2
  arith =
  jump_false l3
  push_local x
  push_local y
  arith *
  ret_top
l3:
  push_local which
  push_int 3
  arith =
  jump_false l4
  push_local x
  push_local y
  arith /
  ret_top
l4:
  push_local which
  push_int 4
  arith =
  jump_false l5
  push_local x
  push_local y
  arith %
  ret_top
l5:
  push_local which
  push_int 5
  arith =
  jump_false l6
  push_local x
  push_local y
  arith <
  ret_top
l6:
  push_local which
  push_int 6
  arith =
  jump_false l7
  push_local x
  push_local y
  arith <>
  ret_top
l7:
  push_local x
  push_local y
  arith >=
  ret_top
)");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Value x, y;
    int which;
    const char* expected;
  } cases[] = {
      {make_float(1.5), make_float(2.25), 0, "3.75"},
      {make_integer(1), make_float(0.5), 0, "1.5"},
      {make_float(0.5), make_integer(2), 1, "-1.5"},
      {make_integer(3), make_float(0.5), 2, "1.5"},
      {make_float(1.0), make_integer(4), 3, "0.25"},
      {make_float(7.5), make_integer(2), 4, "1.5"},
      {make_float(1.0), make_float(0.0), 4, "nan"},
      {make_integer(1), make_float(1.5), 5, "True"},
      {make_float(nan), make_float(nan), 6, "True"},
      {make_float(nan), make_integer(1), 7, "False"},
      {make_float(2.0), make_integer(2), 7, "True"},
      {make_integer(7), make_integer(2), 3, "3"},
  };
  auto text = [](const Value& v) -> std::string {
    if (v.kind == ValueKind::Float) return std::isnan(v.payload.real) ? "nan" : testing::PrintToString(v.payload.real);
    if (v.kind == ValueKind::Integer) return std::to_string(v.payload.integer);
    return v.kind == ValueKind::True ? "True" : v.kind == ValueKind::False ? "False" : "?";
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(m.call("op", {c.x, c.y, make_integer(c.which)})), c.expected) << c.which;
  }
  EXPECT_THAT(error_message([&] { m.call("op", {make_float(1.0), make_float(0.0), make_integer(3)}); }),
              HasSubstr("ZeroDivisionError"));
  EXPECT_THAT(thrown_text(m.vm, [&] { m.call("op", {make_float(1.0), m.vm.make_string("x"), make_integer(0)}); }),
              HasSubstr("right value was not Number"));
}

// The profiler's per-method instruction counts, across sends, returns and an error.
TEST_P(Interpreter, ExecutedCountsEveryInstruction) {
  Machine m(R"(
class Test : Object
classmethod g
  push_int 1
  push_int 2
  arith +
  ret_top
classmethod f
  push_self
  send g/0
  pop
  push_self
  send g/0
  ret_top
classmethod bad
  push_int 1
  push_nil
  arith +
  ret_top
)");
  auto executed = [&](const char* name) {
    const MethodTable& table = m.vm.find_class("Test")->class_methods;
    return table.at(method_key(0, m.vm.selector_id(name))).method->executed;
  };
  EXPECT_EQ(m.call("f").as_integer(), 3);
  EXPECT_EQ(executed("f"), 6);
  EXPECT_EQ(executed("g"), 8);
  EXPECT_THROW(m.call("bad"), ScriptThrow);
  EXPECT_EQ(executed("bad"), 3);
}

// The loop takes runs of four instructions (locals and Integer operands, then a comparison and a
// jump_false, or an add or sub and a store) as one step. Each case must answer what the single
// instructions answer: other kinds of operands, jumps into the middle of a run, bad slots.
TEST_P(Interpreter, FusedRunsActAsTheirInstructions) {
  struct Case {
    const char* name;
    const char* body;  // of classmethod f(a, b)
    Value a, b;
    const char* expected;  // describe_value of the answer, or a part of the error text
  } cases[] = {
      {"sum below a local", R"(
  locals i s
  push_int 0
  pop_local i
  push_int 0
  pop_local s
loop:
  push_local i
  push_local a
  arith <
  jump_false done
  push_local s
  push_local i
  arith +
  pop_local s
  push_local i
  push_int 1
  arith +
  pop_local i
  jump loop
done:
  push_local s
  ret_top)", make_integer(10), Value{}, "45"},
      {"each comparison with a constant", R"(
  locals s
  push_int 0
  pop_local s
  push_local a
  push_int 3
  arith <
  jump_false a
  push_int 1
  pop_local s
a:
  push_local a
  push_int 3
  arith >=
  jump_false b
  push_local s
  push_int 10
  arith +
  pop_local s
b:
  push_local a
  push_int 3
  arith =
  jump_false c
  push_local s
  push_int 100
  arith +
  pop_local s
c:
  push_local a
  push_int 3
  arith <>
  jump_false d
  push_local s
  push_int 50
  arith -
  pop_local s
d:
  push_local s
  ret_top)", make_integer(3), Value{}, "110"},
      {"a Float operand takes the operator", R"(
  push_local a
  push_local b
  arith <=
  jump_false no
  push_int 1
  ret_top
no:
  push_int 2
  ret_top)", make_float(2.5), make_integer(2), "2"},
      {"wrapping sub into a local", R"(
  push_local a
  push_local b
  arith -
  pop_local a
  push_local a
  ret_top)", make_integer(std::numeric_limits<std::int64_t>::min()), make_integer(1), "9223372036854775807"},
      {"a jump into the middle of a run", R"(
  locals k
  push_int 0
  pop_local k
run:
  push_local a
mid:
  push_local b
  arith -
  pop_local a
  push_local k
  push_int 1
  arith +
  pop_local k
  push_local k
  push_int 3
  arith <
  jump_false out
  push_int 100
  jump mid
out:
  push_local a
  ret_top)", make_integer(1), make_integer(3), "97"},
      {"a Nil local takes the operator", R"(
  locals x
  push_local x
  push_int 1
  arith +
  pop_local x
  push_local x
  ret_top)", make_integer(1), make_integer(1), "no method +/1 for <class Nil>"},
      {"pushed runs with a constant and a local", R"(
  push_local a
  push_int 12
  arith &
  push_local a
  push_int 3
  arith |
  arith +
  push_local a
  push_local b
  arith ^
  arith +
  push_local b
  push_local a
  arith -
  arith +
  ret_top)", make_integer(10), make_integer(6), "27"},
      {"a Float operand in a pushed run takes the operator", R"(
  push_local a
  push_local b
  arith -
  push_local b
  arith <
  jump_false no
  push_int 1
  ret_top
no:
  push_int 2
  ret_top)", make_float(2.5), make_integer(2), "1"},
      {"a pushed run of a local out of range", R"(
  push_local a
  push_local 5
  arith +
  ret_top)", make_integer(1), make_integer(1), "local out of range in f"},
      {"first local out of range", R"(
  push_local 5
  push_local a
  arith +
  pop_local a
  ret)", make_integer(1), make_integer(1), "local out of range in f"},
      {"second local out of range", R"(
  push_local a
  push_local 5
  arith <
  jump_false x
x:
  ret)", make_integer(1), make_integer(1), "local out of range in f"},
      {"store out of range", R"(
  push_local a
  push_int 1
  arith +
  pop_local 2
  ret)", make_integer(1), make_integer(1), "local out of range in f"},
      {"Float sum with a constant below a Float local", R"(
  locals s i
  push_const 0.0
  pop_local s
  push_int 0
  pop_local i
loop:
  push_local s
  push_local b
  arith <
  jump_false done
  push_local s
  push_const 0.5
  arith +
  pop_local s
  push_local i
  push_int 1
  arith +
  pop_local i
  jump loop
done:
  push_local i
  ret_top)", Value{}, make_float(2.0), "4"},
      {"Integers against a Float constant and added to a Float", R"(
  locals i s
  push_int 0
  pop_local i
  push_const 0.5
  pop_local s
loop:
  push_local i
  push_const 2.5
  arith <=
  jump_false done
  push_local s
  push_local i
  arith +
  pop_local s
  push_local i
  push_int 1
  arith +
  pop_local i
  jump loop
done:
  push_local s
  push_const 3.5
  arith =
  jump_false no
  push_local i
  ret_top
no:
  push_int -1
  ret_top)", Value{}, Value{}, "3"},
      {"NaN is unordered: only <> holds", R"(
  locals s
  push_int 0
  pop_local s
  push_local a
  push_local a
  arith <>
  jump_false x
  push_local s
  push_int 1
  arith +
  pop_local s
x:
  push_local a
  push_local a
  arith =
  jump_false y
  push_local s
  push_int 10
  arith +
  pop_local s
y:
  push_local a
  push_int 0
  arith >=
  jump_false z
  push_local s
  push_int 100
  arith +
  pop_local s
z:
  push_local s
  ret_top)", make_float(std::numeric_limits<double>::quiet_NaN()), Value{}, "1"},
      {"a Float sum with a constant left on the stack", R"(
  push_local a
  push_const 0.25
  arith +
  push_const 3.0
  arith =
  jump_false no
  push_int 1
  ret_top
no:
  push_int 2
  ret_top)", make_float(2.75), Value{}, "1"},
      {"an add of the two values on top stored", R"(
  push_local a
  dup
  arith +
  pop_local b
  push_local b
  ret_top)", make_integer(21), Value{}, "42"},
      {"a Float add of the two values on top stored", R"(
  push_local a
  dup
  arith +
  pop_local b
  push_local b
  push_const 2.5
  arith =
  jump_false no
  push_int 1
  ret_top
no:
  push_int 2
  ret_top)", make_float(1.25), Value{}, "1"},
      {"a small Integer taken from the value on top and stored", R"(
  push_local a
  dup
  pop
  push_int 3
  arith -
  pop_local b
  push_local b
  ret_top)", make_integer(10), Value{}, "7"},
      {"Nil on top stored takes the operator", R"(
  push_local a
  dup
  arith +
  pop_local b
  ret)", Value{}, Value{}, "no method"},
      {"a store of the two values on top into the first's slot", R"(
  push_local a
  dup
  arith +
  pop_local 2
  ret)", make_integer(1), make_integer(1), "local out of range in f"},
      {"a store of the value on top and a small Integer into its slot", R"(
  push_local a
  dup
  pop
  push_int 1
  arith +
  pop_local 2
  ret)", make_integer(1), make_integer(1), "local out of range in f"},
      {"Nil in a run takes the operator", R"(
  push_local a
  push_const 1.5
  arith <
  ret_top)", Value{}, Value{}, "no method"},
  };
  for (const Case& c : cases) {
    Machine m(std::string("class Test : Object\nclassmethod f(a, b)") + c.body + "\n");
    try {
      EXPECT_EQ(describe_value(m.vm, m.call("f", {c.a, c.b})), c.expected) << c.name;
    } catch (const ScriptThrow& e) {
      EXPECT_THAT(describe_value(m.vm, e.value), HasSubstr(c.expected)) << c.name;
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.expected)) << c.name;
    }
  }
}

// The first argument of an index run's case, made in the case's own machine.
enum class Receiver { numbers, byte_array, other_class, text };

Value receiver_of(VM& vm, Receiver r) {
  switch (r) {
    case Receiver::numbers:
      return vm.make_array(vm.find_class("Array"), {make_integer(10), make_integer(20), make_integer(30),
                                                    make_float(0.5), Value{}, vm.make_string("item")});
    case Receiver::byte_array:
      return vm.make_array(vm.find_class("ByteArray"), {make_integer(1), make_integer(2), make_integer(3)});
    case Receiver::other_class:
      return vm.make_array(vm.find_class("Test"), {make_integer(1), make_integer(2), make_integer(3)});
    case Receiver::text: return vm.make_string("abc");
  }
  return Value{};
}

// An array's item read straight from the locals (pushed, or added into a local) answers as
// index_get does, and every check of the single instructions still holds: a receiver that is no
// array or an array of another class, an index that is no Integer or outside the bounds, a local
// outside the frame, an item that is no number. The receiver is held only by the call, so that an
// item pushed without its own holder would be read after the array is gone.
TEST_P(Interpreter, IndexRunsActAsTheirInstructions) {
  const char* push = "\n  push_local a\n  push_local b\n  index_get\n  ret_top";
  auto computed = [](const char* oper, int k) {
    return std::string("\n  push_local a\n  push_local b\n  push_int ") + std::to_string(k) + "\n  arith " + oper +
           "\n  index_get\n  ret_top";
  };
  // s = 5 + a[b] (or with the index computed), answered.
  auto added = [](const char* index, const char* oper) {
    return std::string("\n  locals s\n  push_int 5\n  pop_local s\n  push_local s\n  push_local a\n  push_local b") +
           index + "\n  index_get\n  arith " + oper + "\n  pop_local s\n  push_local s\n  ret_top";
  };
  const std::string pushes[] = {computed("+", 1), computed("&", 3), computed("-", 4), computed("|", 1),
                                computed("^", 3), computed("-", 1), computed("%", 3), computed("%", 0),
                                computed("%", -1)};
  const std::string adds[] = {added("", "+"), added("\n  push_int 1\n  arith -", "+"), added("", "-")};
  struct Case {
    const char* name;
    std::string body;  // of classmethod f(a, b)
    Receiver a;
    Value b;
    const char* expected;  // describe_value of the answer, or a part of the error text
  } cases[] = {
      {"an item pushed", push, Receiver::numbers, make_integer(1), "20"},
      {"a String item pushed", push, Receiver::numbers, make_integer(5), "item"},
      {"a ByteArray's item pushed", push, Receiver::byte_array, make_integer(2), "3"},
      {"an index past the end", push, Receiver::numbers, make_integer(6), "array index out of range"},
      {"a negative index", push, Receiver::numbers, make_integer(-1), "array index out of range"},
      {"a Float index", push, Receiver::numbers, make_float(1.0), "array index out of range"},
      {"an array of another class", push, Receiver::other_class, make_integer(0), "no method []/1 for <class Test>"},
      {"a String receiver", push, Receiver::text, make_integer(1), "98"},
      {"index + 1", pushes[0], Receiver::numbers, make_integer(1), "30"},
      {"index & 3", pushes[1], Receiver::numbers, make_integer(6), "30"},
      {"index - 4", pushes[2], Receiver::numbers, make_integer(5), "20"},
      {"index | 1", pushes[3], Receiver::numbers, make_integer(2), "0.5"},
      {"index ^ 3", pushes[4], Receiver::numbers, make_integer(1), "30"},
      {"a computed index below zero", pushes[5], Receiver::numbers, make_integer(0), "array index out of range"},
      {"index % 3", pushes[6], Receiver::numbers, make_integer(7), "20"},
      {"a negative index % 3", pushes[6], Receiver::numbers, make_integer(-4), "array index out of range"},
      {"a Float index % 3", pushes[6], Receiver::numbers, make_float(4.0), "array index out of range"},
      {"index % 0", pushes[7], Receiver::numbers, make_integer(1), "division by zero"},
      {"index % -1", pushes[8], Receiver::numbers, make_integer(std::numeric_limits<std::int64_t>::min()), "10"},
      {"a computed index past the end", pushes[0], Receiver::numbers, make_integer(5), "array index out of range"},
      {"a computed Float index", pushes[0], Receiver::numbers, make_float(0.0), "array index out of range"},
      {"a computed index of an array of another class", pushes[0], Receiver::other_class, make_integer(0),
       "no method []/1"},
      {"an item added", adds[0], Receiver::numbers, make_integer(2), "35"},
      {"an item subtracted", adds[2], Receiver::numbers, make_integer(0), "-5"},
      {"a Float item added", adds[0], Receiver::numbers, make_integer(3), "5.5"},
      {"a Nil item added", adds[0], Receiver::numbers, make_integer(4), "right value was not Number"},
      {"a String item added", adds[0], Receiver::numbers, make_integer(5), "right value was not Number"},
      {"an item added at a computed index", adds[1], Receiver::numbers, make_integer(3), "35"},
      {"an item added from past the end", adds[1], Receiver::numbers, make_integer(7), "array index out of range"},
      {"a ByteArray's item added", adds[1], Receiver::byte_array, make_integer(1), "6"},
      {"a String's character added", adds[0], Receiver::text, make_integer(1), "103"},
      {"an item added from an array of another class", adds[0], Receiver::other_class, make_integer(0),
       "no method []/1"},
      // The array's own slot takes the answer: the item is read before the array is dropped.
      {"an item subtracted into the array's slot", R"(
  push_local b
  push_local a
  push_local b
  index_get
  arith -
  pop_local a
  push_local a
  ret_top)", Receiver::numbers, make_integer(1), "-19"},
      {"an item added into a slot outside the locals", R"(
  push_local b
  push_local a
  push_local b
  index_get
  arith +
  pop_local 2
  ret)", Receiver::numbers, make_integer(1), "local out of range in f"},
      {"an index from a local outside the frame", R"(
  push_local a
  push_local 3
  index_get
  ret_top)", Receiver::numbers, make_integer(1), "local out of range in f"},
      {"an array from a local outside the frame", R"(
  push_local b
  push_local 3
  push_local b
  push_int 1
  arith +
  index_get
  arith +
  pop_local b
  ret)", Receiver::numbers, make_integer(1), "local out of range in f"},
  };
  // The answer as text: an Integer's digits, a Float's shortest form, a String's text.
  auto answer_text = [](const Value& v) -> std::string {
    if (v.kind == ValueKind::Integer) return std::to_string(v.as_integer());
    if (v.kind == ValueKind::Float) return (std::ostringstream() << v.as_float()).str();
    if (v.kind == ValueKind::String) return v.as<StrObj>()->text;
    return "(another kind)";
  };
  for (const Case& c : cases) {
    Machine m(std::string("class Test : Object\nclassmethod f(a, b)") + c.body + "\n");
    try {
      const Value answer = m.call("f", {receiver_of(m.vm, c.a), c.b});
      EXPECT_EQ(answer_text(answer), c.expected) << c.name;
    } catch (const ScriptThrow& e) {
      EXPECT_THAT(describe_value(m.vm, e.value), HasSubstr(c.expected)) << c.name;
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.expected)) << c.name;
    }
  }
  // One site that indexes a String, then arrays, then a String again.
  Machine m(std::string("class Test : Object\nclassmethod f(a, b)") + adds[1] + "\n");
  for (Receiver r : {Receiver::text, Receiver::numbers, Receiver::byte_array, Receiver::text}) {
    EXPECT_EQ(answer_text(m.call("f", {receiver_of(m.vm, r), make_integer(1)})),
              r == Receiver::text ? "102" : r == Receiver::numbers ? "15" : "6");
  }
}

// A local's index below zero (code patched after decoding can hold one) names no slot of the
// frame, alone or in any place of a run: it must not read or write the receiver or the caller's
// values below it.
TEST_P(Interpreter, NegativeLocalIndicesFail) {
  // b + a[b - 1] into b, with a an array.
  constexpr const char* index_add_store =
      "push_const [1, 2, 3]\n  pop_local a\n  push_local b\n  push_local a\n  push_local b\n  push_int 1\n"
      "  arith -\n  index_get\n  arith +\n  pop_local b\n  ret";
  struct Case {
    const char* body;  // of classmethod f(a, b)
    std::size_t at;    // the instruction whose local becomes -1
  } cases[] = {
      {"push_local a\n  pop\n  ret", 0},
      {"push_local a\n  ret_top", 0},
      {"push_int 1\n  pop_local a\n  ret", 1},
      {"push_local a\n  push_local b\n  arith <\n  jump_false x\nx:\n  ret", 0},
      {"push_local a\n  push_local b\n  arith <\n  jump_false x\nx:\n  ret", 1},
      {"push_local a\n  push_int 1\n  arith +\n  pop_local a\n  ret", 0},
      {"push_local a\n  push_int 1\n  arith +\n  pop_local a\n  ret", 3},
      {"push_local a\n  push_local b\n  arith +\n  ret_top", 1},
      {"push_local a\n  push_local b\n  index_get\n  ret_top", 0},
      {"push_local a\n  push_local b\n  index_get\n  ret_top", 1},
      {index_add_store, 2},
      {index_add_store, 3},
      {index_add_store, 4},
      {index_add_store, 9},
      {"push_self\n  push_local a\n  send f/1\n  ret_top", 1},
      {"push_self\n  push_local a\n  push_local b\n  send f/2\n  ret_top", 2},
  };
  for (const Case& c : cases) {
    Machine m(std::string("class Test : Object\nclassmethod f(a, b)\n  ") + c.body + "\n");
    Method& f = *m.vm.find_class("Test")->class_methods.at(method_key(2, m.vm.selector_id("f"))).method;
    f.code[c.at].a = -1;
    fuse_instructions(f.code);
    EXPECT_THAT(error_message([&] { m.call("f", {make_integer(1), make_integer(2)}); }), HasSubstr("local out of range"))
        << c.body << " at " << c.at;
  }
}

// A push_self and the push_locals of a send's arguments are taken with the send: the arguments
// arrive in order, a local that names a value the run itself pushes (allowed to the single
// instructions) is still read, and a jump into the run's middle runs the rest alone.
TEST_P(Interpreter, SelfSendRunsActAsTheirInstructions) {
  constexpr const char* helpers = R"(
classmethod pair(x, y)
  push_local x
  push_local y
  arith -
  ret_top
classmethod is_self(x)
  push_self
  push_local x
  eq_ref
  ret_top
classmethod twice(x)
  push_local x
  push_local x
  arith +
  ret_top
classmethod arg(x)
  push_local x
  ret_top
)";
  struct Case {
    const char* name;
    const char* body;  // of classmethod f(a, b), with a = 1 and b = 5
    const char* expected;
  } cases[] = {
      {"two locals in order", "push_self\n  push_local b\n  push_local a\n  send pair/2\n  ret_top", "4"},
      {"a local above the frame's own", "push_self\n  push_local 2\n  send is_self/1\n  ret_top", "True"},
      {"a jump into the middle",
       "push_self\n  jump mid\n  push_self\nmid:\n  push_local b\n  send twice/1\n  ret_top", "10"},
      {"no such method", "push_self\n  push_local a\n  send missing/1\n  ret_top", "no method missing/1"},
  };
  for (const Case& c : cases) {
    Machine m(std::string("class Test : Object") + helpers + "classmethod f(a, b)\n  " + c.body + "\n");
    try {
      EXPECT_EQ(describe_value(m.vm, m.call("f", {make_integer(1), make_integer(5)})), c.expected) << c.name;
    } catch (const ScriptThrow& e) {
      EXPECT_THAT(describe_value(m.vm, e.value), HasSubstr(c.expected)) << c.name;
    }
  }
  // A warm site sends to the value push_self put down, also when the argument above it is of the
  // receiver's class (a hit on the cache either way): three rounds of b = self arg: a.
  {
    Machine m(std::string("class Test : Object") + helpers + R"(classmethod f(a, b)
  locals n
  push_int 3
  pop_local n
loop:
  push_self
  push_local a
  send arg/1
  pop_local b
  push_local n
  push_int 1
  arith -
  pop_local n
  push_local n
  push_int 0
  arith >
  jump_false done
  jump loop
done:
  push_local b
  push_self
  eq_ref
  ret_top
)");
    EXPECT_EQ(describe_value(m.vm, m.call("f", {m.vm.class_value(m.vm.find_class("Test")), Value{}})), "True");
  }
  // Eight steps a round, three of them the sender's pushes: the budget ends the loop at each, and
  // the two methods' counts add up to the steps.
  for (std::int64_t budget = 1000; budget < 1008; ++budget) {
    Machine m(R"(
class Test : Object
classmethod first(x, y)
  push_local x
  ret_top
classmethod spin
  locals i
  push_int 0
  pop_local i
loop:
  push_self
  push_local i
  push_local i
  send first/2
  pop_local i
  jump loop
)");
    m.vm.budget = budget;
    m.vm.steps = 0;
    EXPECT_THROW(m.call("spin", {}), VMExit);
    EXPECT_EQ(m.vm.steps, budget + 1) << budget;
    const MethodTable& table = m.vm.find_class("Test")->class_methods;
    EXPECT_EQ(table.at(method_key(0, m.vm.selector_id("spin"))).method->executed +
                  table.at(method_key(2, m.vm.selector_id("first"))).method->executed,
              budget + 1)
        << budget;
  }
}

// Code patched after decoding must not keep the mark of a run that the patch broke up.
TEST_P(Interpreter, InsertedInstructionsBreakARun) {
  Machine m(R"(
class Test : Object
classmethod f(a, b)
  push_local a
  push_local b
  arith -
  pop_local a
  push_local a
  ret_top
)");
  Method& f = *m.vm.find_class("Test")->class_methods.at(method_key(2, m.vm.selector_id("f"))).method;
  // a + 1 - b: the push_local a now starts push_local, push_int, add, push_local.
  insert_instructions(f.code, 1, {Instruction(op(Op::push_int), 1), Instruction(op(Op::add))});
  EXPECT_EQ(m.call("f", {make_integer(10), make_integer(3)}).as_integer(), 8);
}

// A run counts its four steps, and the budget ends the loop at the same step as without runs.
TEST_P(Interpreter, FusedRunsKeepTheBudgetExact) {
  for (std::int64_t budget = 1000; budget < 1004; ++budget) {
    Machine m(R"(
class Test : Object
classmethod f
  locals i
  push_int 0
  pop_local i
loop:
  push_local i
  push_int 1
  arith +
  pop_local i
  jump loop
)");
    m.expect_budget_stops_f(budget);
  }
}

// The runs that store into a local from the values on top count their steps too: eleven steps a
// round, with the budget ending at each of them.
TEST_P(Interpreter, StoreRunsKeepTheBudgetExact) {
  for (std::int64_t budget = 1000; budget < 1011; ++budget) {
    Machine m(R"(
class Test : Object
classmethod f
  locals i
  push_int 1
  pop_local i
loop:
  push_local i
  dup
  arith -
  pop_local i
  push_local i
  dup
  pop
  push_int 3
  arith +
  pop_local i
  jump loop
)");
    m.expect_budget_stops_f(budget);
  }
}

// The index runs count every instruction they stand for: a loop of n rounds takes exactly the
// steps of its instructions, and the budget ends it at each of the thirty-three steps of a round.
TEST_P(Interpreter, IndexRunsKeepTheBudgetExact) {
  const char* source = R"(
class Test : Object
classmethod f(n)
  locals s i a
  push_const [1, 2, 3, 4]
  pop_local a
  push_int 1
  pop_local i
  push_int 0
  pop_local s
loop:
  push_local n
  push_int 0
  arith >
  jump_false done
  push_local s
  push_local a
  push_local i
  push_int 2
  arith |
  index_get
  arith +
  pop_local s
  push_local a
  push_local i
  index_get
  pop
  push_local a
  push_local i
  push_int 1
  arith +
  index_get
  pop
  push_local s
  push_local a
  push_local i
  index_get
  arith -
  pop_local s
  push_local n
  push_int 1
  arith -
  pop_local n
  jump loop
done:
  push_local s
  ret_top
)";
  {
    Machine m(source);
    m.vm.steps = 0;
    EXPECT_EQ(m.call("f", {make_integer(5)}).as_integer(), 10);
    // Seven steps before the loop, thirty-three a round, four of the last test and two to return.
    EXPECT_EQ(m.vm.steps, 7 + 33 * 5 + 4 + 2);
  }
  for (std::int64_t budget = 1000; budget < 1033; ++budget) {
    Machine m(source);
    m.expect_budget_stops_f(budget, {make_integer(1000000)});
  }
}

// The jump back to a loop's test goes straight into the test's run: the loop still answers and
// counts its steps as its instructions would, with the limit a local, a small Integer or a constant
// (Integer or Float), and the budget ends it at each of the nine steps of a round.
TEST_P(Interpreter, JumpsIntoALoopTestKeepTheAnswerAndTheBudget) {
  struct Case {
    const char* limit;     // the instruction that pushes the loop's limit
    const char* endless;   // the same, with a limit beyond the budget
    Value n;               // the argument n (the endless run passes a million)
    std::int64_t rounds;
  } cases[] = {
      {"push_local n", "push_local n", make_integer(7), 7},
      {"push_local n", "push_local n", make_float(6.5), 7},
      {"push_int 7", "push_int 127", make_integer(0), 7},
      {"push_const 7", "push_const 1000000", make_integer(0), 7},
      {"push_const 6.5", "push_const 999999.5", make_integer(0), 7},
  };
  auto loop = [](const char* limit) {
    return std::string(R"(
class Test : Object
classmethod f(n)
  locals i
  push_int 0
  pop_local i
loop:
  push_local i
  )") + limit + R"(
  arith <
  jump_false done
  push_local i
  push_int 1
  arith +
  pop_local i
  jump loop
done:
  push_local i
  ret_top
)";
  };
  for (const Case& c : cases) {
    Machine m(loop(c.limit));
    m.vm.steps = 0;
    EXPECT_EQ(m.call("f", {c.n}).as_integer(), c.rounds) << c.limit;
    // Three steps before the loop (locals, push_int, pop_local), nine a round, four of the last
    // test and two to return.
    EXPECT_EQ(m.vm.steps, 3 + 9 * c.rounds + 4 + 2) << c.limit;
    for (std::int64_t budget = 1000; budget < 1009; ++budget) {
      SCOPED_TRACE(c.endless);
      Machine endless(loop(c.endless));
      endless.expect_budget_stops_f(budget, {make_integer(1000000)});
    }
  }
}

// A push_local then ret_top is taken as one step of two: the answer is the local itself (a heap
// value too), the caller's own copy stays, and the budget ends the run at the same step as it
// would without the pair; so does a pushed run. The sends go through the site's cache after the
// first.
TEST_P(Interpreter, ReturnsOfALocalAndPushedRunsActAsTheirInstructions) {
  const char* source = R"(
class Test : Object
classmethod id(x)
  push_local x
  ret_top
classmethod twice(x)
  push_self
  push_local x
  send id/1
  pop
  push_self
  push_local x
  send id/1
  pop
  push_local x
  ret_top
classmethod masked
  locals i
  push_int 0
  pop_local i
loop:
  push_self
  push_local i
  push_int 3
  arith &
  send count/1
  pop
  push_local i
  push_int 1
  arith +
  pop_local i
  jump loop
classmethod spin
loop:
  push_self
  send count/0
  pop
  push_self
  push_int 1
  send id/1
  pop
  jump loop
)";
  {
    Machine m(source);
    const Value text = m.vm.make_string("kept");
    EXPECT_TRUE(same_value(m.call("twice", {text}), text));
    EXPECT_EQ(m.call("id", {make_integer(7)}).as_integer(), 7);
    // A return of a local drops the receiver it was sent to and hands the local on: twice's two
    // inner sends to its own class leave the class's holders as a lone id leaves them (each call's
    // thread record keeps one), and the text's as they were.
    const ClassObj* cls = m.vm.find_class("Test");
    const std::int64_t text_holders = text.object()->refs;
    const auto class_holders_gained = [&](const char* selector) {
      const std::int64_t before = cls->refs;
      EXPECT_TRUE(same_value(m.call(selector, {text}), text)) << selector;
      return cls->refs - before;
    };
    EXPECT_EQ(class_holders_gained("twice"), class_holders_gained("id"));
    EXPECT_EQ(text.object()->refs, text_holders);
  }
  // Ten steps a round, count sent at the second: every place in the round where the budget can end.
  for (std::int64_t budget = 1000; budget < 1010; ++budget) {
    Machine m(source);
    std::int64_t rounds = 0;
    bind_method(m.vm, "Test", "count", 0, MethodSide::class_side, 0, [&](VM&, Thread&, const Value&, NativeArgs) {
      ++rounds;
      return Value{};
    });
    m.vm.budget = budget;
    m.vm.steps = 0;
    EXPECT_THROW(m.call("spin", {}), VMExit);
    EXPECT_EQ(m.vm.steps, budget + 1) << budget;
    EXPECT_EQ(rounds, (budget - 2) / 10 + 1) << budget;
    const MethodTable& table = m.vm.find_class("Test")->class_methods;
    EXPECT_EQ(table.at(method_key(0, m.vm.selector_id("spin"))).method->executed +
                  table.at(method_key(1, m.vm.selector_id("id"))).method->executed,
              budget + 1)
        << budget;
  }
  // A pushed run (i & 3) inside a loop of eleven steps a round after three steps of setup, count
  // sent at the fifth step of a round.
  for (std::int64_t budget = 1000; budget < 1011; ++budget) {
    Machine m(source);
    std::vector<std::int64_t> seen;
    bind_method(m.vm, "Test", "count", 1, MethodSide::class_side, 0, [&](VM&, Thread&, const Value&, NativeArgs a) {
      seen.push_back(a[0].as_integer());
      return Value{};
    });
    m.vm.budget = budget;
    m.vm.steps = 0;
    EXPECT_THROW(m.call("masked", {}), VMExit);
    EXPECT_EQ(m.vm.steps, budget + 1) << budget;
    ASSERT_EQ(static_cast<std::int64_t>(seen.size()), (budget - 8) / 11 + 1) << budget;
    for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], static_cast<std::int64_t>(k & 3)) << k;
  }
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

// A send site whose cache is warm, reached again with the receiver's place at the frame's own
// receiver or below it: the send fails as an underflow, and the cached method does not run again.
TEST_P(Interpreter, CachedSendsStayInsideTheFrame) {
  for (const char* tail : {"jump again", "pop\n  jump again"}) {
    Machine m(std::string(R"(
class Test : Object
classmethod g(x)
  push_local x
  ret_top
classmethod f
  push_self
  push_int 7
again:
  send g/1
  )") + tail + "\n");
    EXPECT_THAT(thrown_text(m.vm, [&] { m.call("f"); }), HasSubstr("underflow")) << tail;
    const MethodTable& table = m.vm.find_class("Test")->class_methods;
    EXPECT_EQ(table.at(method_key(1, m.vm.selector_id("g"))).method->executed, 2) << tail;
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

// A method that pushes without end used to grow the stack until memory ran out (or the budget
// ended it); the stack's reservation ends it with an error.
TEST_P(Interpreter, EndlessPushesFailAtTheStacksEnd) {
  Machine m("class Test : Object\nclassmethod f\nloop:\n  push_int 1\n  jump loop\n");
  m.vm.budget = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(thrown_text(m.vm, [&] { m.call("f"); }), "runtime: value stack overflow");
}

// A native reads its arguments in place on the stack, so the stack must stay where it is while the
// native runs script code that pushes far above them (here, past the first committed pages).
TEST_P(Interpreter, NativeArgumentsOutliveTheScriptsTheNativeRuns) {
  Machine m(R"(
class Test : Object
classmethod deep(k)
  locals 8
  push_local k
  push_int 0
  arith >
  jump_false done
  push_self
  push_local k
  push_int 1
  arith -
  send deep/1
  ret_top
done:
  push_int 0
  ret_top
classmethod f(x)
  push_self
  push_local x
  push_int 7
  send around/2
  ret_top
)");
  bind_method(m.vm, "Class", "around", 2, MethodSide::instance, 0,
              [](VM& v, Thread& t, const Value& r, NativeArgs a) {
                v.send(&t, r, "deep", {make_integer(2000)});
                return make_integer(a[0].as_integer() * 100 + a[1].as_integer());
              });
  EXPECT_EQ(m.call("f", {make_integer(5)}).as_integer(), 507);
}

// A row missing from the defaults, a count one short, a binder storing an empty native or a class
// listed twice would each leave a game call without its primitive.
TEST(Registries, EveryEnginePrimitiveResolvesToANative) {
  std::set<std::string_view> names(std::begin(builtin_class_names), std::end(builtin_class_names));
  EXPECT_EQ(names.size(), std::size(builtin_class_names)) << "a built-in class is listed twice";
  std::string classes;
  for (const DefaultPrimitiveRow& row : default_primitive_table) {
    EXPECT_TRUE(names.insert(row.class_name).second) << row.class_name << " is listed twice";
    EXPECT_GT(row.count, 0) << row.class_name;
    classes += "class " + std::string(row.class_name) + " : Object\n";
  }
  Machine m(classes);
  for (const DefaultPrimitiveRow& row : default_primitive_table) {
    ClassObj* cls = m.vm.find_class(row.class_name);
    ASSERT_NE(cls, nullptr) << row.class_name;
    for (std::int32_t n = 0; n < row.count; ++n) {
      const auto it = cls->primitives.find(n);
      EXPECT_TRUE(it != cls->primitives.end() && it->second) << row.class_name << " primitive " << n;
    }
    for (const auto& [number, native] : cls->primitives) {
      EXPECT_TRUE(native) << row.class_name << " primitive " << number << " is bound to nothing";
    }
  }
}

// Through a script's send: a default answers its receiver, a later binding replaces an earlier one,
// a number nobody binds stops the call with its name, and the binders' rules for missing classes.
TEST(Registries, ScriptCallsReachTheBoundPrimitive) {
  Machine m(R"(
class R7Q_Script : Object
method p0 primitive 0
method p1 primitive 1
method p9 primitive 9
)");
  const Value r7q = m.instance("R7Q_Script");
  const Value answer = m.send(r7q, "p0");
  EXPECT_TRUE(answer.is(ValueKind::Object) && answer.object() == r7q.object()) << "the default answers the receiver";

  bind_primitive(m.vm, "R7Q_Script", 1, [](VM&, Thread&, ValueStack&, std::int64_t, const Method&) { return make_integer(1); });
  bind_primitive(m.vm, "R7Q_Script", 1, [](VM&, Thread&, ValueStack&, std::int64_t, const Method&) { return make_integer(2); });
  EXPECT_EQ(m.send(r7q, "p1").as_integer(), 2);

  EXPECT_EQ(error_message([&] { m.send(r7q, "p9"); }), "R7Q_Script primitive 9");

  EXPECT_EQ(error_message([&] { bind_primitive(m.vm, "Nowhere", 1, default_primitive); }), "(no error)");
  EXPECT_EQ(m.vm.find_class("Nowhere"), nullptr);
  EXPECT_EQ(error_message([&] { bind_method(m.vm, "Nowhere", "x", 0, MethodSide::instance, 0, nullptr); }),
            "built-in class Nowhere is not in the system image");
}

}  // namespace
}  // namespace ksn
