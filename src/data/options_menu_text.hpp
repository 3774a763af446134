#pragma once
// Labels of the in-game options menu in the game's own text: Shift-JIS (code page 932), drawn with
// the game's font, which has full-width Latin letters. When the game's menus are Japanese the
// Japanese labels are used; otherwise the English ones are written in full-width characters.

#include <optional>
#include <string>
#include <string_view>

#include "data/bytes.hpp"

namespace ksn {

// The menu's style, learnt once from the game's scripts: Japanese menus and the line pitch
// (initially English and 18).
void set_options_menu_style(bool japanese, int pitch);
int options_menu_pitch();

// Every byte becomes one full-width Shift-JIS character (two bytes); a byte without a full-width
// form becomes the full-width space.
Bytes ascii_to_fullwidth(std::string_view text);

// UTF-8 to Shift-JIS, with ASCII characters in full width.
Bytes utf8_to_sjis(std::string_view text);

// The Japanese text when the menus are Japanese and there is one, else the English in full width.
Bytes menu_text(std::string_view english, std::optional<std::string_view> japanese);

Bytes options_menu_title();

// Empty for an index outside the table.
Bytes tab_title(int tab);
Bytes setting_label(int row);
Bytes setting_value_text(int row);

}  // namespace ksn
