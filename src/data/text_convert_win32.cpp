/*
 * Leaves the conversions to Windows, calling each function once to learn the length and again to
 * fill a string of that size. Empty input, oversized input and failure all give an empty result.
 */
#include "data/text_convert.hpp"

#include <windows.h>

#include <climits>

namespace ksn {

unsigned ansi_code_page() { return GetACP(); }

bool is_lead_byte(unsigned code_page, unsigned char byte) { return IsDBCSLeadByteEx(code_page, byte) != 0; }

std::wstring code_page_to_wide(unsigned code_page, std::string_view bytes, bool strict) {
  // Windows takes lengths as int, so a longer text could not be passed whole.
  if (bytes.empty() || bytes.size() > INT_MAX) return {};
  // With this flag the call fails on invalid input, which becomes the empty result to_wide tests
  // for.
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int size = static_cast<int>(bytes.size());
  const int count = MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
  if (count <= 0) return {};
  std::wstring units(static_cast<std::size_t>(count), L'\0');
  if (MultiByteToWideChar(code_page, flags, bytes.data(), size, units.data(), count) != count) return {};
  return units;
}

std::string wide_to_code_page(unsigned code_page, std::wstring_view units) {
  if (units.empty() || units.size() > INT_MAX) return {};
  const int size = static_cast<int>(units.size());
  // For UTF-8 the last two arguments must be null, or the call fails.
  const int count = WideCharToMultiByte(code_page, 0, units.data(), size, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string bytes(static_cast<std::size_t>(count), '\0');
  if (WideCharToMultiByte(code_page, 0, units.data(), size, bytes.data(), count, nullptr, nullptr) != count) return {};
  return bytes;
}

}  // namespace ksn
