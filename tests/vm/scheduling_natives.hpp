#pragma once
// The natives that the scheduler tests' scripts call before the core natives exist: record a value
// with its thread and tick, sleep, spawn a named thread, and kill one by name.

#include <string>
#include <vector>

#include "vm/natives.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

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
