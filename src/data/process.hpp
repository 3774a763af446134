#pragma once
// Process services that the portable code needs from the platform: the environment, the
// running executable's own file name and the user's interface language. Every value crosses this
// boundary as the program's narrow UTF-8 text.

#include <optional>
#include <string>
#include <string_view>

namespace ksn {

// The value of an environment variable; nullopt when it is unset (a variable set to the empty text
// gives an empty string, not nullopt). On Windows the process environment is read in UTF-16, so a
// value holding characters outside the ANSI code page arrives intact.
std::optional<std::string> env_value(std::string_view name);

// Sets a variable of the process environment, or removes it when value is nullopt. Meant for the
// program's entry before other threads start, and for tests.
void set_env_value(std::string_view name, std::optional<std::string_view> value);

// The full file name of the running executable; empty when it cannot be read.
std::string module_file_name();

enum class UserLanguage { other, spanish, japanese };

// The primary language of the user's interface as the platform reports it.
UserLanguage user_interface_language();

}  // namespace ksn
