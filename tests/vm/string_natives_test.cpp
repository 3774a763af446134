// String natives sent from assembled script code: characters counted in Shift-JIS, the Strings that
// change in place and those that are made new, and the counts a script cannot grow without bound.

#include <gtest/gtest.h>

#include <string>

#include "support/index_sum_script.hpp"
#include "value_natives_machine.hpp"
#include "vm/native_values.hpp"
#include "vm/sjis_text.hpp"

namespace ksn {
namespace {

using test::ValueNativesMachine;
using test::show;

struct StringCase {
  const char* text;                   // the receiver's bytes
  const char* selector;
  std::vector<std::string> literals;  // the arguments, as assembler constants
  std::string expected;
  const char* after = nullptr;        // the receiver's bytes afterwards; null: unchanged
};

TEST(StringNatives, InstanceSide) {
  const std::string out_of_range = "error ArrayIndexOutOfBoundsException: String index out of range";
  const StringCase cases[] = {
      // 0x82 0xA0 is one character; a lead byte at the very end stands alone.
      {"\x82\xA0" "A", "length", {}, "2"},
      {"\x82\xA0" "A", "[]", {"0"}, "33440"},
      {"\x82\xA0" "A", "[]", {"1"}, "65"},
      {"\x82\xA0" "A", "[]", {"2"}, out_of_range},
      {"\x82\xA0" "A", "[]", {"-1"}, out_of_range},
      {"\x82\xA0" "A", "[]", {"\"0\""}, out_of_range},
      {"\x82\xA0" "A", "[]", {"1.0"}, out_of_range},
      {"A\x82", "length", {}, "2"},
      {"A\x82", "[]", {"1"}, "130"},
      {"", "length", {}, "0"},
      {"A", "hashCode", {}, "65"},
      {"AB", "hashCode", {}, "68"},
      {"\x82\xA0", "hashCode", {}, "33440"},
      // atPut rewrites the bytes: a character may grow to two bytes or shrink to one.
      {"ABC", "atPut", {"1", "0x82A0"}, "33440", "A\x82\xA0" "C"},
      {"A\x82\xA0" "C", "atPut", {"1", "66"}, "66", "ABC"},
      {"ABC", "atPut", {"0", "0x10044"}, "65604", "DBC"},
      {"AB", "atPut", {"0", "0x82"}, "130", "\x82" "B"},
      {"ABC", "atPut", {"3", "65"}, out_of_range},
      {"ABC", "atPut", {"0", "nil"}, "nil"},
      {"abc", "setLength", {"0"}, "\"\"", ""},
      {"abc", "setLength", {"5"}, "\"abc  \"", "abc  "},
      {"\x82\xA0\x82\xA0", "setLength", {"1"}, "\"\\x82\\xa0\"", "\x82\xA0"},
      {"\x82\xA0", "setLength", {"3"}, "\"\\x82\\xa0  \"", "\x82\xA0  "},
      {"abc", "setLength", {"-1"}, "\"abc\""},
      {"abc", "setLength", {"\"2\""}, "\"abc\""},
      {"abc", "setLength", {"1073741824"}, "error Error: String length out of range"},
      {"a", "+", {"5"}, "\"a5\""},
      {"a", "+", {"1.5"}, "\"a1.5\""},
      {"a", "+", {"[1, \"b\", nil]"}, "\"a[1, b, nil]\""},
      {"a", "append", {"[1, 2]"}, "\"a[1, 2]\"", "a[1, 2]"},
      {"a", "append", {"#sym"}, "\"asym\"", "asym"},
      {"ab", "=", {"\"ab\""}, "true"},
      {"ab", "=", {"\"ab \""}, "false"},
      {"ab", "=", {"#ab"}, "false"},
      {"ab", "<>", {"#ab"}, "true"},
      {"ab", "<>", {"\"ab\""}, "false"},
      {"1", "=", {"1"}, "false"},
      {"ab", "clone", {}, "\"ab\""},
      {"ab", "toString", {}, "\"ab\""},
      {"ab", "initialize", {}, "\"ab\""},
      {"ab", "initialize", {"1"}, "\"ab\""},
      {"\x82\xA0" "A", "chararray", {}, "UShortArray[33440, 65]"},
      {"\x82" "A", "toByteArray", {}, "ByteArray[130, 65]"},
      {"old", "copyFromByteArray", {"[65, 322, -1]"}, "\"AB\\xff\"", "AB\xFF"},
      {"old", "copyFromByteArray", {"[]"}, "\"\"", ""},
      {"old", "copyFromByteArray", {"\"xyz\""}, "\"old\""},
  };
  ValueNativesMachine m;
  for (const StringCase& c : cases) {
    const Value receiver = m.str(c.text);
    EXPECT_EQ(m.outcome(receiver, c.selector, {}, c.literals), c.expected) << show(m.str(c.text)) << " " << c.selector;
    EXPECT_EQ(receiver.as<StrObj>()->text, c.after ? c.after : c.text) << show(m.str(c.text)) << " " << c.selector;
  }
}

TEST(StringNatives, ClassSide) {
  const struct {
    const char* selector;
    std::vector<std::string> literals;
    std::string expected;
  } cases[] = {
      {"new", {}, "\"\""},
      {"new", {"3"}, "\"   \""},
      {"new", {"0"}, "\"\""},
      {"new", {"-2"}, "\"\""},
      {"new", {"1.5"}, "\"1.5\""},
      {"new", {"nil"}, "\"nil\""},
      {"new", {"\"ab\""}, "\"ab\""},
      {"new", {"[1, #b]"}, "\"[1, b]\""},
      {"new", {"1073741824"}, "error Error: String length out of range"},
      {"newFromByteArray", {"[72, 105, 0x1FF]"}, "\"Hi\\xff\""},
      {"newFromByteArray", {"\"Hi\""}, "\"\""},
  };
  ValueNativesMachine m;
  for (const auto& c : cases) {
    EXPECT_EQ(m.outcome(m.cls("String"), c.selector, {}, c.literals), c.expected) << c.selector;
  }
}

// Which natives answer the receiver itself, which a new String, and that a change shows through
// every holder.
TEST(StringNatives, IdentityAndSharing) {
  ValueNativesMachine m;
  const Value s = m.str("ab");
  EXPECT_EQ(m.send(s, "toString", {}).object(), s.object());
  EXPECT_EQ(m.send(s, "append", {m.str("c")}).object(), s.object());
  EXPECT_EQ(m.send(s, "setLength", {make_integer(2)}).object(), s.object());
  EXPECT_EQ(m.send(s, "copyFromByteArray", {test::ints({120, 121}, m)}).object(), s.object());
  const Value copy = m.send(s, "clone", {});
  const Value sum = m.send(s, "+", {m.str("!")});
  const Value made = m.send(m.cls("String"), "new", {s});
  for (const Value& v : {copy, sum, made}) EXPECT_NE(v.object(), s.object());

  const Value holder = m.array({s});
  m.send(s, "atPut", {make_integer(0), make_integer(0x82A0)});
  EXPECT_EQ(show(holder), "[\"\\x82\\xa0y\"]");
  EXPECT_EQ(show(copy), "\"xy\"");
  // The String appended to itself appends the text it had.
  m.send(s, "append", {s});
  EXPECT_EQ(show(s), "\"\\x82\\xa0y\\x82\\xa0y\"");
}

// Before the fix, + and append grew a String past the length that new and setLength refuse.
TEST(StringNatives, JoiningStopsAtTheLengthLimit) {
  ValueNativesMachine m;
  const auto limit = static_cast<std::size_t>(script_string_limit);
  const Value full = m.str(Bytes(limit - 1, 'a'));
  for (const char* selector : {"+", "append"}) {
    SCOPED_TRACE(selector);
    const Value receiver = m.str(Bytes(limit - 1, 'a'));
    EXPECT_EQ(m.outcome(receiver, selector, {m.str("bc")}, {}), "error Error: String length out of range");
    EXPECT_EQ(receiver.as<StrObj>()->text.size(), limit - 1) << "a refused join leaves the receiver as it was";
    const Value joined = m.send(receiver, selector, {m.str("b")});
    EXPECT_EQ(joined.as<StrObj>()->text.size(), limit);
  }
  EXPECT_EQ(m.outcome(full, "+", {full}, {}), "error Error: String length out of range");
}

// A plain object of a script subclass of String inherits the natives but holds no bytes.
TEST(StringNatives, ReceiverThatIsNoString) {
  ValueNativesMachine m("class Text : String\n");
  const Value object = m.vm.make_object(m.vm.find_class("Text"));
  const std::string not_a_string = "error Error: String: receiver is not a String";
  EXPECT_EQ(m.outcome(object, "length", {}), not_a_string);
  EXPECT_EQ(m.outcome(object, "atPut", {make_integer(0), make_integer(65)}), not_a_string);
}

// Texts long enough for the table of character starts, and short ones, checked at every index
// against split_sjis; then a long one again after atPut has moved every later character.
TEST(StringNatives, IndexingMatchesSplit) {
  Bytes mixed;
  for (int k = 0; k < 400; ++k) mixed += k % 3 ? "\x82\xA0" : "Z";
  mixed += "\x82";  // a lone lead byte at the end
  const Bytes ascii_then_mixed = Bytes(300, 'a') + "\xE0\x40" + Bytes(300, 'b');
  const Bytes kana = Bytes(500, '\xB1');  // half-width kana: single bytes above 0x80, no lead bytes

  // Short ones are walked instead; the ASCII runs cross the eight-byte steps of the walk.
  const Bytes short_texts[] = {Bytes(19, 'a') + "\x82\xA0" "b", Bytes(9, 'a') + "\xB1\x82\xA0\xE0", "\xFC\x40\x80\xFD"};
  // Just past the walked length: a table with a lead byte near its end.
  const Bytes forty = Bytes(37, 'c') + "\x82\xA0" "d";
  for (const Bytes& text : {mixed, ascii_then_mixed, kana, forty, short_texts[0], short_texts[1], short_texts[2]}) {
    const std::vector<int> codes = split_sjis(text);
    ASSERT_EQ(sjis_length(text), static_cast<std::int64_t>(codes.size()));
    for (std::size_t k = 0; k < codes.size(); ++k) {
      ASSERT_EQ(sjis_char_at(text, static_cast<std::int64_t>(k)).value().code, codes[k]) << k;
    }
    EXPECT_FALSE(sjis_char_at(text, static_cast<std::int64_t>(codes.size())));
    StrObj string;
    string.text = text;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reads the table made by the first
      ASSERT_EQ(string_length(string), static_cast<std::int64_t>(codes.size()));
      for (std::size_t k = 0; k < codes.size(); ++k) {
        ASSERT_EQ(string_char_at(string, static_cast<std::int64_t>(k)).value().code, codes[k]) << k;
      }
      EXPECT_FALSE(string_char_at(string, static_cast<std::int64_t>(codes.size())));
      EXPECT_FALSE(string_char_at(string, -1));
    }
  }

  ValueNativesMachine m(test::index_sum_class("Test"));
  auto expected_sum = [](const Bytes& text) {
    std::int64_t total = 0;
    for (int code : split_sjis(text)) total += code;
    return total;
  };
  const Value s = m.str(mixed);
  EXPECT_EQ(m.call("Test", "sum", {s}).as_integer(), expected_sum(mixed));
  m.send(s, "atPut", {make_integer(1), make_integer('x')});
  EXPECT_EQ(s.as<StrObj>()->text.size(), mixed.size() - 1);
  EXPECT_EQ(m.call("Test", "sum", {s}).as_integer(), expected_sum(s.as<StrObj>()->text));
  EXPECT_EQ(m.send(s, "[]", {make_integer(300)}).as_integer(), split_sjis(s.as<StrObj>()->text)[300]);
  // Same byte length, other characters: the one-byte code 0x82 now leads the bytes after it.
  const Bytes before = s.as<StrObj>()->text;
  m.send(s, "atPut", {make_integer(0), make_integer(0x82)});
  EXPECT_EQ(s.as<StrObj>()->text.size(), before.size());
  EXPECT_EQ(m.call("Test", "sum", {s}).as_integer(), expected_sum(s.as<StrObj>()->text));
}

// A long String read, changed by each of the changing natives, and read again: the second reads
// must see the new characters, never the table made for the old text.
TEST(StringNatives, ChangedBetweenAccesses) {
  const Bytes ascii(300, 'a');
  Bytes mixed;
  for (int k = 0; k < 300; ++k) mixed += k % 2 ? "\x82\xA0" : "b";
  const struct {
    Bytes text;
    const char* selector;
    std::vector<std::string> args;
  } cases[] = {
      {ascii, "atPut", {"5", "0x82A0"}},  // one byte becomes two: every later character moves
      {mixed, "atPut", {"1", "66"}},
      {mixed, "atPut", {"0", "0x82"}},    // same byte length, the lead byte now takes the next one
      {mixed, "append", {"\"zz\""}},
      {mixed, "setLength", {"260"}},
      {mixed, "setLength", {"500"}},
      {ascii, "copyFromByteArray", {"[130, 160, 65]"}},
      {mixed, "copyFromByteArray", {"[65, 66]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    ValueNativesMachine m(test::index_sum_class("Test"));
    const Value s = m.str(c.text);
    auto sum_of = [](const Bytes& text) {
      std::int64_t total = 0;
      for (int code : split_sjis(text)) total += code;
      return total;
    };
    EXPECT_EQ(m.call("Test", "sum", {s}).as_integer(), sum_of(c.text));
    m.send(s, c.selector, {}, c.args);
    const Bytes& now = s.as<StrObj>()->text;
    ASSERT_NE(now, c.text);
    EXPECT_EQ(m.send(s, "length", {}).as_integer(), static_cast<std::int64_t>(split_sjis(now).size()));
    EXPECT_EQ(m.call("Test", "sum", {s}).as_integer(), sum_of(now));
  }
}

}  // namespace
}  // namespace ksn
