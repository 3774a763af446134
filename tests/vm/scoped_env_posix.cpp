/*
 * Sets or removes a process environment variable through POSIX calls.
 */
#include <cstdlib>

#include "scoped_env.hpp"

namespace ksn::test {

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // An empty string still sets the variable; only nullopt removes it.
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace ksn::test
