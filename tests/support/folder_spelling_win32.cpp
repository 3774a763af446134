/*
 * Finds second spellings of a path on Windows and under Wine. other_spelling makes the folder,
 * then looks in ntdll for Wine's version call: when it is there, wine_spelling moves the path to
 * another drive letter, otherwise short_spelling supplies the 8.3 name. Paths are made absolute
 * and handled as wide text, and go back to the caller as UTF-8.
 */
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <string_view>

#include "data/file_identity.hpp"
#include "data/text_convert.hpp"
#include "data/text_path.hpp"
#include "support/folder_spelling.hpp"

namespace ksn::test {

namespace {

// Wine's own calls between its two kinds of names; absent on Windows. Both answer a buffer of the
// process heap.
using UnixNameOf = char*(__cdecl*)(const wchar_t*);
using DosNameOf = wchar_t*(__cdecl*)(const char*);

std::optional<std::string> wine_spelling(const std::wstring& folder) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto unix_name_of =
      reinterpret_cast<UnixNameOf>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  const auto dos_name_of =
      reinterpret_cast<DosNameOf>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
  if (!unix_name_of || !dos_name_of) return std::nullopt;
  char* unix_name = unix_name_of(folder.c_str());
  if (!unix_name) return std::nullopt;
  std::string unix_text(unix_name);
  // Wine names C: through the prefix's link dosdevices/c:, whose colon no Windows path may hold
  // inside; the link leads to the prefix's drive_c.
  constexpr std::string_view c_link = "/dosdevices/c:/";
  // For example, /home/u/.wine/dosdevices/c:/t/a becomes /home/u/.wine/drive_c/t/a. Only the Z:
  // branch below uses the edited text; dos_name_of gets the untouched unix_name.
  if (const std::size_t at = unix_text.find(c_link); at != std::string::npos) unix_text.replace(at, c_link.size(), "/drive_c/");
  std::wstring other;
  if (std::towupper(folder[0]) != L'Z') {
    // Wine's Unix names are UTF-8.
    other = L"Z:" + to_wide(unix_text);
    std::replace(other.begin(), other.end(), L'/', L'\\');
  } else if (wchar_t* dos_name = dos_name_of(unix_name)) {
    other = dos_name;
    HeapFree(GetProcessHeap(), 0, dos_name);
  }
  HeapFree(GetProcessHeap(), 0, unix_name);
  // An answer on the folder's own drive letter is no second spelling, and other stays empty when
  // dos_name_of gives null.
  if (other.empty() || std::towupper(other[0]) == std::towupper(folder[0])) return std::nullopt;
  return to_utf8(other);
}

}  // namespace

std::optional<std::string> other_spelling(const TempDir& dir, std::string_view relative) {
  const std::string folder = dir.file(relative);
  const std::filesystem::path path = path_from_text(folder);
  std::filesystem::create_directories(path);
  const std::wstring full = std::filesystem::absolute(path).native();
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return wine_spelling(full);
  return short_spelling(to_utf8(full));
}

std::optional<std::string> short_spelling(const std::string& path) {
  const std::wstring full = std::filesystem::absolute(path_from_text(path)).native();
  wchar_t short_name[MAX_PATH];
  const DWORD length = GetShortPathNameW(full.c_str(), short_name, MAX_PATH);
  // On success the length leaves out the terminating null. For a buffer that is too small it is
  // the size needed, which is above MAX_PATH, so short_name is not read then.
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  const std::wstring other(short_name, length);
  if (other == full) return std::nullopt;
  return to_utf8(other);
}

std::vector<std::string> prefixed_spellings(const std::string& path) {
  std::error_code ec;
  // Windows does not complete a relative path behind the literal prefix, so the path is made
  // absolute first.
  const std::wstring full = absolute_path(path_from_text(path), ec).native();
  if (ec) return {};
  return {to_utf8(LR"(\\?\)" + full), to_utf8(LR"(\\.\)" + full)};
}

}  // namespace ksn::test
