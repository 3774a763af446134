#pragma once
// The game-folder machine (support/game_machine.hpp) with the test natives the scripts need before
// their real ones exist: record (the value's text in the log), initialize and new.

#include <string>
#include <vector>

#include "support/game_machine.hpp"
#include "support/script_machine.hpp"
#include "vm/natives.hpp"
#include "vm/value_text.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

// A String's own bytes, an Array as [items] between spaces, anything else as leaf_value_text.
inline Bytes text_of_value(const Value& v) {
  if (v.is(ValueKind::String)) return v.as<StrObj>()->text;
  if (!v.is(ValueKind::Array)) return leaf_value_text(v);
  Bytes text = "[";
  for (const Value& item : v.as<ArrObj>()->items) text += (text.size() > 1 ? " " : "") + text_of_value(item);
  return text + "]";
}

class EngineMachine : public GameMachine {
 public:
  explicit EngineMachine(const GameScripts& scripts) : GameMachine(scripts) {
    bind_record(vm(), log, [](VM&, Thread&, const Value& v) { return text_of_value(v); });
    bind_method(vm(), "Object", "initialize", 0, MethodSide::instance, 0,
                [](VM&, Thread&, const Value& self, NativeArgs) { return self; });
    bind_method(vm(), "Class", "new", 0, MethodSide::instance, 0,
                [](VM& v, Thread& t, const Value& self, NativeArgs) {
                  return v.new_instance(self.as<ClassObj>(), {}, &t);
                });
  }

  std::vector<std::string> log;
};

}  // namespace ksn::test
