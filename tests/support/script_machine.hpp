#pragma once
// The steps every test or benchmark takes to build a script machine from assembler text: classes
// entered as sources through a written record, the built-in classes the core binders need, the core
// natives, an unbounded budget, and a send on a plain thread without a fiber. Header-only, so that
// the benchmarks (which link only the script machine and the assembler) can use it too.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "vm/natives.hpp"
#include "vm/sources.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

// Enters every class of the assembler text into the machine's sources, through a written record.
inline void add_assembled_sources(VM& vm, std::string_view text) {
  for (const AsmClass& c : assemble_script(text)) {
    auto source = std::make_shared<ClassSource>();
    std::uint64_t position = 0;
    const Bytes record = write_class_record(c);
    parse_class_record(record, position, *source);
    vm.sources[source->name] = source;
  }
}

// The built-in classes, each a bare class, that install_core_natives binds natives to: it stops a
// machine's construction when one is missing. Entered before a test's own classes, they let a test
// name only the classes it cares about, its own definitions replacing these.
inline constexpr std::string_view builtin_class_sources = R"(
class Object
class Class : Object
class Interface : Object
class Symbol : Object
class String : Object
class Array : Object
class ByteArray : Object
class UShortArray : Object
class Number : Object
class Integer : Number
class Float : Number
class Boolean : Object
class True : Boolean
class False : Boolean
class Nil : Object
class Math : Object
class System : Object
class Thread : Object
class Throwable : Object
class Exception : Throwable
class Error : Exception
)";

// Enters the texts in order (a later definition of a class replaces an earlier one), binds the core
// natives and lifts the instruction budget, so that a script runs until it returns.
inline void load_script_machine(VM& vm, std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    if (!text.empty()) add_assembled_sources(vm, text);
  }
  install_core_natives(vm);
  vm.budget = std::numeric_limits<std::int64_t>::max();
}

// Sends selector to the receiver on a new thread of that name without a fiber, made the current
// thread, as a script's call would run.
inline Value send_on_plain_thread(VM& vm, const Value& receiver, std::string_view selector,
                                  std::vector<Value> args = {}, std::string_view thread_name = "test") {
  Thread* t = vm.spawn(receiver, selector, {}, thread_name);
  vm.current_thread = t;
  return vm.send(t, receiver, selector, std::move(args));
}

// The same, to the class of that name.
inline Value call_class_method(VM& vm, std::string_view class_name, std::string_view selector,
                               std::vector<Value> args = {}) {
  return send_on_plain_thread(vm, vm.class_value(vm.find_class(class_name)), selector, std::move(args));
}

}  // namespace ksn::test
