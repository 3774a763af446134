// What every graphics native shares: reading arguments and receiver fields with one bounds rule,
// finding the receiver's screen object, and the function object that the tables hold.

#include <stdexcept>

#include "graphics/graphics.hpp"
#include "graphics/natives/graphics_natives.hpp"

namespace ksn {

namespace {

// The text of a failed index on the runtime the game was built for; thrown here so that every
// build of the program reports the same words.
[[noreturn]] void bad_subscript() { throw std::out_of_range("invalid vector subscript"); }

}  // namespace

const Value& NativeCall::arg(std::int64_t k) const {
  if (k < 0 || base < 0 || base + k >= static_cast<std::int64_t>(stack.size())) bad_subscript();
  return stack[static_cast<std::size_t>(base + k)];
}

Value& NativeCall::field(std::int64_t k) const {
  const Value& self = receiver();
  if (self.kind != ValueKind::Object || k < 0) bad_subscript();
  std::vector<Value>& ivars = self.as<ObjObj>()->ivars;
  if (k >= static_cast<std::int64_t>(ivars.size())) bad_subscript();
  return ivars[static_cast<std::size_t>(k)];
}

ScreenObject* NativeCall::object() const {
  const Value& uid = field(0);
  return uid.kind == ValueKind::Integer ? graphics.find_object(uid.as_integer()) : nullptr;
}

Value GraphicsNative::operator()(VM& vm, Thread&, ValueStack& stack, std::int64_t base, const Method&) const {
  if (base < 0 || base >= static_cast<std::int64_t>(stack.size())) bad_subscript();
  return body(NativeCall{vm, *graphics, *cells, stack, base, binding});
}

std::int64_t integer_or(const Value& v, std::int64_t fallback) {
  return v.kind == ValueKind::Integer ? v.as_integer() : fallback;
}

double real_of(const Value& v) {
  if (v.kind == ValueKind::Integer) return static_cast<double>(v.as_integer());
  if (v.kind == ValueKind::Float) return v.as_float();
  return 0.0;
}

bool flag_of(const Value& v) {
  if (v.kind == ValueKind::Nil || v.kind == ValueKind::False) return false;
  return !(v.kind == ValueKind::Integer && v.as_integer() == 0);
}

int easing_of(const Value& v) {
  const std::int64_t easing = integer_or(v, -1);
  return easing == 1 || easing == 2 ? static_cast<int>(easing) : 0;
}

}  // namespace ksn
