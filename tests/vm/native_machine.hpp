#pragma once
// A machine for tests of the core natives: the built-in classes, the test's own assembled classes,
// the core natives as install_core_natives binds them, and ways to run a script method and read
// what it answered or printed.

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/script_machine.hpp"
#include "vm/value_text.hpp"

namespace ksn::test {

struct CoreNativesMachine : ScriptMachine {
  explicit CoreNativesMachine(std::string_view text) : ScriptMachine({.classes = {text}, .tick = true}) {}

  using ScriptMachine::call;
  // Runs the class method Test.<selector> on the machine's one thread, without a fiber.
  Value call(std::string_view selector) {
    Thread* t = thread();
    return vm.send(t, vm.class_value(vm.find_class("Test")), selector, {});
  }

  // What a call answered as the scripts would print it, or "error: " and the description of the
  // script error it raised.
  Bytes answer_text(std::string_view selector) {
    try {
      const Value answer = call(selector);
      return value_to_text(vm, *thread(), answer);
    } catch (const ScriptThrow& thrown) {
      return "error: " + describe_value(vm, thrown.value);
    }
  }

  Thread* thread() {
    if (!test_thread_) test_thread_ = vm.spawn(Value{}, "none", {}, "test");
    vm.current_thread = test_thread_;
    return test_thread_;
  }

  std::vector<Bytes> printed() const { return {vm.print_log.begin(), vm.print_log.end()}; }

 private:
  Thread* test_thread_ = nullptr;
};

// Class method bodies named case0, case1, ... in a class Test, one per row, for tables of cases.
template <typename Row>
std::string test_class_of_cases(const Row* rows, std::size_t count) {
  std::string text = "class Test : Object\n";
  for (std::size_t i = 0; i < count; ++i) {
    text += "classmethod case" + std::to_string(i) + "\n" + rows[i].body + "\n";
  }
  return text;
}

}  // namespace ksn::test
