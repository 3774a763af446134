#pragma once
// The program's own messages in three languages. Every text the program shows is written in English
// in the code and passes through translate before display; the built-in table gives its Spanish
// and Japanese forms. Numbered placeholders "{0}", "{1}", "{2}" are filled by translate_format; a
// translation may order them differently.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "data/text_convert.hpp"

namespace ksn {

// "en" chooses English, "es" Spanish, "ja" Japanese (exactly these two-letter codes). Any other
// code, the empty one included, takes the user's interface language from the system.
void set_ui_language(std::string_view code);

// The chosen language: 0 English, 1 Spanish, 2 Japanese. Safe to read on any thread.
int ui_language();

// The text in the chosen language; a text missing from the table comes back in English.
std::string translate(std::string_view english);

// translate, then each "{i}" replaced by args[i] in turn. Text inserted by an argument is not searched
// again for its own placeholder, but it is searched for the later ones.
std::string translate_format(std::string_view english, std::span<const std::string> args);
std::string translate_format(std::string_view english, std::initializer_list<std::string> args);

std::wstring translate_wide(std::string_view english);
std::wstring translate_format_wide(std::string_view english, std::span<const std::string> args);
std::wstring translate_format_wide(std::string_view english, std::initializer_list<std::string> args);

}  // namespace ksn
