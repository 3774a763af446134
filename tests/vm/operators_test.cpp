// Every two-operand operator instruction over Integer, Float, mixed and Nil operands, and sends to
// super on the instance and the class side, each run from assembled code through both builds of the
// interpreter loop. Two Integers take the loop's own fast path; every other pair goes out to the
// operator path and the number natives, so each operator is checked on both.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dispatch_param.hpp"
#include "value_natives_machine.hpp"
#include "vm/natives.hpp"

namespace ksn {
namespace {

constexpr std::int64_t int_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int_max = std::numeric_limits<std::int64_t>::max();

Value i(std::int64_t v) { return make_integer(v); }
Value f(double v) { return make_float(v); }
const Value nil{};

constexpr const char* operators[] = {"+", "-", "*", "/", "%", "&", "|", "^", "=", ">", "<", ">=", "<=", "<>"};

// One class method per operator: op<k>(a, b) answers a <op> b through the "arith" instruction.
std::string operator_class() {
  std::string text = "class Ops : Object\n";
  for (std::size_t k = 0; k < std::size(operators); ++k) {
    text += "classmethod op" + std::to_string(k) + "(a, b)\n  push_local a\n  push_local b\n  arith " + operators[k] +
            "\n  ret_top\n";
  }
  return text;
}

class Operators : public test::DispatchTest {
 protected:
  test::ValueNativesMachine m{operator_class()};

  std::string outcome(const Value& a, std::string_view op, const Value& b) {
    std::size_t k = 0;
    while (operators[k] != op) ++k;
    try {
      return test::show(m.call("Ops", "op" + std::to_string(k), {a, b}));
    } catch (const ScriptThrow& e) {
      return "error " + describe_value(m.vm, e.value);
    } catch (const std::runtime_error& e) {
      return std::string("runtime ") + e.what();
    }
  }
};
KSN_BOTH_DISPATCH_BUILDS(Operators);

struct Row {
  Value a;
  const char* op;
  Value b;
  const char* expected;
};

TEST_P(Operators, Arithmetic) {
  const Row rows[] = {
      // Two Integers: wrapping 64-bit arithmetic, division toward zero, the remainder signed as the
      // left value.
      {i(2), "+", i(3), "5"},
      {i(int_max), "+", i(1), "-9223372036854775808"},
      {i(2), "-", i(3), "-1"},
      {i(int_min), "-", i(1), "9223372036854775807"},
      {i(-3), "*", i(4), "-12"},
      {i(int_min), "*", i(-1), "-9223372036854775808"},
      {i(7), "/", i(2), "3"},
      {i(-7), "/", i(2), "-3"},
      {i(int_min), "/", i(-1), "-9223372036854775808"},
      {i(-7), "%", i(2), "-1"},
      {i(7), "%", i(-2), "1"},
      {i(int_min), "%", i(-1), "0"},
      {i(12), "&", i(10), "8"},
      {i(12), "|", i(10), "14"},
      {i(12), "^", i(10), "6"},
      {i(-1), "&", i(255), "255"},
      // A zero divisor leaves the fast path for the operator path's script error.
      {i(5), "/", i(0), "error Error: division by zero"},
      {i(5), "%", i(0), "error Error: division by zero"},
      // Two Floats.
      {f(2.5), "+", f(0.25), "2.75"},
      {f(2.5), "-", f(0.25), "2.25"},
      {f(2.5), "*", f(2.0), "5.0"},
      {f(7.0), "/", f(2.0), "3.5"},
      {f(-5.5), "%", f(2.0), "-1.5"},
      // A Float divisor of zero fails in the Float natives, as a failure of the program.
      {f(5.0), "/", f(0.0), "runtime ZeroDivisionError"},
      // Mixed: a Float on either side makes it a Float operation.
      {i(2), "+", f(0.5), "2.5"},
      {f(0.5), "+", i(2), "2.5"},
      {i(2), "-", f(0.5), "1.5"},
      {f(0.5), "-", i(2), "-1.5"},
      {i(3), "*", f(0.5), "1.5"},
      {f(0.5), "*", i(3), "1.5"},
      {i(7), "/", f(2.0), "3.5"},
      {f(7.0), "/", i(2), "3.5"},
      {i(7), "%", f(2.0), "1.0"},
      {f(7.5), "%", i(2), "1.5"},
      {i(5), "/", f(0.0), "runtime ZeroDivisionError"},
      // Nil on either side.
      {nil, "+", i(1), "error Error: no method +/1 for <class Nil>"},
      {i(1), "+", nil, "error Error: Integer: right value was not Number"},
      {f(1.0), "*", nil, "error Error: Float: right value was not Number"},
      {nil, "&", nil, "error Error: no method &/1 for <class Nil>"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(outcome(r.a, r.op, r.b), r.expected) << test::show(r.a) << " " << r.op << " " << test::show(r.b);
  }
}

// Each comparison over pairs below, equal to and above each other, as Integers, as Floats and
// mixed both ways: every answer must be the numbers' own order, so a fast path that answers the
// wrong relation (or the inverse one) fails on some row.
TEST_P(Operators, ComparisonsFollowTheNumbersOrder) {
  struct Pair {
    std::int64_t a, b;
  } pairs[] = {{2, 3}, {3, 3}, {3, 2}, {-1, 1}, {int_min, int_max}, {int_max, int_min}};
  struct Relation {
    const char* op;
    bool (*holds)(double, double);
  } relations[] = {
      {"=", [](double a, double b) { return a == b; }}, {">", [](double a, double b) { return a > b; }},
      {"<", [](double a, double b) { return a < b; }},  {">=", [](double a, double b) { return a >= b; }},
      {"<=", [](double a, double b) { return a <= b; }}, {"<>", [](double a, double b) { return a != b; }},
  };
  for (const Relation& rel : relations) {
    for (const Pair& p : pairs) {
      const bool exact = p.a != int_min && p.a != int_max;  // the extremes only as Integers
      const std::string expected = rel.holds(static_cast<double>(p.a), static_cast<double>(p.b)) ? "true" : "false";
      const auto da = static_cast<double>(p.a);
      const auto db = static_cast<double>(p.b);
      EXPECT_EQ(outcome(i(p.a), rel.op, i(p.b)), expected) << p.a << " " << rel.op << " " << p.b << " (Integers)";
      if (!exact) continue;
      EXPECT_EQ(outcome(f(da), rel.op, f(db)), expected) << p.a << " " << rel.op << " " << p.b << " (Floats)";
      EXPECT_EQ(outcome(i(p.a), rel.op, f(db)), expected) << p.a << " " << rel.op << " " << p.b << " (Integer, Float)";
      EXPECT_EQ(outcome(f(da), rel.op, i(p.b)), expected) << p.a << " " << rel.op << " " << p.b << " (Float, Integer)";
    }
  }
}

TEST_P(Operators, ComparisonsWithNilAndNaN) {
  const double nan = std::nan("");
  const Row rows[] = {
      // Equality with a value of another kind is false, never an error.
      {i(1), "=", nil, "false"},
      {i(1), "<>", nil, "true"},
      {f(1.0), "=", nil, "false"},
      {nil, "=", nil, "true"},
      {nil, "<>", nil, "false"},
      {nil, "=", i(0), "false"},
      // Ordering against Nil is an error.
      {i(1), "<", nil, "error Error: Integer: right value was not Number"},
      {nil, ">", i(1), "error Error: no method >/1 for <class Nil>"},
      // NaN is unordered and unequal to itself.
      {f(nan), "=", f(nan), "false"},
      {f(nan), "<>", f(nan), "true"},
      {f(nan), "<", i(1), "false"},
      {i(1), ">=", f(nan), "false"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(outcome(r.a, r.op, r.b), r.expected) << test::show(r.a) << " " << r.op << " " << test::show(r.b);
  }
}

// ---- super sends ----

// Three levels, each adding its own digit to what its superclass answers: 111 shows that every
// level ran once, in order. A lookup that started at the sending method's own class, or at the
// receiver's class, would send the same method again and end in a stack overflow.
constexpr std::string_view super_classes = R"(
class Base : Object
method initialize
  ret
method value
  push_int 1
  ret_top
method doubled(x)
  primitive 200
  ret
classmethod value
  push_int 1
  ret_top
class Mid : Base
method value
  push_self
  send_super value/0
  push_int 10
  arith +
  ret_top
classmethod value
  push_self
  send_super value/0
  push_int 10
  arith +
  ret_top
class Leaf : Mid
method value
  push_self
  send_super value/0
  push_int 100
  arith +
  ret_top
method doubled(x)
  push_self
  push_local x
  send_super doubled/1
  push_int 1
  arith +
  ret_top
classmethod value
  push_self
  send_super value/0
  push_int 100
  arith +
  ret_top
class Test : Object
classmethod instanceValue
  push_const @Leaf
  send new/0
  send value/0
  ret_top
classmethod midValue
  push_const @Mid
  send new/0
  send value/0
  ret_top
classmethod classValue
  push_const @Leaf
  send value/0
  ret_top
classmethod doubled(x)
  push_const @Leaf
  send new/0
  push_local x
  send doubled/1
  ret_top
)";

class SuperSends : public test::DispatchTest {
 protected:
  test::ValueNativesMachine m{super_classes};

  std::string outcome(std::string_view selector, std::vector<Value> args = {}) {
    try {
      return test::show(m.call("Test", selector, std::move(args)));
    } catch (const ScriptThrow& e) {
      return "error " + describe_value(m.vm, e.value);
    } catch (const std::runtime_error& e) {
      return std::string("runtime ") + e.what();
    }
  }
};
KSN_BOTH_DISPATCH_BUILDS(SuperSends);

TEST_P(SuperSends, InstanceAndClassSideStartAboveTheSendingMethod) {
  EXPECT_EQ(outcome("instanceValue"), "111");
  EXPECT_EQ(outcome("midValue"), "11");
  EXPECT_EQ(outcome("classValue"), "111");
}

TEST_P(SuperSends, ReachAPrimitiveBoundOnlyInTheSuperclass) {
  // The primitive writes its answer into the receiver's slot, and "ret" answers that slot.
  bind_primitive(m.vm, "Base", 200, [](VM&, Thread&, ValueStack& stack, std::int64_t base, const Method&) {
    return make_integer(2 * stack[static_cast<std::size_t>(base) + 1].as_integer());
  });
  EXPECT_EQ(outcome("doubled", {i(20)}), "41");
}

TEST_P(SuperSends, MissingSuperMethodNamesTheReceiversClass) {
  test::ValueNativesMachine lone(R"(
class Lone : Object
classmethod f
  push_self
  send_super nothing/0
  ret_top
)");
  try {
    lone.call("Lone", "f");
    ADD_FAILURE() << "no error";
  } catch (const ScriptThrow& e) {
    EXPECT_EQ(describe_value(lone.vm, e.value), "Error: no method nothing/0 for <class Class>");
  }
}

}  // namespace
}  // namespace ksn
