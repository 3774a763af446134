#pragma once
// The built-in rows of the UI text table: English (the key), Spanish, Japanese, all UTF-8.

#include <array>

namespace ksn {

struct UiTextRow {
  const char* english;
  const char* spanish;
  const char* japanese;
};

inline constexpr std::size_t ui_text_row_count = 246;

using UiTextTable = std::array<UiTextRow, ui_text_row_count>;

const UiTextTable& ui_text_rows();

}  // namespace ksn
