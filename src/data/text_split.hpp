#pragma once
// Splitting a line of text into its fields.

#include <string_view>
#include <vector>

namespace ksn {

// The pieces of text between separators: one more than there are separators, empty ones included,
// each a view into text.
inline std::vector<std::string_view> split_text(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace ksn
