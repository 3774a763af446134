// Natives shared by Array, ByteArray and UShortArray.
//
// The three classes share one representation, a vector of Values, and differ only in what new fills
// in. Growth comes only from new and append; both refuse sizes past script_array_limit, so a count
// from a script cannot ask for unbounded memory. Arguments of a kind a native does not read leave
// the receiver as it was.

#include <algorithm>
#include <string>

#include "vm/core_natives.hpp"
#include "vm/native_values.hpp"
#include "vm/natives.hpp"

namespace ksn {

namespace {

using Args = NativeArgs;

[[noreturn]] void raise_index_error(VM& vm) {
  vm.raise_error("array index out of range", "ArrayIndexOutOfBoundsException");
}

std::size_t checked_index(VM& vm, const ArrObj& array, const Value& index) {
  if (index.kind != ValueKind::Integer) raise_index_error(vm);
  const auto i = static_cast<std::uint64_t>(index.payload.integer);  // a negative index wraps past the end
  if (i >= array.items.size()) raise_index_error(vm);
  return static_cast<std::size_t>(i);
}

void check_array_length(VM& vm, std::int64_t n) {
  if (n > script_array_limit) vm.raise_error("array length out of range");
}

// The elements append copies: an array's elements, a String's or a Symbol's bytes as Integers.
std::optional<std::vector<Value>> append_source(const Value& source) {
  if (source.kind == ValueKind::Array) return source.as<ArrObj>()->items;
  const Bytes* bytes = source.kind == ValueKind::String   ? &source.as<StrObj>()->text
                       : source.kind == ValueKind::Symbol ? &source.as<SymObj>()->name
                                                          : nullptr;
  if (!bytes) return std::nullopt;
  std::vector<Value> items;
  items.reserve(bytes->size());
  for (char b : *bytes) items.push_back(make_integer(static_cast<unsigned char>(b)));
  return items;
}

bool same_element(const Value& a, const Value& b) {
  if (same_value(a, b)) return true;
  return a.kind == ValueKind::String && b.kind == ValueKind::String && a.as<StrObj>()->text == b.as<StrObj>()->text;
}

void bind_array_class(VM& vm, const std::string& name, const Value& fill) {
  auto bind = [&](std::string_view selector, std::int32_t arity, MethodSide side, MethodNative native) {
    bind_method(vm, name, selector, arity, side, 0, std::move(native));
  };

  // The class the message went to, so that a subclass gets arrays of its own.
  bind("new", 1, MethodSide::class_side, [name, fill](VM& v, Thread&, const Value& r, const Args& a) {
    if (a[0].kind != ValueKind::Integer) v.raise_error("Array:new argument is not Integer");
    const std::int64_t n = a[0].payload.integer;
    check_array_length(v, n);
    ClassObj* cls = r.kind == ValueKind::Class ? r.as<ClassObj>() : builtin_class(v, name);
    return v.make_array(cls, std::vector<Value>(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), fill));
  });
  for (std::int32_t arity : {0, 1}) {
    bind("initialize", arity, MethodSide::instance, [](VM&, Thread&, const Value& r, const Args&) { return r; });
  }
  bind("clone", 0, MethodSide::instance, [name](VM& v, Thread&, const Value& r, const Args&) {
    const ArrObj& array = array_receiver(v, r, name);
    return v.make_array(array.cls, array.items);
  });
  bind("[]", 1, MethodSide::instance, [name](VM& v, Thread&, const Value& r, const Args& a) {
    const ArrObj& array = array_receiver(v, r, name);
    return array.items[checked_index(v, array, a[0])];
  });
  bind("atPut", 2, MethodSide::instance, [name](VM& v, Thread&, const Value& r, const Args& a) {
    ArrObj& array = array_receiver(v, r, name);
    array.items[checked_index(v, array, a[0])] = a[1];
    return a[1];
  });
  bind("length", 0, MethodSide::instance, [name](VM& v, Thread&, const Value& r, const Args&) {
    return make_integer(static_cast<std::int64_t>(array_receiver(v, r, name).items.size()));
  });
  // A start index that is negative or no number, or a source of another kind, changes nothing.
  bind("append", 2, MethodSide::instance, [name](VM& v, Thread&, const Value& r, const Args& a) {
    ArrObj& array = array_receiver(v, r, name);
    const auto start = integer_value(a[0]);
    if (!start || *start < 0) return r;
    // Read whole before writing: the source may be the receiver itself.
    auto source = append_source(a[1]);
    if (!source) return r;
    const auto count = static_cast<std::int64_t>(source->size());
    check_array_length(v, *start);
    check_array_length(v, *start + count);
    const auto at = static_cast<std::size_t>(*start);
    if (array.items.size() < at + source->size()) array.items.resize(at + source->size());
    std::move(source->begin(), source->end(), array.items.begin() + static_cast<std::ptrdiff_t>(at));
    return r;
  });
  bind("equals", 1, MethodSide::instance, [name](VM& v, Thread&, const Value& r, const Args& a) {
    const ArrObj& array = array_receiver(v, r, name);
    if (a[0].kind != ValueKind::Array) return make_bool(false);
    const std::vector<Value>& other = a[0].as<ArrObj>()->items;
    return make_bool(std::equal(array.items.begin(), array.items.end(), other.begin(), other.end(), same_element));
  });
  bind("copyFrom", 1, MethodSide::instance, [name](VM& v, Thread&, const Value& r, const Args& a) {
    ArrObj& array = array_receiver(v, r, name);
    if (a[0].kind != ValueKind::Array) return r;
    const std::vector<Value>& source = a[0].as<ArrObj>()->items;
    const std::size_t n = std::min(array.items.size(), source.size());
    for (std::size_t i = 0; i < n; ++i) array.items[i] = source[i];
    return r;
  });
}

}  // namespace

void bind_array_natives(VM& vm) {
  bind_array_class(vm, "Array", Value{});
  bind_array_class(vm, "ByteArray", make_integer(0));
  bind_array_class(vm, "UShortArray", make_integer(0));
}

}  // namespace ksn
