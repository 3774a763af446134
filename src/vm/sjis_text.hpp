#pragma once
// Characters of Shift-JIS text by index, for the String natives. Scripts walk long texts one index
// at a time; splitting the whole text on every access would make such a loop quadratic in
// allocations, so long texts are split once into a table of character starts and the table is
// kept while the text stays the same. The answers are those of split_sjis.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ksn {

constexpr bool is_sjis_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

struct SjisChar {
  std::size_t offset = 0;  // of its first byte
  std::size_t size = 0;    // 1 or 2 bytes
  int code = 0;
};

// The character at offset, which must be a character start inside text.
inline SjisChar sjis_char_at_offset(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  if (is_sjis_lead(lead) && offset + 1 < text.size())
    return {offset, 2, lead * 256 + static_cast<unsigned char>(text[offset + 1])};
  return {offset, 1, lead};
}

// Calls f with every character in order.
template <typename F>
void for_each_sjis_char(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    const SjisChar c = sjis_char_at_offset(text, i);
    f(c);
    i += c.size;
  }
}

// The character at a character index; nothing when the index is outside 0 to count - 1.
std::optional<SjisChar> sjis_char_at(std::string_view text, std::int64_t index);
// The number of characters.
std::int64_t sjis_length(std::string_view text);

}  // namespace ksn
