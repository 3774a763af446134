#pragma once
// Reading the arguments of a primitive. A primitive finds argument k at stack slot base + k, but
// the compiled method that runs it may have been declared with fewer arguments than the primitive
// reads, so every such read is checked against the stack: a slot the stack does not reach reads
// as Nil.

#include <cstdint>
#include <vector>

#include "vm/value_stack.hpp"

namespace ksn {

inline bool has_primitive_arg(const ValueStack& stack, std::int64_t base, std::int64_t k) {
  return base >= 0 && k >= 0 && base + k < static_cast<std::int64_t>(stack.size());
}

inline Value primitive_arg(const ValueStack& stack, std::int64_t base, std::int64_t k) {
  if (!has_primitive_arg(stack, base, k)) return Value{};
  return stack[static_cast<std::size_t>(base + k)];
}

}  // namespace ksn
