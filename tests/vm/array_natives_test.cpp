// The natives that Array, ByteArray and UShortArray share, sent from assembled script code: what
// new fills in, the index checks, growth and copying through append and copyFrom, and equals.

#include <gtest/gtest.h>

#include <string>

#include "value_natives_machine.hpp"

namespace ksn {
namespace {

using test::ints;
using test::ValueNativesMachine;
using test::show;

TEST(ArrayNatives, New) {
  const struct {
    const char* class_name;
    std::string literal;
    std::string expected;
  } cases[] = {
      {"Array", "2", "[nil, nil]"},
      {"Array", "-1", "[]"},
      {"ByteArray", "3", "ByteArray[0, 0, 0]"},
      {"UShortArray", "1", "UShortArray[0]"},
      {"ByteArray", "0", "ByteArray[]"},
      {"Array", "\"2\"", "error Error: Array:new argument is not Integer"},
      {"UShortArray", "2.0", "error Error: Array:new argument is not Integer"},
      {"Array", "1073741824", "error Error: array length out of range"},
      // A subclass gets arrays of its own class, filled as its array class fills them.
      {"Packet", "2", "Packet[0, 0]"},
  };
  ValueNativesMachine m("class Packet : ByteArray\n");
  for (const auto& c : cases) {
    EXPECT_EQ(m.outcome(m.cls(c.class_name), "new", {}, {c.literal}), c.expected) << c.class_name;
  }
}

struct ArrayCase {
  std::vector<std::int64_t> items;    // the receiver, an Array of Integers
  const char* selector;
  std::vector<std::string> literals;  // the arguments, as assembler constants
  std::string expected;
  const char* after = nullptr;        // the receiver afterwards; null: unchanged
};

TEST(ArrayNatives, InstanceSide) {
  const std::string out_of_range = "error ArrayIndexOutOfBoundsException: array index out of range";
  const ArrayCase cases[] = {
      {{4, 5}, "[]", {"1"}, "5"},
      {{4, 5}, "[]", {"2"}, out_of_range},
      {{4, 5}, "[]", {"-1"}, out_of_range},
      {{4, 5}, "[]", {"1.0"}, out_of_range},
      {{}, "[]", {"0"}, out_of_range},
      {{4, 5}, "atPut", {"1", "\"x\""}, "\"x\"", "[4, \"x\"]"},
      {{4, 5}, "atPut", {"2", "7"}, out_of_range},
      {{4, 5}, "atPut", {"nil", "7"}, out_of_range},
      {{4, 5}, "length", {}, "2"},
      {{4, 5}, "initialize", {}, "[4, 5]"},
      {{4, 5}, "initialize", {"0"}, "[4, 5]"},
      {{4, 5}, "clone", {}, "[4, 5]"},
      // append grows the receiver to start + source length, new slots Nil, and answers it.
      {{}, "append", {"0", "\"AB\""}, "[65, 66]", "[65, 66]"},
      {{}, "append", {"0", "\"\\x82\\xA0\""}, "[130, 160]", "[130, 160]"},
      {{}, "append", {"0", "#ab"}, "[97, 98]", "[97, 98]"},
      {{}, "append", {"5", "[7]"}, "[nil, nil, nil, nil, nil, 7]", "[nil, nil, nil, nil, nil, 7]"},
      {{1, 2, 3, 4}, "append", {"1", "[8, 9]"}, "[1, 8, 9, 4]", "[1, 8, 9, 4]"},
      {{1, 2}, "append", {"1", "[8, 9]"}, "[1, 8, 9]", "[1, 8, 9]"},
      {{1, 2}, "append", {"2", "[]"}, "[1, 2]"},
      {{1, 2}, "append", {"1.0", "[8]"}, "[1, 8]", "[1, 8]"},
      {{1, 2}, "append", {"-1", "[8]"}, "[1, 2]"},
      {{1, 2}, "append", {"nil", "[8]"}, "[1, 2]"},
      {{1, 2}, "append", {"0", "5"}, "[1, 2]"},
      {{1, 2}, "append", {"0", "nil"}, "[1, 2]"},
      {{1, 2}, "append", {"1073741824", "[8]"}, "error Error: array length out of range"},
      {{1, 2}, "append", {"4194303", "[8, 9]"}, "error Error: array length out of range"},
      // equals compares element by element; two Strings with the same bytes count as equal.
      {{1}, "equals", {"[1]"}, "true"},
      {{1}, "equals", {"[1, 2]"}, "false"},
      {{1}, "equals", {"[1.0]"}, "false"},
      {{}, "equals", {"[]"}, "true"},
      {{1}, "equals", {"\"\\x01\""}, "false"},
      {{1, 2}, "copyFrom", {"[7, 8, 9]"}, "[7, 8]", "[7, 8]"},
      {{1, 2}, "copyFrom", {"[7]"}, "[7, 2]", "[7, 2]"},
      {{1, 2}, "copyFrom", {"\"ab\""}, "[1, 2]"},
  };
  ValueNativesMachine m;
  for (const ArrayCase& c : cases) {
    const Value receiver = ints({}, m);
    for (std::int64_t v : c.items) receiver.as<ArrObj>()->items.push_back(make_integer(v));
    const std::string before = show(receiver);
    EXPECT_EQ(m.outcome(receiver, c.selector, {}, c.literals), c.expected) << before << " " << c.selector;
    EXPECT_EQ(show(receiver), c.after ? c.after : before) << before << " " << c.selector;
  }
}

TEST(ArrayNatives, EqualsAcrossClassesAndStrings) {
  ValueNativesMachine m;
  const Value a = m.array({make_integer(1), m.str("a"), Value{}});
  const Value b = m.array({make_integer(1), m.str("a"), Value{}}, "UShortArray");
  EXPECT_EQ(show(m.send(a, "equals", {b})), "true");
  EXPECT_EQ(show(m.send(b, "equals", {a})), "true");
  // Only Strings compare by bytes; other heap values by identity.
  const Value inner = m.array({make_integer(1), m.array({})});
  const Value other = m.array({make_integer(1), m.array({})});
  EXPECT_EQ(show(m.send(inner, "equals", {other})), "false");
  EXPECT_EQ(show(m.send(m.array({m.str("a")}), "equals", {m.array({m.vm.intern_symbol("a")})})), "false");
}

// clone and append copy element values: heap objects are shared, not copied.
TEST(ArrayNatives, CopiesShareElements) {
  ValueNativesMachine m;
  const Value s = m.str("a");
  const Value bytes = m.array({s, make_integer(2)}, "ByteArray");
  const Value copy = m.send(bytes, "clone", {});
  EXPECT_NE(copy.object(), bytes.object());
  EXPECT_EQ(show(copy), "ByteArray[\"a\", 2]");
  EXPECT_EQ(copy.as<ArrObj>()->items[0].object(), s.object());

  const Value target = m.array({});
  EXPECT_EQ(m.send(target, "append", {make_integer(0), bytes}).object(), target.object());
  EXPECT_EQ(target.as<ArrObj>()->items[0].object(), s.object());
  EXPECT_EQ(m.send(target, "copyFrom", {copy}).object(), target.object());
}

// Appending an array into itself copies the elements it held before the call.
TEST(ArrayNatives, AppendIntoItself) {
  ValueNativesMachine m;
  const Value a = ints({1, 2, 3}, m);
  m.send(a, "append", {make_integer(1), a});
  EXPECT_EQ(show(a), "[1, 1, 2, 3]");
  m.send(a, "copyFrom", {a});
  EXPECT_EQ(show(a), "[1, 1, 2, 3]");
}

// An array inherited by a script class whose instances are plain objects: the natives see no
// elements there and say so.
TEST(ArrayNatives, ReceiverThatIsNoArray) {
  ValueNativesMachine m("class Table : Array\n");
  const Value object = m.vm.make_object(m.vm.find_class("Table"));
  EXPECT_EQ(m.outcome(object, "length", {}), "error Error: Array: receiver is not an array");
  EXPECT_EQ(m.outcome(object, "[]", {make_integer(0)}), "error Error: Array: receiver is not an array");
  EXPECT_EQ(m.outcome(object, "append", {make_integer(0), m.str("a")}), "error Error: Array: receiver is not an array");
}

// Indexing through the instructions: the interpreter's own path takes the three array classes, the
// natives take a subclass's arrays.
TEST(ArrayNatives, IndexInstructionsOnASubclass) {
  ValueNativesMachine m(R"(
class Row : Array
class Test : Object
classmethod poke(a)
  push_local a
  push_int 1
  push_int 9
  index_set
  pop
  push_local a
  push_int 1
  index_get
  ret_top
classmethod outside(a)
  push_local a
  push_int 5
  index_get
  ret_top
)");
  const Value row = m.send(m.cls("Row"), "new", {make_integer(2)});
  EXPECT_EQ(show(row), "Row[nil, nil]");
  EXPECT_EQ(show(m.call("Test", "poke", {row})), "9");
  EXPECT_EQ(show(row), "Row[nil, 9]");
  try {
    m.call("Test", "outside", {row});
    ADD_FAILURE() << "no error";
  } catch (const ScriptThrow& e) {
    EXPECT_EQ(describe_value(m.vm, e.value), "ArrayIndexOutOfBoundsException: array index out of range");
  }
}

}  // namespace
}  // namespace ksn
