/*
 * Generates repeatable bytes from a seed with 32-bit unsigned arithmetic, whose wrap-around is
 * well defined and therefore the same everywhere.
 */
#include "support/sample_data.hpp"

#include <string_view>

namespace ksn::test {

Bytes sample_text(std::size_t size, std::uint32_t seed) {
  static constexpr std::string_view words[] = {
      "the",   "kestrin", "flew",  "over",   "a",      "quiet",  "river",  "and",     "saw",   "lanterns",
      "in",    "old",     "town",  "where",  "nobody", "spoke",  "of",     "morning", "tea",   "bridge",
      "wind",  "stone",   "north", "letter", "sealed", "window", "bell",   "rang",    "twice", "again"};
  static constexpr std::string_view marks[] = {" ", " ", " ", " ", " ", ", ", ". ", ".\n", "!\n", "? "};
  Bytes out;
  out.reserve(size + 16);
  std::uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&state] {
    // The result comes from the upper half, as the low bits of such a generator repeat after short
    // periods.
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  while (out.size() < size) {
    out += words[next() % std::size(words)];
    out += marks[next() % std::size(marks)];
  }
  // The last word or mark may overshoot the size, so the text can end in mid-word.
  out.resize(size);
  return out;
}

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
  Bytes out(size, '\0');
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    // Seed 0 gives 0x3C as its first byte.
    b = static_cast<char>(seed >> 24);
  }
  return out;
}

}  // namespace ksn::test
