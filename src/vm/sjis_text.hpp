#pragma once
// Characters of Shift-JIS text by index, for the String natives. Scripts walk long texts one index
// at a time; walking or splitting the whole text on every access would make such a loop quadratic,
// so a long String is split once into a table of character starts, kept on the String object for
// the version of its text it was made from. The answers are those of split_sjis.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vm/value.hpp"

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

// A String's table of character starts, made for one version of its text.
struct SjisIndex {
  std::uint64_t version = 0;
  std::size_t size = 0;               // of the text it was made from
  bool single_bytes = false;          // no lead byte: character k is byte k
  std::vector<std::uint32_t> starts;  // otherwise the byte offset of each character
};

// As sjis_char_at and sjis_length on the String's text, in constant time for a long text once its
// table exists. The table lives on the String and belongs to the script thread, so it takes no lock.
std::optional<SjisChar> string_char_at(StrObj& s, std::int64_t index);
std::int64_t string_length(StrObj& s);

}  // namespace ksn
