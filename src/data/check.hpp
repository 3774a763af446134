#pragma once
// The one check that every reader and decoder uses for untrusted input: a failed check throws a
// std::runtime_error carrying a short lower-case message, so every bounds test reads the same.

#include <stdexcept>
#include <string>
#include <string_view>

namespace ksn {

[[noreturn]] inline void fail(std::string_view message) { throw std::runtime_error(std::string(message)); }

inline void check(bool ok, std::string_view message) {
  if (!ok) [[unlikely]] fail(message);
}

}  // namespace ksn
