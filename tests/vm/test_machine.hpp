#pragma once
// What the VM tests build their machines from: classes assembled from text entered as sources, and
// the natives their scripts call before the core natives exist.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "vm/natives.hpp"
#include "vm/sources.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

// The built-in classes as empty script classes: install_core_natives binds into them and fails
// when one that takes method natives is missing. A test's own class of the same name, entered
// later, replaces the empty one.
inline constexpr std::string_view core_classes = R"(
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

// record (the value with its thread and tick), sleep, spawn a named thread, and kill one by name.

inline void bind_scheduling_natives(VM& vm, std::vector<std::string>& log) {
  bind_method(vm, "Object", "record", 1, MethodSide::instance, 0,
              [&log](VM& v, Thread& t, const Value&, const std::vector<Value>& a) {
                log.push_back(t.name + "@" + std::to_string(v.tick) + ":" + describe_value(v, a[0]));
                return Value{};
              });
  bind_method(vm, "Object", "sleep", 1, MethodSide::instance, 0,
              [](VM&, Thread& t, const Value&, const std::vector<Value>& a) {
                t.sleep(a[0].as_integer());
                return Value{};
              });
  bind_method(vm, "Object", "spawn", 2, MethodSide::instance, 0,
              [](VM& v, Thread&, const Value& self, const std::vector<Value>& a) {
                v.spawn(self, a[0].as<SymObj>()->name, {}, a[1].as<StrObj>()->text)->start_fiber();
                return Value{};
              });
  bind_method(vm, "Object", "kill", 1, MethodSide::instance, 0,
              [](VM& v, Thread&, const Value&, const std::vector<Value>& a) {
                for (auto& t : v.threads) {
                  if (t->name == a[0].as<StrObj>()->text) t->finished = true;
                }
                return Value{};
              });
}

}  // namespace ksn::test
