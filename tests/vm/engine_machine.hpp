#pragma once
// A machine built the way the game's is: a game folder with an assembled KESTRIN.IMG (and, when
// asked, a SCENARIO.CPK) plus a program script folder, loaded by VM::VM, which also binds the core
// natives and applies the start-up switches of the environment. Test natives the scripts need
// before their real ones exist (record, initialize, new) are bound afterwards.

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/script_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "vm/natives.hpp"
#include "vm/value_text.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

// The classes the core binders expect, as the image declares them.
inline constexpr std::string_view builtin_classes = R"(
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

struct GameScripts {
  std::string_view image{};     // classes of KESTRIN.IMG besides the built-in ones
  std::string_view scenario{};  // classes of SCENARIO.CPK
  std::string_view folder{};    // classes of the program's script folder
};

inline Bytes text_of_value(const Value& v) {
  switch (v.kind) {
    case ValueKind::Nil: return "nil";
    case ValueKind::True: return "true";
    case ValueKind::False: return "false";
    case ValueKind::Integer: return std::to_string(v.as_integer());
    case ValueKind::Float: return float_to_text(v.as_float());
    case ValueKind::String: return v.as<StrObj>()->text;
    case ValueKind::Symbol: return "#" + v.as<SymObj>()->name;
    case ValueKind::Class: return "@" + v.as<ClassObj>()->name;
    case ValueKind::Object: return "<" + (v.as<ObjObj>()->cls ? v.as<ObjObj>()->cls->name : Bytes("?")) + ">";
    case ValueKind::Array: {
      Bytes text = "[";
      for (const Value& item : v.as<ArrObj>()->items) text += (text.size() > 1 ? " " : "") + text_of_value(item);
      return text + "]";
    }
  }
  return "?";
}

class EngineMachine {
 public:
  explicit EngineMachine(const GameScripts& scripts) {
    game_.write("extracted/KESTRIN.IMG", assemble_image(Bytes(builtin_classes) + Bytes(scripts.image)));
    if (!scripts.scenario.empty()) game_.write("extracted/SCENARIO.CPK", assemble_scenario_archive(scripts.scenario));
    for (const AsmClass& c : assemble_script(scripts.folder)) game_.write("script/" + c.name + ".scf", write_class_record(c));
    script_dir_.emplace("KSN_SCRIPT_DIR", scripts.folder.empty() ? std::string() : game_.file("script"));
    vm_ = std::make_unique<VM>(game_.text());
    vm_->budget = std::numeric_limits<std::int64_t>::max();
    bind_method(*vm_, "Object", "record", 1, MethodSide::instance, 0,
                [this](VM&, Thread&, const Value&, const std::vector<Value>& a) {
                  log.push_back(text_of_value(a[0]));
                  return Value{};
                });
    bind_method(*vm_, "Object", "initialize", 0, MethodSide::instance, 0,
                [](VM&, Thread&, const Value& self, const std::vector<Value>&) { return self; });
    bind_method(*vm_, "Class", "new", 0, MethodSide::instance, 0,
                [](VM& v, Thread& t, const Value& self, const std::vector<Value>&) {
                  return v.new_instance(self.as<ClassObj>(), {}, &t);
                });
  }

  VM& vm() { return *vm_; }

  // Sends selector to the class of that name on a plain thread of its own (no fiber).
  Value call(std::string_view class_name, std::string_view selector, std::vector<Value> args = {}) {
    ClassObj* cls = vm_->find_class(class_name);
    return call_on(vm_->class_value(cls), selector, std::move(args));
  }
  Value call_on(const Value& receiver, std::string_view selector, std::vector<Value> args = {}) {
    Thread* t = vm_->spawn(receiver, selector, {}, "test");
    vm_->current_thread = t;
    return vm_->send(t, receiver, selector, std::move(args));
  }

  std::vector<std::string> log;

 private:
  TempDir game_{"ゲーム"};
  ScopedEnv overlay_{"KSN_OVERLAY", std::nullopt};
  std::optional<ScopedEnv> script_dir_;
  std::unique_ptr<VM> vm_;
};

}  // namespace ksn::test
