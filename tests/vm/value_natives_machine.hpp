#pragma once
// A machine holding every built-in class with the core natives installed, for the tests of the
// number, string and array natives. Each send runs from a compiled method of a class assembled for
// that send, as game code would send it, and answers are compared as short texts so that a table
// row that fails prints what came instead.

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/script_machine.hpp"
#include "vm/value_text.hpp"

namespace ksn::test {

// The index errors of the natives have a class of their own.
inline constexpr std::string_view exception_sources = "class ArrayIndexOutOfBoundsException : Exception\n";

// "nil", "true", 42, 1.5 (floats always show a '.', an 'e' or an 'n'), "text" with bytes outside
// printable ASCII as \xhh, #symbol, @Class, [elements] led by the class name unless it is Array,
// <Class> for objects.
inline std::string show(const Value& v) {
  if (v.is(ValueKind::String)) {
    std::string out = "\"";
    for (char c : v.as<StrObj>()->text) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7F) {
        out += c;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        out += hex;
      }
    }
    return out + "\"";
  }
  if (!v.is(ValueKind::Array)) return leaf_value_text(v);
  const ArrObj* a = v.as<ArrObj>();
  std::string out = a->cls && a->cls->name != "Array" ? a->cls->name : "";
  out += "[";
  for (std::size_t i = 0; i < a->items.size(); ++i) out += (i ? ", " : "") + show(a->items[i]);
  return out + "]";
}

struct ValueNativesMachine : ScriptMachine {
  int classes = 0;

  explicit ValueNativesMachine(std::string_view extra = {}) : ScriptMachine({.classes = {exception_sources, extra}}) {}

  // Assembles a class whose method run(r, the values) pushes r, then the values, then the
  // assembler constants of literals, sends selector with all of them, and answers the result.
  Value send(const Value& receiver, std::string_view selector, std::vector<Value> values,
             const std::vector<std::string>& literals = {}) {
    const std::string name = "Send" + std::to_string(++classes);
    std::string text = "class " + name + " : Object\nclassmethod run(r";
    for (std::size_t i = 0; i < values.size(); ++i) text += ", v" + std::to_string(i);
    text += ")\n  push_local r\n";
    for (std::size_t i = 0; i < values.size(); ++i) text += "  push_local v" + std::to_string(i) + "\n";
    for (const std::string& literal : literals) text += "  push_const " + literal + "\n";
    text +=
        "  send \"" + std::string(selector) + "\"/" + std::to_string(values.size() + literals.size()) + "\n  ret_top\n";
    add_assembled_sources(vm, text);
    values.insert(values.begin(), receiver);
    return call(name, "run", std::move(values));
  }

  // The answer of send as show text, "error <Class>: <message>" for a script error and
  // "runtime <message>" for a failure of the program.
  std::string outcome(const Value& receiver, std::string_view selector, std::vector<Value> values,
                      const std::vector<std::string>& literals = {}) {
    try {
      return show(send(receiver, selector, std::move(values), literals));
    } catch (const ScriptThrow& e) {
      return "error " + describe_value(vm, e.value);
    } catch (const std::runtime_error& e) {
      return std::string("runtime ") + e.what();
    }
  }

  Value str(std::string_view bytes) { return vm.make_string(Bytes(bytes)); }
  Value array(std::vector<Value> items, std::string_view class_name = "Array") {
    return vm.make_array(vm.find_class(class_name), std::move(items));
  }
};

inline Value ints(std::initializer_list<std::int64_t> values, ValueNativesMachine& m, std::string_view class_name = "Array") {
  std::vector<Value> items;
  for (std::int64_t v : values) items.push_back(make_integer(v));
  return m.array(std::move(items), class_name);
}

}  // namespace ksn::test
