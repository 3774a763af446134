#pragma once
// Sets (or removes) one environment variable of the test process and restores it afterwards.

#include <optional>
#include <string>
#include <string_view>

#include "data/process.hpp"

namespace ksn::test {

class ScopedEnv {
 public:
  ScopedEnv(std::string_view name, std::optional<std::string_view> value)
      : name_(name), old_(env_value(name)) {
    set_env_value(name_, value);
  }
  ~ScopedEnv() {
    if (old_) {
      set_env_value(name_, std::string_view(*old_));
    } else {
      set_env_value(name_, std::nullopt);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ksn::test
