#include "data/text_convert.hpp"

#include <iconv.h>

#include <cerrno>
#include <string>

// The least that lets the portable code be tested outside Windows: UTF-8 is converted here, with
// the same strictness rules as Windows (no overlong forms, no surrogates, nothing above U+10FFFF),
// and every other code page goes through glibc's iconv, which knows CP932 and CP1252.

namespace ksn {

namespace {

constexpr wchar_t replacement = 0xFFFD;

// Above U+FFFF a character needs two units: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
// give D83D and whose low ten bits 0x200 give DE00.
void append_utf16(std::wstring& out, char32_t code) {
  if (code >= 0x10000) {
    code -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(code));
  }
}

// Decodes one UTF-8 character at bytes[at]; returns its length, or 0 when the bytes there are not a
// valid character.
std::size_t decode_utf8(std::string_view bytes, std::size_t at, char32_t& code) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop reads ahead, so a sequence cut off by the end of the text is refused,
  // not read past it.
  if (length > bytes.size() - at) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // The minimum catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes must
  // reach.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::wstring utf8_to_wide(std::string_view bytes, bool strict) {
  std::wstring out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    char32_t code = 0;
    const std::size_t length = decode_utf8(bytes, at, code);
    if (length == 0) {
      if (strict) return {};
      out.push_back(replacement);
      // Only one byte is skipped, so a good character right after a broken one survives: E3 81 41
      // gives two replacements, then "A".
      ++at;
      continue;
    }
    append_utf16(out, code);
    at += length;
  }
  return out;
}

std::string wide_to_utf8(std::wstring_view units) {
  std::string out;
  for (std::size_t at = 0; at < units.size(); ++at) {
    // The mask drops whatever a wider wchar_t holds above its 16-bit unit.
    char32_t code = static_cast<char32_t>(units[at]) & 0xFFFF;
    if (code >= 0xD800 && code <= 0xDBFF && at + 1 < units.size()) {
      const char32_t low = static_cast<char32_t>(units[at + 1]) & 0xFFFF;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Undoes append_utf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step
        // of at then passes the low half.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++at;
      }
    }
    // A joined pair is at least 0x10000 by now, so a value still in this range is a half without
    // its partner.
    if (code >= 0xD800 && code <= 0xDFFF) code = replacement;
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

// Owns one iconv descriptor. Copying is barred because two owners would close it twice; ok() must
// hold before get() is used.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

std::string iconv_name(unsigned code_page) { return "CP" + std::to_string(code_page); }

}  // namespace

unsigned ansi_code_page() { return code_page_utf8; }

// For 932 the gap from A0 to DF is left out because half-width katakana there take a single byte.
// UTF-8 reaches the default, so to_wide falls back one byte at a time when it is the fallback
// page.
bool is_lead_byte(unsigned code_page, unsigned char byte) {
  switch (code_page) {
    case 932: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950: return byte >= 0x81 && byte <= 0xFE;
    default: return false;
  }
}

std::wstring code_page_to_wide(unsigned code_page, std::string_view bytes, bool strict) {
  if (code_page == code_page_utf8) return utf8_to_wide(bytes, strict);
  // Naming the byte order keeps iconv from putting a byte order mark in front of the text.
  const Iconv cd("UTF-16LE", iconv_name(code_page).c_str());
  if (!cd.ok() || bytes.empty()) return {};
  std::wstring out;
  std::string input(bytes);
  char* in = input.data();
  std::size_t in_left = input.size();
  // iconv moves in and in_left past what it has read. A full buffer (E2BIG) is no error: the next
  // round goes on with an empty one.
  while (in_left > 0) {
    char buffer[256];
    char* outp = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(cd.get(), &in, &in_left, &outp, &out_left);
    for (char* p = buffer; p + 1 < outp; p += 2) {
      out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8)));
    }
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // Units converted before the bad byte are dropped too, so a strict caller gets the whole
      // text or nothing.
      if (strict) return {};
      out.push_back(replacement);  // skip the byte that could not be read
      ++in;
      --in_left;
    }
  }
  return out;
}

std::string wide_to_code_page(unsigned code_page, std::wstring_view units) {
  if (code_page == code_page_utf8) return wide_to_utf8(units);
  const Iconv cd(iconv_name(code_page).c_str(), "UTF-16LE");
  if (!cd.ok() || units.empty()) return {};
  std::string input;
  // Low byte first, to match the UTF-16LE named above on a machine of either byte order.
  for (const wchar_t unit : units) {
    input.push_back(static_cast<char>(unit & 0xFF));
    input.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  std::string out;
  char* in = input.data();
  std::size_t in_left = input.size();
  while (in_left > 0) {
    char buffer[256];
    char* outp = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(cd.get(), &in, &in_left, &outp, &out_left);
    out.append(buffer, static_cast<std::size_t>(outp - buffer));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out.push_back('?');  // a character the code page lacks, or a broken surrogate
      // Two bytes are one UTF-16 unit, which keeps the input aligned for the next round.
      const std::size_t skip = in_left >= 2 ? 2 : in_left;
      in += skip;
      in_left -= skip;
    }
  }
  return out;
}

}  // namespace ksn
