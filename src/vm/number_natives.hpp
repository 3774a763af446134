#pragma once
// The random generator behind Number.rnd, apart from its natives so that its seed and its step can
// be checked on their own.

#include <cstdint>
#include <string_view>

namespace ksn {

// The seed named by KSN_SEED: the leading decimal integer of the text (clamped to 64 bits), 0 when
// the text starts with none.
std::int64_t random_seed_from_text(std::string_view text);
inline constexpr std::int64_t default_random_seed = 12345;

// One step: (x * 1103515245 + 12345) AND 0x7FFFFFFF in wrapping 64-bit arithmetic.
constexpr std::int64_t next_random_state(std::int64_t x) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(x) * 1103515245u + 12345u) & 0x7FFFFFFFu);
}

}  // namespace ksn
