// The start-up switches that change how the game's own scripts behave without touching their
// code: KSN_SKIP_PROLOGUE makes the game treat its prologue event chain as skipped, KSN_SCENE runs
// one event directly (see scene_runner.cpp). Both replace entries of the game's classes with
// natives that call the game's compiled methods when they decide to. Missing classes or entries
// make a switch do nothing.
//
// When both switches are set, the scene wrappers wrap the prologue wrappers; running "the replaced
// entry" then runs the earlier wrapper.

#include <functional>
#include <string_view>

#include "data/process.hpp"
#include "vm/core_natives.hpp"
#include "vm/natives.hpp"
#include "vm/scene_runner.hpp"

namespace ksn {

namespace {

constexpr std::string_view prologue_event = "n0dea_ev01A";

using Wrapper = std::function<Value(VM&, Thread&, const MethodEntry& replaced, const Value& receiver,
                                    NativeArgs args)>;

// The class's own entry (inherited ones do not count), or null.
MethodEntry* own_entry(VM& vm, ClassObj* cls, MethodSide side, std::string_view selector, std::int32_t arity) {
  MethodTable& table = side == MethodSide::class_side ? cls->class_methods : cls->instance_methods;
  const auto it = table.find(method_key(arity, vm.selector_id(selector)));
  return it == table.end() ? nullptr : &it->second;
}

void wrap(MethodEntry& entry, Wrapper wrapper) {
  const MethodEntry replaced = entry;
  entry = MethodEntry{nullptr,
                      [replaced, wrapper = std::move(wrapper)](VM& vm, Thread& t, const Value& receiver,
                                                               NativeArgs args) {
                        return wrapper(vm, t, replaced, receiver, args);
                      },
                      0};
}

bool is_prologue_request(NativeArgs args) {
  return !args.empty() && args[0].kind == ValueKind::String && args[0].as<StrObj>()->text == prologue_event;
}

// Sets a flag for the time of a call and puts back what it was, however the call ends.
class FlagScope {
 public:
  explicit FlagScope(std::atomic<bool>& flag) : flag_(flag), old_(flag.exchange(true)) {}
  ~FlagScope() { flag_ = old_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  std::atomic<bool>& flag_;
  bool old_;
};

void skip_prologue(VM& vm) {
  ClassObj* script = vm.find_class("R7Q_Script");
  ClassObj* param = vm.find_class("GameParam");
  if (!script || !param) return;
  MethodEntry* chain = own_entry(vm, script, MethodSide::instance, "execEventChain", 1);
  MethodEntry* is_skip = own_entry(vm, param, MethodSide::class_side, "isSkip", 0);
  if (!chain || !is_skip) return;
  wrap(*chain, [](VM& v, Thread& t, const MethodEntry& replaced, const Value& receiver, NativeArgs args) {
    if (!is_prologue_request(args)) return run_replaced(v, t, replaced, receiver, args);
    FlagScope running(prologue_running);
    return run_replaced(v, t, replaced, receiver, args);
  });
  wrap(*is_skip, [](VM& v, Thread& t, const MethodEntry& replaced, const Value& receiver, NativeArgs args) {
    if (prologue_running) return make_bool(true);
    return run_replaced(v, t, replaced, receiver, args);
  });
}

void start_scene(VM& vm, const Bytes& name) {
  vm.scene_name = name;
  if (!env_value("KSN_SCENE_BOOT")) {
    override_method(vm, "TitleLogo", MethodSide::instance, "scriptMain", 1, Value{});
    override_method(vm, "MainMenu", MethodSide::instance, "scriptMain", 0, make_bool(true));
    override_method(vm, "NodeMapMain", MethodSide::instance, "selectProlog", 0, vm.make_string(Bytes(prologue_event)));
  }

  ClassObj* script = vm.find_class("R7Q_Script");
  ClassObj* param = vm.find_class("GameParam");
  if (!script || !param) return;
  MethodEntry* event = own_entry(vm, script, MethodSide::instance, "execEvent", 1);
  MethodEntry* is_skip = own_entry(vm, param, MethodSide::class_side, "isSkip", 0);
  if (!event || !is_skip) return;

  const bool fan = env_value("KSN_SCENE_STATE") == "fan";
  wrap(*event, [fan](VM& v, Thread& t, const MethodEntry& replaced, const Value& receiver, NativeArgs args) {
    return run_scene(v, t, replaced, fan, receiver, args);
  });

  MethodEntry* chain = own_entry(vm, script, MethodSide::instance, "execEventChain", 1);
  if (env_value("KSN_SCENE_CHAIN") && chain) {
    vm.scene_chain = true;
    // The chain that holds the scene is the scene: when it returns or fails, the scene is over.
    wrap(*chain, [](VM& v, Thread& t, const MethodEntry& replaced, const Value& receiver, NativeArgs args) {
      Value result;
      try {
        result = run_replaced(v, t, replaced, receiver, args);
      } catch (...) {
        if (v.scene_started) scene_running = false;
        throw;
      }
      if (v.scene_started) {
        scene_running = false;
        v.budget = 0;
      }
      return result;
    });
  }

  // Read once per process, the first time a scene is set up.
  static const bool no_skip = env_value("KSN_SCENE_NOSKIP").has_value();
  wrap(*is_skip, [](VM& v, Thread& t, const MethodEntry& replaced, const Value& receiver, NativeArgs args) {
    if (scene_running && !no_skip) return make_bool(true);
    return run_replaced(v, t, replaced, receiver, args);
  });
}

}  // namespace

void apply_startup_overrides(VM& vm) {
  if (env_value("KSN_SKIP_PROLOGUE")) skip_prologue(vm);
  if (const auto scene = env_value("KSN_SCENE")) start_scene(vm, *scene);
}

}  // namespace ksn
