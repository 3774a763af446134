/*
 * Saves a variable's state, changes it, and restores it on destruction.
 */
#include "scoped_env.hpp"

#include <cstdlib>

namespace ksn::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before set_env, which may invalidate getenv's pointer; an unset variable leaves old_
  // empty.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, old_); }

}  // namespace ksn::test
