// The UI text table and translation: the whole table's shape, language choice and placeholders.

#include "data/ui_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/process.hpp"
#include "data/ui_text_table.hpp"

namespace ksn {
namespace {

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned code = 0;
    if (lead < 0x80) {
      ++at;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // C0 and C1 could only begin overlong forms, so starting at C2 spares two-byte sequences the
      // shortest-form check below.
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    // Checked before any following byte is read; at is below the size here, so the subtraction
    // cannot wrap.
    if (text.size() - at < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: E3 81 82 goes from 3 to 0xC1 to 0x3042.
      code = (code << 6) | (next & 0x3F);
    }
    // The lead byte alone does not settle the range: E0 80 AF decodes to 0x2F, which needs one
    // byte, and F4 90 80 80 to 0x110000.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    at += length;
  }
  return true;
}

// Every "{digits}" of the text.
std::multiset<std::string> placeholders(const std::string& text) {
  // A multiset, so a translation may reorder its placeholders but must repeat each as often as the
  // English does.
  std::multiset<std::string> found;
  // The search resumes one past the brace, not past the digits, so "{{0}" still yields "{0}".
  for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    std::size_t end = open + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > open + 1 && end < text.size() && text[end] == '}') found.insert(text.substr(open, end - open + 1));
  }
  return found;
}

// The UI language is state shared by the whole process. Resetting it in TearDown, which also runs
// after a failed assertion, keeps one test's language out of the next.
class UiText : public testing::Test {
 protected:
  void TearDown() override { set_ui_language("en"); }
};

TEST(UiTextTable, EveryRowIsCompleteAndKeepsItsPlaceholders) {
  const UiTextTable& rows = ui_text_rows();
  std::set<std::string_view> english;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const UiTextRow& row = rows[i];
    const std::string en = row.english, es = row.spanish, ja = row.japanese;
    SCOPED_TRACE("row " + std::to_string(i) + ": " + en);
    EXPECT_TRUE(english.insert(row.english).second) << "English text used twice";
    for (const std::string* text : {&en, &es, &ja}) {
      EXPECT_FALSE(text->empty());
      EXPECT_TRUE(valid_utf8(*text)) << *text;
    }
    EXPECT_EQ(placeholders(es), placeholders(en)) << es;
    EXPECT_EQ(placeholders(ja), placeholders(en)) << ja;
  }
  // Adding or removing a row means changing this number as well.
  EXPECT_EQ(english.size(), 228u);
}

#ifndef _WIN32
// The sources are read by the native run only.

// The C string literals that follow at in code, joined as the compiler joins adjacent ones, with
// their escapes decoded; nullopt when no literal follows.
std::optional<std::string> literal_at(const std::string& code, std::size_t at) {
  std::string text;
  bool found = false;
  for (;;) {
    while (at < code.size() && (code[at] == ' ' || code[at] == '\n' || code[at] == '\r')) ++at;
    if (at >= code.size() || code[at] != '"') break;
    // Set even for an empty literal, which then gives an empty string and not nullopt.
    found = true;
    for (++at; at < code.size() && code[at] != '"'; ++at) {
      if (code[at] != '\\') {
        text += code[at];
        continue;
      }
      // Stepping onto the escaped character here keeps an escaped quote from ending the literal.
      const char e = code[++at];
      if (e == 'n') {
        text += '\n';
      } else if (e == 't') {
        text += '\t';
      } else if (e == 'x') {
        unsigned value = 0;
        // A hex escape takes every hex digit that follows, as in C++. Looking one ahead leaves at
        // on the last digit, so the loop's own increment moves to the next character.
        while (at + 1 < code.size() && std::isxdigit(static_cast<unsigned char>(code[at + 1]))) {
          const char h = code[++at];
          // Setting bit 0x20 makes a letter lower case, so both cases count alike: E3 gives 14 *
          // 16 + 3 = 227.
          value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        text += static_cast<char>(value);
      } else {
        // Covers the escaped quote and backslash, which stand for themselves.
        text += e;
      }
    }
    // Steps past the closing quote, so that the next pass can join a literal that follows.
    ++at;
  }
  if (!found) return std::nullopt;
  return text;
}

// Before the fix, texts added for refusals the launcher and the updater show had English rows only
// (none in the table), so a Spanish or Japanese user read them in English.
TEST(UiTextTable, EveryTextTheSourcesTranslateHasARow) {
  std::set<std::string> english;
  for (const UiTextRow& row : ui_text_rows()) english.insert(row.english);
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(KSN_SOURCE_DIR "/src")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string call : {"translate(", "translate_format(", "translate_wide(", "translate_format_wide(", "tr("}) {
      for (std::size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
        // Without this, "tr(" would also match the end of "str(" and take its argument for a text
        // to translate.
        const bool word_start = at == 0 || !(std::isalnum(static_cast<unsigned char>(code[at - 1])) || code[at - 1] == '_');
        if (!word_start) continue;
        const std::optional<std::string> text = literal_at(code, at + call.size());
        // Declarations and calls that pass a variable have no literal to look up.
        if (!text) continue;
        ++seen;
        EXPECT_TRUE(english.count(*text)) << entry.path().filename().string() << ": " << *text;
      }
    }
  }
  // Guards against passing without having checked anything, as when the call names no longer match
  // the sources.
  EXPECT_GT(seen, 100u);
}
#endif

TEST_F(UiText, LanguageCodes) {
  // The fallback depends on the machine, so the expected index is worked out from the system's
  // language at run time.
  const int system = user_interface_language() == UserLanguage::spanish    ? 1
                     : user_interface_language() == UserLanguage::japanese ? 2
                                                                            : 0;
  struct Case {
    const char* code;
    int language;
  };
  // Codes must match exactly: upper case, an inner space or an extra letter all fall back to the
  // system's language.
  for (const Case c : {Case{"en", 0}, Case{"es", 1}, Case{"ja", 2}, Case{"ES", system}, Case{"e s", system},
                       Case{"fr", system}, Case{"", system}, Case{"jap", system}}) {
    // Start from a language the code does not give, so that a call that changes nothing shows.
    set_ui_language(c.language == 1 ? "ja" : "es");
    set_ui_language(c.code);
    EXPECT_EQ(ui_language(), c.language) << '"' << c.code << '"';
  }
}

TEST_F(UiText, TranslatesKnownRowsAndKeepsUnknownTexts) {
  set_ui_language("es");
  EXPECT_EQ(translate("Start game"), "Jugar");
  EXPECT_EQ(translate("Confirm (circle)"), "Aceptar (círculo)");
  // A text without a row comes back unchanged, so a missing translation shows as the text passed
  // in.
  EXPECT_EQ(translate("Not a text of the table"), "Not a text of the table");
  set_ui_language("ja");
  EXPECT_EQ(translate("Up arrow"), "↑キー");
  EXPECT_EQ(translate("Quit the game?\nProgress that has not been saved is lost."),
            "ゲームを終了しますか?\nセーブしていない進行状況は失われます。");
  EXPECT_EQ(translate("Not a text of the table"), "Not a text of the table");
  set_ui_language("en");
  EXPECT_EQ(translate("Start game"), "Start game");
}

TEST_F(UiText, FillsPlaceholdersInTheTranslatedOrder) {
  set_ui_language("ja");
  // Only the sentence is translated. "Confirm" stays English inside the Japanese, so a caller that
  // wants it translated passes it translated, as the Spanish case does with "Aceptar".
  EXPECT_EQ(translate_format("{0} is already {1}. Give that one another key first.", {"Z", "Confirm"}),
            "Zはすでに「Confirm」に使われています。先にそちらのキーを変えてください。");
  set_ui_language("es");
  EXPECT_EQ(translate_format("{0} is already {1}. Give that one another key first.", {"Z", "Aceptar"}),
            "Z ya es Aceptar. Primero cambia la tecla de ese.");
}

TEST_F(UiText, PlaceholderFilling) {
  set_ui_language("en");
  struct Case {
    const char* text;
    std::vector<std::string> args;
    const char* expected;
  };
  // Arguments go in one after the other over the whole text: "{0} / {1}" first becomes "{0}{1} /
  // {1}", then "{0}b / b". A placeholder whose number has no argument stays as written, and
  // surplus arguments are ignored.
  const Case cases[] = {
      {"Folder: {0}", {"C:/x"}, "Folder: C:/x"},
      {"{0} and {0}", {"a"}, "a and a"},
      // An argument holding its own placeholder is not filled again, but later ones are.
      {"{0} / {1}", {"{0}{1}", "b"}, "{0}b / b"},
      {"{0}\n{1} of {2} GB", {"file"}, "file\n{1} of {2} GB"},
      {"no placeholder", {"x", "y"}, "no placeholder"},
      {"{1}{0}", {"", "2"}, "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translate_format(c.text, std::span<const std::string>(c.args)), c.expected) << c.text;
  }
}

TEST_F(UiText, WideFormsAreTheConvertedTranslation) {
  set_ui_language("ja");
  EXPECT_EQ(translate_wide("Settings"), L"\u8A2D\u5B9A");
  // The argument is given as UTF-8 bytes and must come out as the single unit U+3042, so arguments
  // are converted along with the sentence.
  EXPECT_EQ(translate_format_wide("Folder: {0}", {"\xE3\x81\x82"}), L"\u30D5\u30A9\u30EB\u30C0\u30FC: \u3042");
}

}  // namespace
}  // namespace ksn
