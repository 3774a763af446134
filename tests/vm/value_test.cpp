#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vm/vm.hpp"

namespace ksn {
namespace {

Value sym(VM& vm, std::string_view name) { return vm.intern_symbol(name); }

TEST(SameValue, NumbersAndConstantsCompareByKindAndPayload) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value a, b;
    bool same;
  } cases[] = {
      {make_integer(3), make_integer(3), true},
      {make_integer(3), make_integer(4), false},
      {make_integer(1), make_float(1.0), false},  // kinds differ
      {make_float(nan), make_float(nan), false},
      {make_float(0.0), make_float(-0.0), true},
      {make_float(2.5), make_float(2.5), true},
      {Value{}, Value{}, true},
      {make_bool(true), make_bool(true), true},
      {make_bool(false), make_bool(false), true},
      {make_bool(true), make_bool(false), false},
      {Value{}, make_bool(false), false},
      {Value{}, make_integer(0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_value(c.a, c.b), c.same) << static_cast<int>(c.a.kind) << " vs " << static_cast<int>(c.b.kind);
  }
}

TEST(SameValue, HeapValuesCompareByObject) {
  VM vm;
  const Value a = vm.make_string("text");
  const Value b = vm.make_string("text");
  const Value copy = a;
  EXPECT_FALSE(same_value(a, b));
  EXPECT_TRUE(same_value(a, copy));
  EXPECT_TRUE(same_value(sym(vm, "foo"), sym(vm, "foo")));
  EXPECT_FALSE(same_value(sym(vm, "foo"), sym(vm, "bar")));
}

TEST(Truth, OnlyNilAndFalseAreFalse) {
  VM vm;
  EXPECT_FALSE(is_true(Value{}));
  EXPECT_FALSE(is_true(make_bool(false)));
  EXPECT_TRUE(is_true(make_bool(true)));
  EXPECT_TRUE(is_true(make_integer(0)));
  EXPECT_TRUE(is_true(vm.make_string("")));
}

TEST(Symbols, OneObjectPerNameWithItsSelectorId) {
  VM vm;
  const std::int32_t before = vm.selector_id("first");
  const Value a = sym(vm, "mainMenu");
  const Value b = sym(vm, "mainMenu");
  ASSERT_EQ(a.kind, ValueKind::Symbol);
  EXPECT_EQ(a.object(), b.object());
  EXPECT_EQ(a.as<SymObj>()->selector_id, vm.selector_id("mainMenu"));
  EXPECT_EQ(before, 0);
  EXPECT_EQ(vm.selector_id("mainMenu"), 1);
  EXPECT_EQ(vm.selector_names[1], "mainMenu");
}

TEST(HeapIds, IncreaseAndNeverRepeat) {
  VM vm;
  const Value a = vm.make_string("a");
  const Value b = vm.make_string("b");
  EXPECT_GT(a.as<Heap>()->id, 0);
  EXPECT_EQ(b.as<Heap>()->id, a.as<Heap>()->id + 1);
}

// The counts of one string's object as values holding it are copied, moved, assigned and dropped.
TEST(Sharing, EveryHolderCountsOnceAndTheLastOneFreesTheObject) {
  VM vm;
  Value s = vm.make_string("shared");
  const Heap* object = s.object();
  ASSERT_EQ(object->refs, 1);
  {
    const Value copy = s;
    Value assigned = make_integer(7);
    assigned = s;
    EXPECT_EQ(object->refs, 3);
    Value moved = std::move(assigned);
    EXPECT_EQ(object->refs, 3);
    EXPECT_TRUE(assigned.is(ValueKind::Nil)) << "a moved-from value holds nothing";
    moved = make_float(1.5);  // a number over a holder lets go of the object
    EXPECT_EQ(object->refs, 2);
    Value& itself = s;
    s = itself;  // assigning a value to itself keeps its object
    s = std::move(itself);
    EXPECT_EQ(object->refs, 2);
    EXPECT_EQ(s.as<StrObj>()->text, "shared");
  }
  EXPECT_EQ(object->refs, 1);
  std::vector<Value> many(1000, s);
  EXPECT_EQ(object->refs, 1001);
  many.clear();
  EXPECT_EQ(object->refs, 1);
}

// A value that replaces the only holder of the object it came from: the object goes only after the
// new value is in place (AddressSanitizer sees a read of the freed array otherwise).
TEST(Sharing, AValueTakenFromTheObjectItReplacesStaysAlive) {
  VM vm;
  ClassObj array_class;
  ClassObj object_class;
  object_class.ivar_count = 1;
  enum class Assign { copy, move };
  for (const Assign how : {Assign::copy, Assign::move}) {
    for (const bool through_object : {false, true}) {
      Value holder;
      if (through_object) {
        holder = vm.make_object(&object_class);
        holder.as<ObjObj>()->ivars[0] = vm.make_string("inner");
      } else {
        holder = vm.make_array(&array_class, {vm.make_string("inner")});
      }
      Value& inner = through_object ? holder.as<ObjObj>()->ivars[0] : holder.as<ArrObj>()->items[0];
      if (how == Assign::copy) {
        holder = inner;
      } else {
        holder = std::move(inner);
      }
      ASSERT_TRUE(holder.is(ValueKind::String)) << static_cast<int>(how) << through_object;
      EXPECT_EQ(holder.as<StrObj>()->text, "inner");
      EXPECT_EQ(holder.object()->refs, 1);
    }
  }
}

// Dropping the head of a chain of arrays and objects a million deep frees it in a loop: a recursion
// that deep would run off the native stack.
TEST(Sharing, ALongChainFreesWithoutRecursion) {
  VM vm;
  ClassObj array_class;
  ClassObj object_class;
  object_class.ivar_count = 1;
  Value head = vm.make_string("end");
  for (int depth = 0; depth < 1000000; ++depth) {
    if (depth % 2 == 0) {
      head = vm.make_array(&array_class, {std::move(head)});
    } else {
      Value object = vm.make_object(&object_class);
      object.as<ObjObj>()->ivars[0] = std::move(head);
      head = std::move(object);
    }
  }
  head = Value{};
  // Freeing is back to its usual state afterwards: an array dropped now lets go of its item at once.
  const Value item = vm.make_string("item");
  Value array = vm.make_array(&array_class, {item});
  ASSERT_EQ(item.object()->refs, 2);
  array = Value{};
  EXPECT_EQ(item.object()->refs, 1);
}

TEST(Sharing, OtherKindsHoldNoObject) {
  VM vm;
  for (const Value& v : {make_integer(0x12345678), make_integer(-1), make_float(3.25), make_bool(true),
                         make_bool(false), Value{}}) {
    EXPECT_EQ(v.object(), nullptr) << static_cast<int>(v.kind);
    EXPECT_EQ(v.as<ArrObj>(), nullptr) << static_cast<int>(v.kind);
  }
  ClassObj outside;  // not in the class table: its value holds no object
  EXPECT_EQ(vm.class_value(&outside).object(), nullptr);
}

TEST(Objects, GetIvarCountNilSlots) {
  VM vm;
  ClassObj three;
  three.ivar_count = 3;
  ClassObj none;
  const Value a = vm.make_object(&three);
  const Value b = vm.make_object(&none);
  ASSERT_EQ(a.as<ObjObj>()->ivars.size(), 3u);
  for (const Value& v : a.as<ObjObj>()->ivars) EXPECT_EQ(v.kind, ValueKind::Nil);
  EXPECT_TRUE(b.as<ObjObj>()->ivars.empty());
  EXPECT_EQ(a.as<ObjObj>()->cls, &three);
  EXPECT_FALSE(a.as<ObjObj>()->traced);
}

TEST(ShiftJis, SplitsLeadBytesWithTheirTrail) {
  struct Case {
    Bytes text;
    std::vector<int> codes;
  } cases[] = {
      {"\x82\xA0\x41", {0x82A0, 0x41}},
      {"\x82", {0x82}},             // a lead byte at the end stands alone
      {"\xA0\x41", {0xA0, 0x41}},   // 0xA0 is no lead byte
      {"\xE0\x40\xFC\xFC\xFD", {0xE040, 0xFCFC, 0xFD}},
      {"\x9F\x82\x80", {0x9F82, 0x80}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_sjis(c.text), c.codes);
    EXPECT_EQ(join_sjis(split_sjis(c.text)), c.text);
  }
}

TEST(ShiftJis, JoinWritesHighCodesAsTwoBytesAndOthersAsTheirLowByte) {
  EXPECT_EQ(join_sjis({0x82A0, 0x41}), Bytes("\x82\xA0\x41"));
  EXPECT_EQ(join_sjis({-1, 0x141}), Bytes("\xFF\x01\x41"));
}

}  // namespace
}  // namespace ksn
