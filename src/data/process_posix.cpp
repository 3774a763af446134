#include "data/process.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <string>

// Outside Windows the program only runs as a test vehicle: the interface language is English and
// the executable's name comes from /proc.

namespace ksn {

std::optional<std::string> env_value(std::string_view name) {
  const char* value = ::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_env_value(std::string_view name, std::optional<std::string_view> value) {
  const std::string key(name);
  if (value) {
    ::setenv(key.c_str(), std::string(*value).c_str(), 1);
  } else {
    ::unsetenv(key.c_str());
  }
}

std::string module_file_name() {
  std::string buffer(4096, '\0');
  const ssize_t size = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(size));
  return buffer;
}

UserLanguage user_interface_language() { return UserLanguage::other; }

}  // namespace ksn
