#pragma once
// What the VM tests build their machines from: classes assembled from text entered as sources, and
// the natives their scripts call before the core natives exist.

#include <algorithm>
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
