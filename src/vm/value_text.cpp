#include "vm/value_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vm/vm.hpp"

namespace ksn {

namespace {

// path: the arrays whose text is being written around this value, outermost first.
void append_text(VM& vm, Thread& thread, const Value& value, std::vector<const ArrObj*>& path, Bytes& out);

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

void append_text(VM& vm, Thread& thread, const Value& value, std::vector<const ArrObj*>& path, Bytes& out) {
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
      // An array inside itself is cut at its second appearance on the path: following it only
      // to the depth limit would still double the text at every level of [a, a].
      const ArrObj* array = value.as<ArrObj>();
      if (path.size() >= value_text_depth_limit || std::find(path.begin(), path.end(), array) != path.end()) {
        out += "[...]";
        return;
      }
      path.push_back(array);
      out += "[";
      const std::vector<Value>& items = array->items;
      // Index, not iterator: an element's toString may change the array while we walk it.
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        const Value item = items[i];
        append_text(vm, thread, item, path, out);
      }
      out += "]";
      path.pop_back();
      return;
    }
  }
  out += "nil";
}

}  // namespace

Bytes value_to_text(VM& vm, Thread& thread, const Value& value) {
  Bytes out;
  std::vector<const ArrObj*> path;
  append_text(vm, thread, value, path, out);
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
