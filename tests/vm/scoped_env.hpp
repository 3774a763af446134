#pragma once
// Sets or removes an environment variable for one test and restores the old state afterwards.

#include <optional>
#include <string>

namespace ksn::test {

class ScopedEnv {
 public:
  // value nullopt removes the variable.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The platform's own operations behind ScopedEnv.
void set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace ksn::test
