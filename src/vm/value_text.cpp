#include "vm/value_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vm/vm.hpp"

namespace ksn {

namespace {

// One text being written. path: the arrays whose text is being written around the current value,
// outermost first. Once the text reaches value_text_limit it is cut there and nothing more is
// visited, so that no toString runs for text that would be thrown away.
struct TextWriter {
  std::vector<const ArrObj*> path;
  Bytes out;
  bool cut = false;

  void add(std::string_view text) {
    if (cut) return;
    if (text.size() > value_text_limit - out.size()) {
      out.append(text.substr(0, value_text_limit - out.size()));
      cut = true;
      return;
    }
    out.append(text);
  }
};

void append_text(VM& vm, Thread& thread, const Value& value, TextWriter& w);

void append_object_text(VM& vm, Thread& thread, const Value& value, TextWriter& w) {
  const MethodEntry entry = vm.find_method(value, vm.selector_id("toString"), 0);
  if (entry.callable() && entry.flag != 1) {
    const Value answer = vm.invoke(value, entry, {}, &thread);
    if (answer.is(ValueKind::String)) {
      w.add(answer.as<StrObj>()->text);
      return;
    }
  }
  ClassObj* cls = value.as<ObjObj>()->cls;
  w.add("<");
  if (cls) w.add(cls->name);
  w.add(">");
}

void append_text(VM& vm, Thread& thread, const Value& value, TextWriter& w) {
  if (w.cut) return;
  std::vector<const ArrObj*>& path = w.path;
  switch (value.kind) {
    case ValueKind::Nil: w.add("nil"); return;
    case ValueKind::True: w.add("true"); return;
    case ValueKind::False: w.add("false"); return;
    case ValueKind::Integer: w.add(std::to_string(value.as_integer())); return;
    case ValueKind::Float: w.add(float_to_text(value.as_float())); return;
    case ValueKind::String: w.add(value.as<StrObj>()->text); return;
    case ValueKind::Symbol: w.add(value.as<SymObj>()->name); return;
    case ValueKind::Class: w.add(value.as<ClassObj>()->name); return;
    case ValueKind::Object: append_object_text(vm, thread, value, w); return;
    case ValueKind::Array: {
      // An array inside itself is cut at its second appearance on the path: following it only
      // to the depth limit would still double the text at every level of [a, a].
      const ArrObj* array = value.as<ArrObj>();
      if (path.size() >= value_text_depth_limit || std::find(path.begin(), path.end(), array) != path.end()) {
        w.add("[...]");
        return;
      }
      path.push_back(array);
      w.add("[");
      const std::vector<Value>& items = array->items;
      // Index, not iterator: an element's toString may change the array while we walk it.
      for (std::size_t i = 0; i < items.size() && !w.cut; ++i) {
        if (i) w.add(", ");
        const Value item = items[i];
        append_text(vm, thread, item, w);
      }
      w.add("]");
      path.pop_back();
      return;
    }
  }
  w.add("nil");
}

}  // namespace

Bytes value_to_text(VM& vm, Thread& thread, const Value& value) {
  TextWriter w;
  append_text(vm, thread, value, w);
  if (w.cut) w.out += "...";
  return std::move(w.out);
}

Bytes default_to_string_text(VM& vm, Thread& thread, const Value& value) {
  if (value.is(ValueKind::Object)) {
    const ClassObj* cls = value.as<ObjObj>()->cls;
    return cls ? cls->name : Bytes();
  }
  return value_to_text(vm, thread, value);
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
