#pragma once
// The native registries: binding method natives and primitives into the classes' tables, the
// constant-answer override, the default primitive of the engine classes, and install_core_natives,
// which VM::VM runs right after loading the class sources.

#include <cstdint>
#include <string_view>

#include "vm/vm.hpp"

namespace ksn {

enum class MethodSide : std::int32_t { instance = 0, class_side = 1 };

// The entry of that selector and arity in the class's own table of that side becomes the native
// (any compiled method there is dropped). Throws "built-in class <name> is not in the system image"
// when the class does not exist.
void bind_method(VM& vm, std::string_view class_name, std::string_view selector, std::int32_t arity, MethodSide side,
                 std::int32_t flag, MethodNative native);
// Stores the native under the number, replacing an earlier one; a missing class is skipped.
void bind_primitive(VM& vm, std::string_view class_name, std::int32_t number, PrimitiveNative native);
// Replaces the class's own entry (not an inherited one) by a native answering a copy of answer;
// nothing happens when the class or the entry is missing.
void override_method(VM& vm, std::string_view class_name, MethodSide side, std::string_view selector,
                     std::int32_t arity, Value answer);

// Answers the receiver: what every engine class's primitives do until their real natives exist.
Value default_primitive(VM& vm, Thread& thread, ValueStack& stack, std::int64_t base, const Method& caller);

struct DefaultPrimitiveRow {
  std::string_view class_name;
  std::int32_t count;  // numbers 0 to count - 1 get the default
};
extern const DefaultPrimitiveRow default_primitive_table[23];

// The classes built before anything is bound, in this order.
extern const std::string_view builtin_class_names[21];

void install_core_natives(VM& vm);

}  // namespace ksn
