/*
 * Looks up messages by their English text and fills in their placeholders. The chosen language is
 * the one piece of state that changes; translate reads it on each call, and the formatting and
 * wide variants build on translate, so a new choice affects later calls only.
 */
#include "data/ui_text.hpp"

#include <atomic>
#include <string>
#include <unordered_map>

#include "data/process.hpp"
#include "data/ui_text_table.hpp"

namespace ksn {

namespace {

// Relaxed access is enough because no other data is published through this number.
std::atomic<int> chosen_language{0};

using TextTable = std::unordered_map<std::string_view, const UiTextRow*>;

TextTable build_text_table() {
  TextTable table;
  // The keys and pointers refer to the built-in rows without copying them; if an English text
  // occurs twice, the first row wins.
  for (const UiTextRow& row : ui_text_rows()) table.emplace(row.english, &row);
  return table;
}

// Built on the first translation into another language and kept until the process ends.
const TextTable& text_table() {
  // A static local is initialised once even if several threads arrive together.
  static const TextTable table = build_text_table();
  return table;
}

}  // namespace

void set_ui_language(std::string_view code) {
  int language = 0;
  if (code == "en") {
    language = 0;
  } else if (code == "es") {
    language = 1;
  } else if (code == "ja") {
    language = 2;
  } else {
    switch (user_interface_language()) {
      case UserLanguage::spanish: language = 1; break;
      case UserLanguage::japanese: language = 2; break;
      case UserLanguage::other: language = 0; break;
    }
  }
  chosen_language.store(language, std::memory_order_relaxed);
}

int ui_language() { return chosen_language.load(std::memory_order_relaxed); }

std::string translate(std::string_view english) {
  const int language = ui_language();
  if (language == 0) return std::string(english);
  const TextTable& table = text_table();
  const auto found = table.find(english);
  if (found == table.end()) return std::string(english);
  return language == 1 ? found->second->spanish : found->second->japanese;
}

std::string translate_format(std::string_view english, std::span<const std::string> args) {
  std::string text = translate(english);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string placeholder = "{";
    placeholder.append(std::to_string(i)).push_back('}');
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
      text.replace(at, placeholder.size(), args[i]);
      // Stepping over the inserted text keeps an argument containing its own placeholder from
      // looping forever. Later ones are still filled: "{0}" with the arguments "{0}{1}" and "x"
      // gives "{0}x".
      at += args[i].size();
    }
  }
  return text;
}

std::string translate_format(std::string_view english, std::initializer_list<std::string> args) {
  // The span borrows the list's array, which lives until this call returns.
  return translate_format(english, std::span<const std::string>(args.begin(), args.size()));
}

std::wstring translate_wide(std::string_view english) { return to_wide(translate(english)); }

std::wstring translate_format_wide(std::string_view english, std::span<const std::string> args) {
  return to_wide(translate_format(english, args));
}

std::wstring translate_format_wide(std::string_view english, std::initializer_list<std::string> args) {
  return to_wide(translate_format(english, args));
}

}  // namespace ksn
