#include "vm/value_text.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vm/vm.hpp"

namespace ksn {

namespace {

void append_text(VM& vm, Thread& thread, const Value& value, int depth, Bytes& out);

void append_object_text(VM& vm, Thread& thread, const Value& value, Bytes& out) {
  const MethodEntry entry = vm.find_method(value, vm.selector_id("toString"), 0);
  if (entry.callable() && entry.flag != 1) {
    const Value answer = vm.invoke(value, entry, {}, &thread);
    if (answer.is(ValueKind::String)) {
      out += answer.as<StrObj>()->text;
      return;
    }
  }
  ClassObj* cls = value.as<ObjObj>()->cls;
  out += "<";
  if (cls) out += cls->name;
  out += ">";
}

void append_text(VM& vm, Thread& thread, const Value& value, int depth, Bytes& out) {
  switch (value.kind) {
    case ValueKind::Nil: out += "nil"; return;
    case ValueKind::True: out += "true"; return;
    case ValueKind::False: out += "false"; return;
    case ValueKind::Integer: out += std::to_string(value.as_integer()); return;
    case ValueKind::Float: out += float_to_text(value.as_float()); return;
    case ValueKind::String: out += value.as<StrObj>()->text; return;
    case ValueKind::Symbol: out += value.as<SymObj>()->name; return;
    case ValueKind::Class: out += value.as<ClassObj>()->name; return;
    case ValueKind::Object: append_object_text(vm, thread, value, out); return;
    case ValueKind::Array: {
      if (depth >= value_text_depth_limit) {
        out += "[...]";
        return;
      }
      out += "[";
      const std::vector<Value>& items = value.as<ArrObj>()->items;
      // Index, not iterator: an element's toString may change the array while we walk it.
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        const Value item = items[i];
        append_text(vm, thread, item, depth + 1, out);
      }
      out += "]";
      return;
    }
  }
  out += "nil";
}

}  // namespace

Bytes value_to_text(VM& vm, Thread& thread, const Value& value) {
  Bytes out;
  append_text(vm, thread, value, 0, out);
  return out;
}

Bytes float_to_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  Bytes text = buffer;
  if (text.find_first_of(".en") == Bytes::npos) text += ".0";
  return text;
}

}  // namespace ksn
