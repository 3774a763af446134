#pragma once
// A machine for the tests of the engine classes' primitives and the program's own classes: every
// built-in class the core binders need, the test's classes from assembler text, and stand-ins for
// the natives the scripts call that other binders provide (record, sleep, make).

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/script_machine.hpp"
#include "vm/natives.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

// record: x writes the value's description ("nil" for Nil) to the log.
struct PortMachine : ScriptMachine {
  explicit PortMachine(std::string_view text, std::string save_dir = {})
      : ScriptMachine(
            {.classes = {text}, .record = true, .sleep = true, .make = true, .save_dir = std::move(save_dir)}) {}

  Value byte_array(std::vector<int> bytes) {
    std::vector<Value> items;
    for (const int b : bytes) items.push_back(make_integer(b));
    return vm.make_array(vm.find_class("ByteArray"), std::move(items));
  }
};

inline std::vector<int> bytes_of(const Value& array) {
  std::vector<int> out;
  for (const Value& v : array.as<ArrObj>()->items) out.push_back(v.is(ValueKind::Integer) ? static_cast<int>(v.as_integer()) : -1000);
  return out;
}

inline Bytes text_of(const Value& v) { return v.is(ValueKind::String) ? v.as<StrObj>()->text : "(not a String)"; }

}  // namespace ksn::test
