#pragma once
// Conversions between the program's narrow text and the UTF-16 text of Windows calls, and between
// UTF-16 and the code pages the program meets: the ANSI code page of paths and environment values,
// and Shift-JIS (code page 932) of the game's own text.
//
// Narrow text is UTF-8 inside the program, but paths and values from older settings files may come
// in the ANSI code page. to_wide therefore reads every character on its own: as UTF-8 where the
// bytes form a valid sequence, otherwise as a character of the ANSI code page. No byte is lost; a
// byte that neither reading accepts becomes "?".
//
// std::wstring holds UTF-16 code units, one per wchar_t, on every platform (wchar_t is 32 bits
// outside Windows, where only the tests use these functions).

#include <string>
#include <string_view>

namespace ksn {

inline constexpr unsigned code_page_shift_jis = 932;
inline constexpr unsigned code_page_latin = 1252;
inline constexpr unsigned code_page_utf8 = 65001;

// The ANSI code page of the process (GetACP on Windows; UTF-8 elsewhere, where narrow paths are
// UTF-8).
unsigned ansi_code_page();

// Whether byte starts a two-byte character in a double-byte code page.
bool is_lead_byte(unsigned code_page, unsigned char byte);

// Bytes of a code page to UTF-16. With strict set, any invalid input gives an empty result;
// otherwise invalid input is replaced as the platform does, and the result may still be empty.
std::wstring code_page_to_wide(unsigned code_page, std::string_view bytes, bool strict);

// UTF-16 to bytes of a code page; characters the code page lacks become "?".
std::string wide_to_code_page(unsigned code_page, std::wstring_view units);

// Narrow text to UTF-16, per character: UTF-8 where valid, else the given code page.
std::wstring to_wide(std::string_view text, unsigned fallback_code_page);

// to_wide with the ANSI code page as the fallback.
std::wstring to_wide(std::string_view text);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view units);

}  // namespace ksn
