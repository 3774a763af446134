#pragma once
// What the value natives share: reading a number argument without trusting its kind, the checked
// receivers, and the largest sizes a script may ask for.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "vm/vm.hpp"

namespace ksn {

// Sizes that a count or index from a script may make a String (in bytes) or an array (in elements)
// grow to. A script value above them raises a script error instead of asking for gigabytes.
inline constexpr std::int64_t script_string_limit = std::int64_t{1} << 24;
inline constexpr std::int64_t script_array_limit = std::int64_t{1} << 22;

inline bool is_number(const Value& v) { return v.kind == ValueKind::Integer || v.kind == ValueKind::Float; }

// A double truncated toward zero; a NaN or a value outside the 64-bit range gives the most negative
// integer (the conversion itself would be undefined there).
inline std::int64_t float_to_integer(double x) {
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// The integer value of a number argument: an Integer itself, a Float truncated; nothing for any
// other kind, whose payload means nothing.
inline std::optional<std::int64_t> integer_value(const Value& v) {
  if (v.kind == ValueKind::Integer) return v.payload.integer;
  if (v.kind == ValueKind::Float) return float_to_integer(v.payload.real);
  return std::nullopt;
}

// The byte a conversion reads from an array element: the low byte of its integer value, 0 for an
// element that is not a number.
inline std::uint8_t element_byte(const Value& v) {
  return static_cast<std::uint8_t>(integer_value(v).value_or(0) & 0xFF);
}

// A script class may inherit these natives while its instances are plain objects, so every native
// checks that its receiver has the representation it reads.
inline StrObj& string_receiver(VM& vm, const Value& receiver) {
  if (receiver.kind != ValueKind::String) vm.raise_error("String: receiver is not a String");
  return *receiver.as<StrObj>();
}

inline ArrObj& array_receiver(VM& vm, const Value& receiver, std::string_view class_name) {
  if (receiver.kind != ValueKind::Array) vm.raise_error(Bytes(class_name) + ": receiver is not an array");
  return *receiver.as<ArrObj>();
}

// A built-in class the natives make values of; install_core_natives has already required it.
inline ClassObj* builtin_class(VM& vm, std::string_view name) {
  ClassObj* cls = vm.find_class(name);
  check(cls != nullptr, "built-in class " + Bytes(name) + " is not in the system image");
  return cls;
}

}  // namespace ksn
