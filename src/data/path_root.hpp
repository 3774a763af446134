#pragma once
// Where the root of a full Windows path ends, read from its text alone (internal to src/data). The
// root is what a walk up the path's folders stops at: above it there is no folder to ask about, and
// a walk that went on would ask the system about a volume device, a server or the prefix itself.
//   C:\games\x                      "C:\"
//   \\server\share\games\x          "\\server\share\"
//   \\?\C:\games\x                  "\\?\C:\"
//   \\.\C:\games\x                  "\\.\C:\"
//   \\?\UNC\server\share\games\x    "\\?\UNC\server\share\"
//   \\?\Volume{...}\games\x         "\\?\Volume{...}\"
// The text is the path's own, separators as the system wrote them: a path below \\?\ is taken as
// written, so only "\" separates there; elsewhere "/" does too. A text with no such root gives 0.

#include <cstddef>
#include <string_view>

namespace ksn::path_detail {

template <typename Char>
constexpr bool is_separator(Char c, bool literal) {
  return c == Char('\\') || (!literal && c == Char('/'));
}

template <typename Char>
constexpr bool is_drive(std::basic_string_view<Char> text, std::size_t at) {
  if (text.size() < at + 2 || text[at + 1] != Char(':')) return false;
  const Char letter = text[at];
  return (letter >= Char('A') && letter <= Char('Z')) || (letter >= Char('a') && letter <= Char('z'));
}

// Whether the text starts with \\?\ (taken literally by the system) or \\.\ (a device path).
template <typename Char>
constexpr bool is_literal_prefix(std::basic_string_view<Char> text) {
  return text.size() >= 4 && text[0] == Char('\\') && text[1] == Char('\\') && text[2] == Char('?') &&
         text[3] == Char('\\');
}

template <typename Char>
constexpr bool is_device_prefix(std::basic_string_view<Char> text) {
  return text.size() >= 4 && is_separator(text[0], false) && is_separator(text[1], false) && text[2] == Char('.') &&
         is_separator(text[3], false);
}

// Where the name that starts at at ends: at the next separator or the text's end.
template <typename Char>
constexpr std::size_t name_end(std::basic_string_view<Char> text, std::size_t at, bool literal) {
  while (at < text.size() && !is_separator(text[at], literal)) ++at;
  return at;
}

// The root that ends with the name ending at end, and the separator after it when there is one.
template <typename Char>
constexpr std::size_t through(std::basic_string_view<Char> text, std::size_t end, bool literal) {
  return end < text.size() && is_separator(text[end], literal) ? end + 1 : end;
}

// \\server\share from at, as after \\ or after \\?\UNC\; 0 when either name is missing.
template <typename Char>
constexpr std::size_t share_root(std::basic_string_view<Char> text, std::size_t at, bool literal) {
  const std::size_t server = name_end(text, at, literal);
  if (server == at || server >= text.size()) return 0;
  const std::size_t share = name_end(text, server + 1, literal);
  if (share == server + 1) return 0;
  return through(text, share, literal);
}

template <typename Char>
constexpr std::size_t windows_root_length(std::basic_string_view<Char> text) {
  if (is_drive(text, 0)) return text.size() > 2 && is_separator(text[2], false) ? 3 : 0;
  const bool literal = is_literal_prefix(text);
  if (literal || is_device_prefix(text)) {
    // The prefix, then a drive, a volume's name or UNC\server\share.
    const std::size_t first = name_end(text, 4, literal);
    if (first == 4) return 0;
    const auto upper = [](Char c) { return c >= Char('a') && c <= Char('z') ? Char(c - 'a' + 'A') : c; };
    const bool unc =
        first == 7 && upper(text[4]) == Char('U') && upper(text[5]) == Char('N') && upper(text[6]) == Char('C');
    if (!unc) return through(text, first, literal);
    return first < text.size() ? share_root(text, first + 1, literal) : 0;
  }
  if (text.size() >= 2 && is_separator(text[0], false) && is_separator(text[1], false)) {
    return share_root(text, 2, false);
  }
  return 0;
}

}  // namespace ksn::path_detail
