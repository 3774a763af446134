#pragma once
// The steps every test or benchmark takes to build a script machine from assembler text: classes
// entered as sources through a written record, the built-in classes the core binders need, the core
// natives, an unbounded budget, and a send on a plain thread without a fiber; the stand-in natives
// that test scripts call (record, sleep, tick, spawn, kill, make); and ScriptMachine, the one
// configurable machine that the script tests build on. Header-only, so that the benchmarks (which
// link only the script machine and the assembler) can use it too.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "vm/natives.hpp"
#include "vm/sources.hpp"
#include "vm/value_text.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

// Enters the class of a class record, as the script assembler writes them, into the machine's
// sources, replacing one of the same name.
inline void add_class_record(VM& vm, const Bytes& record) {
  auto source = std::make_shared<ClassSource>();
  std::uint64_t position = 0;
  parse_class_record(record, position, *source);
  vm.sources[source->name] = source;
}

// Enters every class of the assembler text into the machine's sources, through a written record.
inline void add_assembled_sources(VM& vm, std::string_view text) {
  for (const AsmClass& c : assemble_script(text)) add_class_record(vm, write_class_record(c));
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

// Entered after builtin_class_sources by the interpreter's and the value text's tests, whose scripts
// were written against a flat hierarchy: Integer, Float and Error straight under Object.
inline constexpr std::string_view flat_base_classes = R"(
class Object
class Nil : Object
class Integer : Object
class Float : Object
class Class : Object
class Array : Object
class Error : Object
class Thread : Object
)";

// The lines of a text, without their line ends.
inline std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The name a "class" line defines; empty for any other line.
inline std::string_view class_line_name(std::string_view line) {
  if (!line.starts_with("class ")) return {};
  line.remove_prefix(6);
  return line.substr(0, line.find_first_of(" \t\r:"));
}

// The text followed by every built-in class it does not define itself, for a script image, which
// holds one record per name.
inline std::string with_builtin_classes(std::string_view text) {
  std::vector<std::string_view> own;
  for (std::string_view line : text_lines(text)) own.push_back(class_line_name(line));
  std::string out(text);
  out += "\n";
  for (std::string_view line : text_lines(builtin_class_sources)) {
    const std::string_view name = class_line_name(line);
    if (name.empty() || std::find(own.begin(), own.end(), name) != own.end()) continue;
    out += line;
    out += "\n";
  }
  return out;
}

// How the tests' value texts show a value that is neither a String nor an Array: nil, true, false,
// 42, 1.5, #symbol, @Class, and <Class> for an object. Each text format adds its own Strings and
// Arrays.
inline std::string leaf_value_text(const Value& v) {
  switch (v.kind) {
    case ValueKind::Nil: return "nil";
    case ValueKind::True: return "true";
    case ValueKind::False: return "false";
    case ValueKind::Integer: return std::to_string(v.as_integer());
    case ValueKind::Float: return float_to_text(v.as_float());
    case ValueKind::Symbol: return "#" + v.as<SymObj>()->name;
    case ValueKind::Class: return "@" + v.as<ClassObj>()->name;
    case ValueKind::Object: return "<" + (v.as<ObjObj>()->cls ? v.as<ObjObj>()->cls->name : std::string("?")) + ">";
    case ValueKind::String:
    case ValueKind::Array: break;
  }
  return "?";
}

// The stand-in natives that test scripts call: record (a line in the log), sleep, tick, spawn a
// named thread, and kill one by name.

// The line record writes for a value.
using RecordLine = std::function<std::string(VM&, Thread&, const Value&)>;

// The value's description, "nil" for Nil.
inline std::string description_or_nil(VM& vm, Thread&, const Value& v) {
  return v.is(ValueKind::Nil) ? "nil" : describe_value(vm, v);
}

inline void bind_record(VM& vm, std::vector<std::string>& log, RecordLine line = description_or_nil) {
  bind_method(vm, "Object", "record", 1, MethodSide::instance, 0,
              [&log, line = std::move(line)](VM& v, Thread& t, const Value&, NativeArgs a) {
                log.push_back(line(v, t, a[0]));
                return Value{};
              });
}

inline void bind_sleep(VM& vm) {
  bind_method(vm, "Object", "sleep", 1, MethodSide::instance, 0,
              [](VM&, Thread& t, const Value&, NativeArgs a) {
                t.sleep(a[0].as_integer());
                return Value{};
              });
}

// tick  -> the machine's tick, for scripts that check how long they slept.
inline void bind_tick(VM& vm) {
  bind_method(vm, "Object", "tick", 0, MethodSide::instance, 0,
              [](VM& v, Thread&, const Value&, NativeArgs) { return make_integer(v.tick); });
}

// spawn: #selector name  -> a new thread on a fiber sending selector to the receiver;
// kill: name  -> ends the named thread.
inline void bind_spawn_and_kill(VM& vm) {
  bind_method(vm, "Object", "spawn", 2, MethodSide::instance, 0,
              [](VM& v, Thread&, const Value& self, NativeArgs a) {
                v.spawn(self, a[0].as<SymObj>()->name, {}, a[1].as<StrObj>()->text)->start_fiber();
                return Value{};
              });
  bind_method(vm, "Object", "kill", 1, MethodSide::instance, 0,
              [](VM& v, Thread&, const Value&, NativeArgs a) {
                for (auto& t : v.threads) {
                  if (t->name == a[0].as<StrObj>()->text) t->finished = true;
                }
                return Value{};
              });
}

// The value with the thread that recorded it and the tick: "main@3:42".
inline std::string thread_tick_description(VM& vm, Thread& t, const Value& v) {
  return t.name + "@" + std::to_string(vm.tick) + ":" + describe_value(vm, v);
}

// What a ScriptMachine is built from. The classes are entered in order after the built-in ones (a
// later definition of a class replaces an earlier one), then the class records (the build's own
// script classes, say); the stand-in natives are bound after the core natives, on Object.
struct MachineSetup {
  std::vector<std::string_view> classes{};
  std::vector<Bytes> records{};
  bool record = false;  // record: x  -> record_line of x appended to the log
  RecordLine record_line = description_or_nil;
  bool sleep = false;           // sleep: ticks
  bool tick = false;            // tick  -> the machine's tick
  bool spawn_and_kill = false;  // spawn: #selector name, kill: name
  bool make = false;            // make: aClass  -> a new instance without initialize
  std::string save_dir{};       // the machine's save folder, set before anything is bound
};

// A script machine from assembler text with the core natives and the setup's stand-ins, an
// unbounded budget, and sends on plain threads without fibers.
class ScriptMachine {
 public:
  explicit ScriptMachine(const MachineSetup& setup) {
    vm.save_dir = setup.save_dir;
    add_assembled_sources(vm, builtin_class_sources);
    for (std::string_view text : setup.classes) {
      if (!text.empty()) add_assembled_sources(vm, text);
    }
    for (const Bytes& record : setup.records) add_class_record(vm, record);
    install_core_natives(vm);
    vm.budget = std::numeric_limits<std::int64_t>::max();
    if (setup.record) bind_record(vm, log, setup.record_line);
    if (setup.sleep) bind_sleep(vm);
    if (setup.tick) bind_tick(vm);
    if (setup.spawn_and_kill) bind_spawn_and_kill(vm);
    if (setup.make) {
      bind_method(
          vm, "Object", "make", 1, MethodSide::instance, 0,
          [](VM& v, Thread&, const Value&, NativeArgs a) { return v.make_object(a[0].as<ClassObj>()); });
    }
  }
  ScriptMachine(const ScriptMachine&) = delete;
  ScriptMachine& operator=(const ScriptMachine&) = delete;

  // Sends selector to the receiver on a new plain thread, as a script's call would run.
  Value send(const Value& receiver, std::string_view selector, std::vector<Value> args = {}) {
    return send_on_plain_thread(vm, receiver, selector, std::move(args));
  }
  // The same, to the class of that name.
  Value call(std::string_view class_name, std::string_view selector, std::vector<Value> args = {}) {
    return call_class_method(vm, class_name, selector, std::move(args));
  }
  Value cls(std::string_view name) { return vm.class_value(vm.find_class(name)); }
  // A new object of the class, every field Nil, initialize not sent.
  Value instance(std::string_view class_name) { return vm.make_object(vm.find_class(class_name)); }

  VM vm;
  std::vector<std::string> log;  // what record wrote, in order
};

}  // namespace ksn::test
