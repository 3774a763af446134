#include "data/text_path.hpp"

#include <windows.h>

namespace ksn {

namespace {

std::wstring widen(std::string_view text, UINT code_page, DWORD flags) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int count = MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
  if (count <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(code_page, flags, text.data(), size, wide.data(), count);
  return wide;
}

}  // namespace

std::filesystem::path path_from_text(std::string_view text) {
  if (text.empty()) return {};
  std::wstring wide = widen(text, CP_UTF8, MB_ERR_INVALID_CHARS);
  if (wide.empty()) wide = widen(text, CP_ACP, 0);
  return std::filesystem::path(wide);
}

std::string text_from_path(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string text(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), count, nullptr, nullptr);
  return text;
}

}  // namespace ksn
