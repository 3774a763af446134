#pragma once
// What the VM tests build their machines from: classes assembled from text entered as sources, and
// the natives their scripts call before the core natives exist.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/script_machine.hpp"
#include "vm/natives.hpp"
#include "vm/value_text.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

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

// The natives that scripts of the scheduling tests call: record (a line in the log), sleep, tick,
// spawn a named thread, and kill one by name.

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

// record (the value with its thread and tick), sleep, spawn and kill.
inline void bind_scheduling_natives(VM& vm, std::vector<std::string>& log) {
  bind_record(vm, log, [](VM& v, Thread& t, const Value& x) {
    return t.name + "@" + std::to_string(v.tick) + ":" + describe_value(v, x);
  });
  bind_sleep(vm);
  bind_spawn_and_kill(vm);
}

}  // namespace ksn::test
