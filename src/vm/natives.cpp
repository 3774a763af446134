// The native registries and the order in which the core natives are installed.
//
// install_core_natives runs once, from VM::VM, before any script runs. Its order matters: the
// defaults of the engine classes are assigned after the method natives and before the core
// primitives, so that core primitives replace defaults and every number no binder takes keeps one.
// The natives themselves live in their own modules; each step below names what it binds.

#include "vm/natives.hpp"

#include "vm/core_natives.hpp"

namespace ksn {

const DefaultPrimitiveRow default_primitive_table[23] = {
    {"ActorPicture", 26}, {"BG_Picture", 17},     {"Balloon", 2},     {"ClockIcon", 4},    {"ControlPad", 7},
    {"CutInWindow", 2},   {"EventPicture", 4},    {"ExtraPicture", 15}, {"FontChar", 11},  {"FontChar2", 2},
    {"FontCharEx", 1},    {"LightBall", 2},       {"MemoryCard", 11}, {"Music", 6},        {"NodeMapIcon", 8},
    {"NodeMapNaviBase", 3}, {"R7Q_Script", 5},    {"SnowEffect", 9},  {"Sound", 6},        {"Sprite", 19},
    {"StandExt", 1},      {"StructPicture", 2},   {"Voice", 11},
};

const std::string_view builtin_class_names[21] = {
    "Object", "Class", "Interface", "Symbol", "String", "Array", "ByteArray", "UShortArray", "Number", "Integer", "Float",
    "Boolean", "True", "False", "Nil", "Math", "System", "Thread", "Throwable", "Exception", "Error",
};

void bind_method(VM& vm, std::string_view class_name, std::string_view selector, std::int32_t arity, MethodSide side,
                 std::int32_t flag, MethodNative native) {
  ClassObj* cls = vm.find_class(class_name);
  if (!cls) fail("built-in class " + Bytes(class_name) + " is not in the system image");
  MethodTable& table = side == MethodSide::class_side ? cls->class_methods : cls->instance_methods;
  table[method_key(arity, vm.selector_id(selector))] = MethodEntry{nullptr, std::move(native), flag};
}

void bind_primitive(VM& vm, std::string_view class_name, std::int32_t number, PrimitiveNative native) {
  ClassObj* cls = vm.find_class(class_name);
  if (!cls) return;
  cls->primitives[number] = std::move(native);
}

void override_method(VM& vm, std::string_view class_name, MethodSide side, std::string_view selector,
                     std::int32_t arity, Value answer) {
  ClassObj* cls = vm.find_class(class_name);
  if (!cls) return;
  MethodTable& table = side == MethodSide::class_side ? cls->class_methods : cls->instance_methods;
  const auto it = table.find(method_key(arity, vm.selector_id(selector)));
  if (it == table.end()) return;
  it->second = MethodEntry{nullptr, [answer](VM&, Thread&, const Value&, NativeArgs) { return answer; }, 0};
}

Value default_primitive(VM&, Thread&, ValueStack& stack, std::int64_t base, const Method&) {
  return stack[static_cast<std::size_t>(base)];
}

namespace {

// Every binding has flag 0 except Object.toString (flag 1), which value_to_text recognises as the
// default text.
void bind_method_natives(VM& vm) {
  bind_object_natives(vm);
  bind_string_natives(vm);
  bind_array_natives(vm);
  bind_number_natives(vm);
  bind_boolean_natives(vm);
  bind_math_natives(vm);
  bind_port_natives(vm);
  bind_system_natives(vm);
  bind_thread_natives(vm);
}

// The order of the R7Q_Script primitives inside their binder is 1, 2, 4, 3, 5, 6, 7, 8.
void bind_core_primitives(VM& vm) {
  bind_voice_core_primitive(vm);
  bind_memory_card_primitives(vm);
  bind_r7q_script_primitives(vm);
  bind_touch_panel_primitives(vm);
}

}  // namespace

void install_core_natives(VM& vm) {
  for (std::string_view name : builtin_class_names) vm.find_class(name);
  bind_method_natives(vm);
  apply_startup_overrides(vm);
  for (const DefaultPrimitiveRow& row : default_primitive_table) {
    ClassObj* cls = vm.find_class(row.class_name);
    if (!cls) continue;
    for (std::int32_t n = 0; n < row.count; ++n) cls->primitives[n] = default_primitive;
  }
  bind_control_pad_primitives(vm);
  ClassObj* byte_array = vm.find_class("ByteArray");
  ClassObj* object = vm.find_class("Object");
  ClassObj* arrayed = vm.find_class("ArrayedCollection");
  if (byte_array && object && byte_array->superclass == object && arrayed) {
    byte_array->superclass = arrayed;
    method_tables_changed();
  }
  bind_core_primitives(vm);
}

}  // namespace ksn
