#include <cstdlib>

#include "scoped_env.hpp"

namespace ksn::test {

// The C runtime's own table, which getenv reads. An empty value removes the variable there: Windows
// programs cannot see a variable that is set but empty through getenv.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  _putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace ksn::test
