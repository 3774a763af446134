#include "data/process.hpp"

#include <windows.h>

#include <string>

#include "data/text_convert.hpp"

namespace ksn {

std::optional<std::string> env_value(std::string_view name) {
  const std::wstring key = to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (size == 0) {
      // Zero is both "not set" and "set to the empty text"; only the error code tells them apart.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (size < value.size()) {
      value.resize(size);
      return to_utf8(value);
    }
    value.resize(size);  // too small: size counts the terminating NUL
  }
}

void set_env_value(std::string_view name, std::optional<std::string_view> value) {
  const std::wstring key = to_wide(name);
  if (value) {
    const std::wstring wide = to_wide(*value);
    SetEnvironmentVariableW(key.c_str(), wide.c_str());
  } else {
    SetEnvironmentVariableW(key.c_str(), nullptr);
  }
}

std::string module_file_name() {
  // The program declares itself long-path aware, so the name may be longer than MAX_PATH: grow
  // the buffer until the whole name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) return {};
    if (size < buffer.size()) {
      buffer.resize(size);
      return to_utf8(buffer);
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

UserLanguage user_interface_language() {
  switch (PRIMARYLANGID(GetUserDefaultUILanguage())) {
    case LANG_SPANISH: return UserLanguage::spanish;
    case LANG_JAPANESE: return UserLanguage::japanese;
    default: return UserLanguage::other;
  }
}

}  // namespace ksn
