// Integer, Float, Number and Math natives, sent from assembled script code. The interpreter answers
// two-Integer operators itself, so these sends are the paths game code reaches with a Float operand,
// a non-number argument, or an operator sent as a message.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/expect_error.hpp"
#include "value_natives_machine.hpp"
#include "vm/number_natives.hpp"

namespace ksn {
namespace {

using test::ValueNativesMachine;

constexpr std::int64_t int_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int_max = std::numeric_limits<std::int64_t>::max();
const double nan = std::nan("");

Value i(std::int64_t v) { return make_integer(v); }
Value f(double v) { return make_float(v); }

struct SendCase {
  Value receiver;
  const char* selector;
  std::vector<Value> args;
  std::string expected;
};

void expect_outcomes(ValueNativesMachine& m, const std::vector<SendCase>& cases) {
  for (const SendCase& c : cases) {
    EXPECT_EQ(m.outcome(c.receiver, c.selector, c.args), c.expected)
        << test::show(c.receiver) << " " << c.selector << " " << (c.args.empty() ? "" : test::show(c.args[0]));
  }
}

TEST(NumberNatives, Operators) {
  ValueNativesMachine m;
  expect_outcomes(m, {
      // Integer division truncates toward zero; the remainder takes the sign of the receiver.
      {i(7), "/", {i(2)}, "3"},
      {i(-7), "/", {i(2)}, "-3"},
      {i(-7), "%", {i(2)}, "-1"},
      {i(7), "%", {i(-2)}, "1"},
      // Wrapping 64-bit arithmetic, the most negative value divided by -1 included.
      {i(int_max), "+", {i(1)}, std::to_string(int_min)},
      {i(int_min), "-", {i(1)}, std::to_string(int_max)},
      {i(int_min), "*", {i(-1)}, std::to_string(int_min)},
      {i(int_min), "/", {i(-1)}, std::to_string(int_min)},
      {i(int_min), "%", {i(-1)}, "0"},
      {i(int_min), "%", {i(3)}, "-2"},
      {i(5), "/", {i(0)}, "runtime ZeroDivisionError"},
      {i(5), "%", {i(0)}, "runtime ZeroDivisionError"},
      {i(3), ">=", {i(3)}, "true"},
      {i(3), "<>", {i(3)}, "false"},
      // A Float on either side makes it a Float operation.
      {i(7), "/", {f(2.0)}, "3.5"},
      {f(7.0), "/", {i(2)}, "3.5"},
      {f(0.5), "+", {i(1)}, "1.5"},
      {f(0.1), "*", {i(3)}, "0.30000000000000004"},
      {i(1), "=", {f(1.0)}, "true"},
      {f(1.0), "=", {i(1)}, "true"},
      {i(3), ">", {f(2.5)}, "true"},
      {f(-5.5), "%", {i(2)}, "-1.5"},
      {f(5.0), "%", {f(0.0)}, "nan"},
      {f(5.0), "/", {f(0.0)}, "runtime ZeroDivisionError"},
      {f(5.0), "/", {f(-0.0)}, "runtime ZeroDivisionError"},
      {i(5), "/", {f(0.0)}, "runtime ZeroDivisionError"},
      {f(1.0), "/", {f(nan)}, "nan"},
      {f(nan), "<>", {f(nan)}, "true"},
      {f(nan), "=", {f(nan)}, "false"},
      {f(nan), "<", {i(1)}, "false"},
      {f(nan), ">=", {f(nan)}, "false"},
      // A right value that is no number.
      {i(1), "=", {Value{}}, "false"},
      {i(1), "<>", {m.str("a")}, "true"},
      {i(1), "+", {Value{}}, "error Error: Integer: right value was not Number"},
      {f(2.5), "<", {m.str("a")}, "error Error: Float: right value was not Number"},
  });
}

TEST(NumberNatives, UnaryAndConversions) {
  ValueNativesMachine m;
  expect_outcomes(m, {
      {i(5), "-U", {}, "-5"},
      {i(int_min), "-U", {}, std::to_string(int_min)},
      {f(0.0), "-U", {}, "-0.0"},
      {f(-2.5), "-U", {}, "2.5"},
      {i(3), "toFloat", {}, "3.0"},
      {f(2.5), "toFloat", {}, "2.5"},
      {i(-4), "toInteger", {}, "-4"},
      {f(3.9), "toInteger", {}, "3"},
      {f(-3.9), "toInteger", {}, "-3"},
      {f(-9223372036854775808.0), "toInteger", {}, std::to_string(int_min)},
      {f(9223372036854775808.0), "toInteger", {}, std::to_string(int_min)},
      {f(1e300), "toInteger", {}, std::to_string(int_min)},
      {f(nan), "toInteger", {}, std::to_string(int_min)},
      // toString writes the shortest text that reads back.
      {f(1.5), "toString", {}, "\"1.5\""},
      {f(100.0), "toString", {}, "\"1e+02\""},
      {f(123.0), "toString", {}, "\"123.0\""},
      {f(-0.0), "toString", {}, "\"-0.0\""},
      {f(0.1), "toString", {}, "\"0.1\""},
      {f(1e20), "toString", {}, "\"1e+20\""},
      {i(int_min), "toString", {}, "\"-9223372036854775808\""},
      {i(7), "initialize", {Value{}}, "7"},
      {f(7.5), "initialize", {Value{}}, "7.5"},
  });
}

// Instances of Integer and Float made by new, and of script subclasses, are plain objects. Before
// the fix their toString sent itself again through the text writer until the stack overflowed.
TEST(NumberNatives, ToStringOfNumberObjects) {
  ValueNativesMachine m(R"(
class Whole : Integer
class Real : Float
class Named : Integer
method toString
  push_const "named"
  ret_top
)");
  const auto made = [&m](const char* cls, Value argument) { return m.send(m.cls(cls), "new", {argument}); };
  const Value integer = made("Integer", i(5));
  const Value whole = made("Whole", i(5));
  const Value real = made("Real", f(1.5));
  ASSERT_EQ(whole.kind, ValueKind::Object);
  expect_outcomes(m, {
      {integer, "toString", {}, "\"Integer\""},
      {made("Float", f(2.5)), "toString", {}, "\"Float\""},
      {whole, "toString", {}, "\"Whole\""},
      {real, "toString", {}, "\"Real\""},
      // Joined to a String they read as any object without a toString of its own.
      {m.str("n="), "+", {integer}, "\"n=<Integer>\""},
      {m.str("n="), "+", {real}, "\"n=<Real>\""},
      {m.str("n="), "+", {made("Named", i(1))}, "\"n=named\""},
      // The other Number natives refuse such a receiver.
      {whole, "toInteger", {}, "error Error: Integer: receiver was not Number"},
      // Numbers themselves are unchanged.
      {i(5), "toString", {}, "\"5\""},
      {m.str("n="), "+", {f(0.5)}, "\"n=0.5\""},
  });
}

TEST(NumberNatives, IntegerBitsAndBytes) {
  ValueNativesMachine m;
  const std::string too_short = "error ArrayIndexOutOfBoundsException: ByteArray shorter than 4 bytes";
  expect_outcomes(m, {
      {i(12), "&", {i(10)}, "8"},
      {i(12), "|", {i(10)}, "14"},
      {i(12), "^", {i(10)}, "6"},
      {i(1), "shiftL", {i(62)}, std::to_string(std::int64_t{1} << 62)},
      {i(3), "shiftL", {i(62)}, std::to_string(int_min + (std::int64_t{1} << 62))},
      {i(1), "shiftL", {i(63)}, "0"},
      {i(1), "shiftL", {i(-1)}, "0"},
      {i(-8), "shiftR", {i(1)}, "-4"},
      {i(-8), "shiftR", {i(100)}, "-1"},
      {i(-8), "shiftR", {i(-1)}, "-1"},
      {i(8), "shiftR", {i(63)}, "0"},
      {i(1), "&", {f(1.0)}, "error Error: Integer: right value was not Number"},
      {i(1), "shiftL", {Value{}}, "error Error: Integer: right value was not Number"},
      {i(0), "~U", {}, "-1"},
      {i(258), "asChar", {}, "\"\\x01\\x02\""},
      {i(65), "asChar", {}, "\"A\""},
      {i(0x10041), "asChar", {}, "\"A\""},
      {i(0x82A0), "asChar", {}, "\"\\x82\\xa0\""},
      {i(-1), "toByteArray", {}, "ByteArray[255, 255, 255, 255]"},
      {i(0x123456789), "toByteArray", {}, "ByteArray[137, 103, 69, 35]"},
      {f(1.0), "toByteArray", {}, "ByteArray[0, 0, 128, 63]"},
      {f(-2.0), "toByteArray", {}, "ByteArray[0, 0, 0, 192]"},
      {f(1e300), "toByteArray", {}, "ByteArray[0, 0, 128, 127]"},
      {f(3.4028235e38 * 1.0000000001), "toByteArray", {}, "ByteArray[255, 255, 127, 127]"},
      // The reverse reads the low byte of the first four elements and ignores the rest.
      {test::ints({255, 255, 255, 255}, m, "ByteArray"), "asInteger", {}, "-1"},
      {test::ints({1, 0, 0, 0, 9}, m, "ByteArray"), "asInteger", {}, "1"},
      {test::ints({0x101, 0x2FF, 0, 0}, m, "ByteArray"), "asInteger", {}, std::to_string(0xFF01)},
      {test::ints({0, 0, 128, 63}, m, "ByteArray"), "asFloat", {}, "1.0"},
      {test::ints({0, 0, 192, 127}, m, "ByteArray"), "asFloat", {}, "nan"},
      {test::ints({1, 0, 0}, m, "ByteArray"), "asInteger", {}, too_short},
      {test::ints({}, m, "ByteArray"), "asFloat", {}, too_short},
  });
}

TEST(NumberNatives, Math) {
  ValueNativesMachine m;
  const Value math = m.cls("Math");
  expect_outcomes(m, {
      {math, "abs", {i(-3)}, "3"},
      {math, "abs", {f(-2.5)}, "2.5"},
      {math, "abs", {f(-0.0)}, "0.0"},
      {math, "abs", {i(int_min)}, std::to_string(int_min)},
      {math, "sqrt", {i(4)}, "2.0"},
      {math, "sqrt", {f(2.25)}, "1.5"},
      {math, "sqrt", {i(-1)}, "nan"},
      {math, "sin", {i(0)}, "0.0"},
      {math, "cos", {i(0)}, "1.0"},
      {math, "tan", {f(0.5)}, float_to_text(std::tan(0.5))},
      {math, "asin", {i(1)}, float_to_text(std::asin(1.0))},
      {math, "acos", {i(1)}, "0.0"},
      {math, "atan", {i(1)}, float_to_text(std::atan(1.0))},
      {math, "sqrt", {m.str("4")}, "error Error: Math: right value was not Number"},
      {math, "abs", {Value{}}, "error Error: Math: right value was not Number"},
  });
}

// Operator instructions with a Float operand, and unary minus, reach the natives; a division error
// of the natives is a failure of the program that a script try handler does not take.
TEST(NumberNatives, OperatorInstructions) {
  ValueNativesMachine m(R"(
class Test : Object
classmethod half
  push_int 7
  push_const 2.0
  arith /
  ret_top
classmethod negative
  push_const 2.5
  neg
  ret_top
classmethod guarded
  try caught
  push_const 5.0
  push_const 0.0
  arith /
  end_try
  ret_top
caught:
  push_int -1
  ret_top
)");
  EXPECT_EQ(test::show(m.call("Test", "half")), "3.5");
  EXPECT_EQ(test::show(m.call("Test", "negative")), "-2.5");
  EXPECT_EQ(test::error_of([&] { m.call("Test", "guarded"); }), "ZeroDivisionError");
}

TEST(NumberNatives, SeedText) {
  const struct {
    const char* text;
    std::int64_t seed;
  } cases[] = {
      {"42", 42},
      {"  -7 apples", -7},
      {"+9x", 9},
      {"apples", 0},
      {"", 0},
      {"-9223372036854775808", int_min},
      {"9223372036854775807", int_max},
      {"99999999999999999999", int_max},
      {"-99999999999999999999", int_min},
  };
  for (const auto& c : cases) EXPECT_EQ(random_seed_from_text(c.text), c.seed) << c.text;
  // The first draw from the default seed, worked out by hand.
  EXPECT_EQ(next_random_state(default_random_seed), 1406932606);
  EXPECT_EQ(next_random_state(-1), (-1103515245 + 12345) & 0x7FFFFFFF);
}

// The state is one for the process, so the sequence is checked from wherever it stands: an argument
// of 2^31 answers the state itself.
TEST(NumberNatives, RandomSequence) {
  ValueNativesMachine m(R"(
class Test : Object
classmethod draws(whole)
  locals a b c d e
  push_const @Number
  push_local whole
  send rnd/1
  pop_local a
  push_const @Integer
  push_int 100
  send rnd/1
  pop_local b
  push_const @Number
  push_int 0
  send rnd/1
  pop_local c
  push_const @Number
  push_const 2.5
  send rnd/1
  pop_local d
  push_const @Number
  push_local whole
  send rnd/1
  pop_local e
  push_const [nil, nil, nil, nil, nil]
  dup
  push_int 0
  push_local a
  index_set
  pop
  dup
  push_int 1
  push_local b
  index_set
  pop
  dup
  push_int 2
  push_local c
  index_set
  pop
  dup
  push_int 3
  push_local d
  index_set
  pop
  dup
  push_int 4
  push_local e
  index_set
  pop
  ret_top
)");
  const Value draws = m.call("Test", "draws", {make_integer(std::int64_t{1} << 31)});
  const std::vector<Value>& d = draws.as<ArrObj>()->items;
  ASSERT_EQ(d.size(), 5u);
  const std::int64_t x = d[0].as_integer();
  EXPECT_EQ(d[1].as_integer(), next_random_state(x) % 100);
  EXPECT_EQ(d[2].as_integer(), 0);
  EXPECT_EQ(d[3].as_integer(), 0);
  // The two draws answering 0 still advanced the state.
  EXPECT_EQ(d[4].as_integer(), next_random_state(next_random_state(next_random_state(next_random_state(x)))));
}

}  // namespace
}  // namespace ksn
