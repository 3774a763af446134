/*
 * Turns narrow text into UTF-16 one character at a time, so one string may mix UTF-8 with a code
 * page. The bit tests only propose a sequence; the strict code_page_to_wide call decides, and a
 * refused one is read again from its first byte in the fallback code page.
 */
#include "data/text_convert.hpp"

namespace ksn {

namespace {

// The length of the UTF-8 sequence that byte starts, or 0 when it starts none.
std::size_t sequence_length(unsigned char byte) {
  if (byte < 0x80) return 1;
  if ((byte & 0xE0) == 0xC0) return 2;
  if ((byte & 0xF0) == 0xE0) return 3;
  if ((byte & 0xF8) == 0xF0) return 4;
  return 0;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::wstring to_wide(std::string_view text, unsigned fallback_code_page) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {  // a one-byte sequence is its own code unit
      out.push_back(static_cast<wchar_t>(byte));
      ++at;
      continue;
    }
    const std::size_t length = sequence_length(byte);
    if (length != 0 && length <= text.size() - at) {
      bool whole = true;
      for (std::size_t k = 1; k < length; ++k) whole = whole && is_continuation(static_cast<unsigned char>(text[at + k]));
      if (whole) {
        // Strict mode refuses what the bit tests let through, such as the overlong C0 80, and its
        // empty result leads on to the fallback.
        const std::wstring units = code_page_to_wide(code_page_utf8, text.substr(at, length), true);
        if (!units.empty()) {
          out += units;
          at += length;
          continue;
        }
      }
    }
    // In code page 932 the bytes 83 41 go together, but a final 83 goes alone.
    const std::size_t take = is_lead_byte(fallback_code_page, byte) && at + 1 < text.size() ? 2 : 1;
    const std::wstring units = code_page_to_wide(fallback_code_page, text.substr(at, take), false);
    if (units.empty()) {
      out.push_back(L'?');
    } else {
      out += units;
    }
    at += take;
  }
  return out;
}

std::wstring to_wide(std::string_view text) { return to_wide(text, ansi_code_page()); }

std::string to_utf8(std::wstring_view units) { return wide_to_code_page(code_page_utf8, units); }

}  // namespace ksn
