// What values look like as text: the floats the game prints and the texts of every kind, including
// objects that answer their own toString from script code.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/script_machine.hpp"
#include "vm/value_text.hpp"

namespace ksn {
namespace {

TEST(FloatToText, ShortestTextThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},         {0.1, "0.1"},       {1.5, "1.5"},   {123.0, "123.0"},
      {100.0, "1e+02"},     {-0.0, "-0.0"},     {1e20, "1e+20"}, {0.30000000000000004, "0.30000000000000004"},
      {std::nan(""), "nan"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {-2.5, "-2.5"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_to_text(c.value), c.text) << c.text;
}

struct TextMachine : test::ScriptMachine {
  explicit TextMachine(std::string_view text) : ScriptMachine({.classes = {test::flat_base_classes, text}}) {
    bind_method(vm, "Object", "text", 1, MethodSide::instance, 0,
                [](VM& v, Thread& t, const Value&, NativeArgs a) {
                  return v.make_string(value_to_text(v, t, a[0]));
                });
  }

  Bytes text_of(std::string_view selector) { return call("Test", selector).as<StrObj>()->text; }
};

TEST(ValueToText, EveryKind) {
  TextMachine m(R"(
class Named : Object
method toString
  push_const "a named thing"
  ret_top
class Counted : Object
method toString
  push_int 7
  ret_top
class Plain : Object
class Test : Object
classmethod scalars
  push_self
  push_const [nil, true, false, -5, 2.5, "a", #sym, @Plain]
  send text/1
  ret_top
classmethod nested
  push_self
  push_const [1, "a", nil, [[], [2]]]
  send text/1
  ret_top
)");
  EXPECT_EQ(m.text_of("scalars"), "[nil, true, false, -5, 2.5, a, sym, Plain]");
  EXPECT_EQ(m.text_of("nested"), "[1, a, nil, [[], [2]]]");

  // An object's own toString counts only when it answers a String.
  Thread* t = m.vm.spawn(m.vm.class_value(m.vm.find_class("Test")), "x", {}, "test");
  m.vm.current_thread = t;
  EXPECT_EQ(value_to_text(m.vm, *t, m.vm.make_object(m.vm.find_class("Named"))), "a named thing");
  EXPECT_EQ(value_to_text(m.vm, *t, m.vm.make_object(m.vm.find_class("Counted"))), "<Counted>");
  EXPECT_EQ(value_to_text(m.vm, *t, m.vm.make_object(m.vm.find_class("Plain"))), "<Plain>");
}

TEST(ValueToText, Limits) {
  TextMachine m("class Test : Object\n");
  Thread* t = m.vm.spawn(m.vm.class_value(m.vm.find_class("Test")), "x", {}, "test");
  EXPECT_EQ(value_to_text(m.vm, *t, make_integer(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");

  // An array met again inside itself is cut there. Before the fix [a, a] holding itself was
  // followed to the depth limit along every branch, doubling the text at each level.
  ClassObj* array = m.vm.find_class("Array");
  Value self = m.vm.make_array(array, {make_integer(1)});
  self.as<ArrObj>()->items.push_back(self);
  EXPECT_EQ(value_to_text(m.vm, *t, self), "[1, [...]]");
  self.as<ArrObj>()->items = {self, self};
  EXPECT_EQ(value_to_text(m.vm, *t, self), "[[...], [...]]");
  self.as<ArrObj>()->items.clear();  // break the cycle so the array is freed

  // An array that appears twice side by side is no cycle and is written in full.
  const Value shared = m.vm.make_array(array, {make_integer(1)});
  EXPECT_EQ(value_to_text(m.vm, *t, m.vm.make_array(array, {shared, shared})), "[[1], [1]]");

  // Nesting beyond the depth limit is cut as well.
  Value deep = m.vm.make_array(array, {});
  for (std::size_t i = 0; i < value_text_depth_limit; ++i) deep = m.vm.make_array(array, {deep});
  const Bytes text = value_to_text(m.vm, *t, deep);
  EXPECT_EQ(text, std::string(value_text_depth_limit, '[') + "[...]" + std::string(value_text_depth_limit, ']'));
}

// Before the fix, distinct arrays each holding the one below twice doubled the text at every level:
// 25 levels made 100 MB. The text now stops at its limit, and the walk with it.
TEST(ValueToText, SharedElementsStopAtTheTextLimit) {
  TextMachine m("class Test : Object\n");
  Thread* t = m.vm.spawn(m.vm.class_value(m.vm.find_class("Test")), "x", {}, "test");
  ClassObj* array = m.vm.find_class("Array");
  Value level = m.vm.make_array(array, {m.vm.make_string("abcdefgh")});
  for (int i = 0; i < 40; ++i) level = m.vm.make_array(array, {level, level});
  const Bytes text = value_to_text(m.vm, *t, level);
  ASSERT_EQ(text.size(), value_text_limit + 3);
  EXPECT_EQ(text.substr(0, 42), std::string(40, '[') + "[a");
  EXPECT_EQ(text.substr(text.size() - 3), "...");
}

}  // namespace
}  // namespace ksn
