// Natives of String.
//
// A String holds Shift-JIS bytes and is mutable: atPut, append, setLength and copyFromByteArray
// change the object every holder shares. Natives that count characters go through sjis_text, which
// answers as split_sjis would without splitting long texts again on every access. Writing a
// character replaces only its own bytes: each code's bytes under join_sjis depend on that code
// alone, so this gives the same bytes as splitting, changing one code and joining again.

#include <algorithm>
#include <string>

#include "vm/core_natives.hpp"
#include "vm/native_values.hpp"
#include "vm/natives.hpp"
#include "vm/sjis_text.hpp"
#include "vm/value_text.hpp"

namespace ksn {

namespace {

using Args = NativeArgs;

[[noreturn]] void raise_index_error(VM& vm) {
  vm.raise_error("String index out of range", "ArrayIndexOutOfBoundsException");
}

SjisChar checked_char(VM& vm, StrObj& s, const Value& index) {
  if (index.kind != ValueKind::Integer) raise_index_error(vm);
  const auto c = string_char_at(s, index.payload.integer);
  if (!c) raise_index_error(vm);
  return *c;
}

void check_string_length(VM& vm, std::int64_t n) {
  if (n > script_string_limit) vm.raise_error("String length out of range");
}

// A String grown by joining may hold no more bytes than new and setLength allow characters.
void check_string_bytes(VM& vm, std::size_t have, std::size_t added) {
  // Both sizes are those of texts in memory, so the sum cannot wrap.
  if (have + added > static_cast<std::size_t>(script_string_limit)) vm.raise_error("String length out of range");
}

bool same_bytes(const StrObj& s, const Value& v) {
  return v.kind == ValueKind::String && v.as<StrObj>()->text == s.text;
}

// The low byte of each element of an array; nothing for an argument that is not one.
std::optional<Bytes> bytes_of_array(const Value& v) {
  if (v.kind != ValueKind::Array) return std::nullopt;
  const std::vector<Value>& items = v.as<ArrObj>()->items;
  Bytes out;
  out.reserve(items.size());
  for (const Value& item : items) out.push_back(static_cast<char>(element_byte(item)));
  return out;
}

void bind(VM& vm, std::string_view selector, std::int32_t arity, MethodSide side, MethodNative native) {
  bind_method(vm, "String", selector, arity, side, 0, std::move(native));
}

void bind_makers(VM& vm) {
  bind(vm, "new", 0, MethodSide::class_side,
       [](VM& v, Thread&, const Value&, const Args&) { return v.make_string({}); });
  bind(vm, "new", 1, MethodSide::class_side, [](VM& v, Thread& t, const Value&, const Args& a) {
    if (a[0].kind == ValueKind::Integer) {
      const std::int64_t n = a[0].payload.integer;
      check_string_length(v, n);
      return v.make_string(Bytes(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), ' '));
    }
    if (a[0].kind == ValueKind::String) return v.make_string(a[0].as<StrObj>()->text);
    return v.make_string(value_to_text(v, t, a[0]));
  });
  bind(vm, "newFromByteArray", 1, MethodSide::class_side, [](VM& v, Thread&, const Value&, const Args& a) {
    return v.make_string(bytes_of_array(a[0]).value_or(Bytes{}));
  });
  bind(vm, "clone", 0, MethodSide::instance,
       [](VM& v, Thread&, const Value& r, const Args&) { return v.make_string(string_receiver(v, r).text); });
  bind(vm, "+", 1, MethodSide::instance, [](VM& v, Thread& t, const Value& r, const Args& a) {
    Bytes text = string_receiver(v, r).text;
    const Bytes tail = value_to_text(v, t, a[0]);
    check_string_bytes(v, text.size(), tail.size());
    text += tail;
    return v.make_string(std::move(text));
  });
}

void bind_queries(VM& vm) {
  for (std::int32_t arity : {0, 1}) {
    bind(vm, "initialize", arity, MethodSide::instance, [](VM&, Thread&, const Value& r, const Args&) { return r; });
  }
  bind(vm, "toString", 0, MethodSide::instance, [](VM& v, Thread&, const Value& r, const Args&) {
    string_receiver(v, r);
    return r;
  });
  bind(vm, "hashCode", 0, MethodSide::instance, [](VM& v, Thread&, const Value& r, const Args&) {
    std::uint32_t h = 0;
    for_each_sjis_char(string_receiver(v, r).text,
                       [&](const SjisChar& c) { h += h ^ static_cast<std::uint32_t>(c.code & 0xFFFF); });
    return make_integer(h & 0x3FFFFFFF);
  });
  bind(vm, "length", 0, MethodSide::instance, [](VM& v, Thread&, const Value& r, const Args&) {
    return make_integer(string_length(string_receiver(v, r)));
  });
  bind(vm, "=", 1, MethodSide::instance, [](VM& v, Thread&, const Value& r, const Args& a) {
    return make_bool(same_bytes(string_receiver(v, r), a[0]));
  });
  bind(vm, "<>", 1, MethodSide::instance, [](VM& v, Thread&, const Value& r, const Args& a) {
    return make_bool(!same_bytes(string_receiver(v, r), a[0]));
  });
  bind(vm, "[]", 1, MethodSide::instance, [](VM& v, Thread&, const Value& r, const Args& a) {
    return make_integer(checked_char(v, string_receiver(v, r), a[0]).code);
  });
  bind(vm, "chararray", 0, MethodSide::instance, [](VM& v, Thread&, const Value& r, const Args&) {
    std::vector<Value> items;
    for (int code : split_sjis(string_receiver(v, r).text)) items.push_back(make_integer(code));
    return v.make_array(builtin_class(v, "UShortArray"), std::move(items));
  });
  bind(vm, "toByteArray", 0, MethodSide::instance, [](VM& v, Thread&, const Value& r, const Args&) {
    const Bytes& text = string_receiver(v, r).text;
    std::vector<Value> items;
    items.reserve(text.size());
    for (char b : text) items.push_back(make_integer(static_cast<unsigned char>(b)));
    return v.make_array(builtin_class(v, "ByteArray"), std::move(items));
  });
}

void bind_changers(VM& vm) {
  // An index out of range fails before anything changes; a value that is no number changes nothing.
  bind(vm, "atPut", 2, MethodSide::instance, [](VM& v, Thread&, const Value& r, const Args& a) {
    StrObj& s = string_receiver(v, r);
    const SjisChar c = checked_char(v, s, a[0]);
    if (const auto code = integer_value(a[1]))
      s.edit().replace(c.offset, c.size, join_sjis({static_cast<int>(*code & 0xFFFF)}));
    return a[1];
  });
  bind(vm, "append", 1, MethodSide::instance, [](VM& v, Thread& t, const Value& r, const Args& a) {
    string_receiver(v, r);
    // The text first: the argument may be the receiver itself, or an object whose toString changes it.
    const Bytes tail = value_to_text(v, t, a[0]);
    StrObj& s = string_receiver(v, r);
    check_string_bytes(v, s.text.size(), tail.size());
    s.edit() += tail;
    return r;
  });
  // A negative count, or one that is no number, leaves the String as it is.
  bind(vm, "setLength", 1, MethodSide::instance, [](VM& v, Thread&, const Value& r, const Args& a) {
    StrObj& s = string_receiver(v, r);
    const auto n = integer_value(a[0]);
    if (!n || *n < 0) return r;
    check_string_length(v, *n);
    if (const auto c = string_char_at(s, *n)) {
      s.edit().resize(c->offset);
    } else {
      const std::int64_t count = string_length(s);
      s.edit().append(static_cast<std::size_t>(*n - count), ' ');
    }
    return r;
  });
  // An argument that is not an array leaves the String as it is.
  bind(vm, "copyFromByteArray", 1, MethodSide::instance, [](VM& v, Thread&, const Value& r, const Args& a) {
    StrObj& s = string_receiver(v, r);
    if (auto bytes = bytes_of_array(a[0])) s.edit() = std::move(*bytes);
    return r;
  });
}

}  // namespace

void bind_string_natives(VM& vm) {
  bind_makers(vm);
  bind_queries(vm);
  bind_changers(vm);
}

}  // namespace ksn
