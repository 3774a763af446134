#pragma once
// A machine for the tests of the engine classes' primitives and the program's own classes: every
// built-in class the core binders need, the test's classes from assembler text, and stand-ins for
// the natives the scripts call that other binders provide (record, sleep, make).

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "test_machine.hpp"
#include "vm/natives.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

struct PortMachine {
  VM vm;
  std::vector<std::string> log;

  explicit PortMachine(std::string_view text, std::string save_dir = {}) {
    vm.save_dir = std::move(save_dir);
    load_script_machine(vm, {builtin_class_sources, text});
    // record: x  -> the value's description in the log, "nil" for Nil
    bind_record(vm, log);
    bind_sleep(vm);
    // make: aClass  -> a new instance without initialize
    bind_method(vm, "Object", "make", 1, MethodSide::instance, 0,
                [](VM& v, Thread&, const Value&, NativeArgs a) {
                  return v.make_object(a[0].as<ClassObj>());
                });
  }

  // Sends selector to the receiver on a plain thread without fibers, as a script's call would.
  Value send(const Value& receiver, std::string_view selector, std::vector<Value> args = {}) {
    return send_on_plain_thread(vm, receiver, selector, std::move(args));
  }
  Value call(std::string_view class_name, std::string_view selector, std::vector<Value> args = {}) {
    return send(vm.class_value(vm.find_class(class_name)), selector, std::move(args));
  }
  Value instance(std::string_view class_name) { return vm.make_object(vm.find_class(class_name)); }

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
