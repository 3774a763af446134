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
#include "support/script_machine.hpp"
#include "support/script_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "test_machine.hpp"
#include "vm/natives.hpp"
#include "vm/value_text.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

struct GameScripts {
  std::string_view image{};     // classes of KESTRIN.IMG besides the built-in ones
  std::string_view scenario{};  // classes of SCENARIO.CPK
  std::string_view folder{};    // classes of the program's script folder
};

// A String's own bytes, an Array as [items] between spaces, anything else as leaf_value_text.
inline Bytes text_of_value(const Value& v) {
  if (v.is(ValueKind::String)) return v.as<StrObj>()->text;
  if (!v.is(ValueKind::Array)) return leaf_value_text(v);
  Bytes text = "[";
  for (const Value& item : v.as<ArrObj>()->items) text += (text.size() > 1 ? " " : "") + text_of_value(item);
  return text + "]";
}

class EngineMachine {
 public:
  explicit EngineMachine(const GameScripts& scripts) {
    game_.write("extracted/KESTRIN.IMG", assemble_image(Bytes(builtin_class_sources) + Bytes(scripts.image)));
    if (!scripts.scenario.empty()) game_.write("extracted/SCENARIO.CPK", assemble_scenario_archive(scripts.scenario));
    for (const AsmClass& c : assemble_script(scripts.folder)) game_.write("script/" + c.name + ".scf", write_class_record(c));
    script_dir_.emplace("KSN_SCRIPT_DIR", scripts.folder.empty() ? std::string() : game_.file("script"));
    vm_ = std::make_unique<VM>(game_.text());
    vm_->budget = std::numeric_limits<std::int64_t>::max();
    bind_record(*vm_, log, [](VM&, Thread&, const Value& v) { return text_of_value(v); });
    bind_method(*vm_, "Object", "initialize", 0, MethodSide::instance, 0,
                [](VM&, Thread&, const Value& self, NativeArgs) { return self; });
    bind_method(*vm_, "Class", "new", 0, MethodSide::instance, 0,
                [](VM& v, Thread& t, const Value& self, NativeArgs) {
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
    return send_on_plain_thread(*vm_, receiver, selector, std::move(args));
  }

  std::vector<std::string> log;

 private:
  TempDir game_{"ゲーム"};
  ScopedEnv overlay_{"KSN_OVERLAY", std::nullopt};
  std::optional<ScopedEnv> script_dir_;
  std::unique_ptr<VM> vm_;
};

}  // namespace ksn::test
