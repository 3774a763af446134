/*
 * Produces the options menu's strings as Shift-JIS, choosing between Japanese and full-width
 * English by a style flag shared through atomics. Titles and labels pass through menu_text, which
 * picks the language, while setting_value_text makes that choice itself. Both end in utf8_to_sjis
 * or ascii_to_fullwidth, which share append_fullwidth for ASCII.
 */
#include "data/options_menu_text.hpp"

#include <atomic>

#include "data/settings_table.hpp"
#include "data/text_convert.hpp"

namespace ksn {

namespace {

// Style and pitch are separate relaxed atomics: each read is whole, but a reader running alongside
// set_options_menu_style may see one new and the other still old.
std::atomic<bool> japanese_menus{false};
std::atomic<int> menu_pitch{18};

// Letters and digits sit in three unbroken runs under lead byte 0x82, so an offset is enough: 'A'
// (0x41) gives 82 60, 'a' (0x61) gives 82 81, '0' (0x30) gives 82 4F. Punctuation is scattered
// under 0x81 and needs the table.
void append_fullwidth(Bytes& out, unsigned char byte) {
  auto put = [&out](unsigned lead, unsigned trail) {
    out.push_back(static_cast<char>(lead));
    out.push_back(static_cast<char>(trail));
  };
  if (byte >= 'A' && byte <= 'Z') return put(0x82, byte + 0x1F);
  if (byte >= 'a' && byte <= 'z') return put(0x82, byte + 0x20);
  if (byte >= '0' && byte <= '9') return put(0x82, byte + 0x1F);
  switch (byte) {
    case '.': return put(0x81, 0x44);
    case ',': return put(0x81, 0x43);
    case ':': return put(0x81, 0x46);
    case '/': return put(0x81, 0x5E);
    case '-': return put(0x81, 0x7C);
    case '(': return put(0x81, 0x69);
    case ')': return put(0x81, 0x6A);
    case '+': return put(0x81, 0x7B);
    case '!': return put(0x81, 0x49);
    case '?': return put(0x81, 0x48);
    case '&': return put(0x81, 0x95);
    case '\'': return put(0x81, 0x66);
    case '%': return put(0x81, 0x93);
    default: return put(0x81, 0x40);  // the space, and every byte without a full-width form
  }
}

}  // namespace

void set_options_menu_style(bool japanese, int pitch) {
  japanese_menus.store(japanese, std::memory_order_relaxed);
  menu_pitch.store(pitch, std::memory_order_relaxed);
}

int options_menu_pitch() { return menu_pitch.load(std::memory_order_relaxed); }

Bytes ascii_to_fullwidth(std::string_view text) {
  Bytes out;
  out.reserve(text.size() * 2);
  for (const char c : text) append_fullwidth(out, static_cast<unsigned char>(c));
  return out;
}

Bytes utf8_to_sjis(std::string_view text) {
  Bytes out;
  // Converts one unit at a time so that ASCII can be widened by append_fullwidth; the code page
  // conversion would leave it as single half-width bytes.
  for (const wchar_t unit : code_page_to_wide(code_page_utf8, text, false)) {
    if (unit < 0x80) {
      append_fullwidth(out, static_cast<unsigned char>(unit));
    } else {
      out += wide_to_code_page(code_page_shift_jis, std::wstring_view(&unit, 1));
    }
  }
  return out;
}

Bytes menu_text(std::string_view english, std::optional<std::string_view> japanese) {
  if (japanese_menus.load(std::memory_order_relaxed) && japanese) return utf8_to_sjis(*japanese);
  return ascii_to_fullwidth(english);
}

Bytes options_menu_title() { return menu_text("Port options", "ポートの設定"); }

Bytes tab_title(int tab) {
  if (tab < 0 || tab >= tab_count()) return {};
  const SettingTab& found = setting_tabs()[static_cast<std::size_t>(tab)];
  return menu_text(found.title, found.ja_title);
}

Bytes setting_label(int row) {
  const std::vector<SettingRow>& rows = setting_rows();
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return {};
  const SettingRow& found = rows[static_cast<std::size_t>(row)];
  return menu_text(found.label, found.ja_label);
}

Bytes setting_value_text(int row) {
  const std::vector<SettingRow>& rows = setting_rows();
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return {};
  const SettingRow& found = rows[static_cast<std::size_t>(row)];
  // The index is not checked here: setting_index must give a position inside value_labels, and
  // ja_value_labels, unless empty, must reach as far.
  const auto index = static_cast<std::size_t>(setting_index(found));
  // Tests ja_label, not the value labels, so that a row whose label falls back to English shows
  // its value in English too.
  if (japanese_menus.load(std::memory_order_relaxed) && found.ja_label) {
    return utf8_to_sjis(found.ja_value_labels.empty() ? found.value_labels[index] : found.ja_value_labels[index]);
  }
  return ascii_to_fullwidth(found.value_labels[index]);
}

}  // namespace ksn
