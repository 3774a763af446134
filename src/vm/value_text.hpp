#pragma once
// The one way script values become text: printing, concatenation, String.new and toString all
// go through value_to_text, so a value reads the same wherever the game shows it.

#include <cstddef>

#include "data/bytes.hpp"
#include "vm/value.hpp"

namespace ksn {

// Arrays nested deeper than this, or met again inside themselves, are written "[...]".
inline constexpr std::size_t value_text_depth_limit = 64;
// Distinct arrays that share an element double the text at every level, so the text of one value
// stops at this many bytes (the longest String a script may make) and ends in "...".
inline constexpr std::size_t value_text_limit = std::size_t{1} << 24;

// The text of a value, cut at value_text_limit. An object's own toString runs on the calling
// thread; a script error it throws travels on to the caller.
Bytes value_to_text(VM& vm, Thread& thread, const Value& value);

// What a toString without one of its own for objects answers: an object's class name (empty for
// an object without a class), and value_to_text for any other value. Bound with flag 1, so that
// value_to_text writes such an object as "<Class>" instead of asking it.
Bytes default_to_string_text(VM& vm, Thread& thread, const Value& value);

// The shortest "%.*g" text that reads back as the same double, with ".0" added when it would
// otherwise look like an integer.
Bytes float_to_text(double value);

}  // namespace ksn
