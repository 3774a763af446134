/*
 * Converts the current system clock reading to local calendar time through localtime_s.
 */
#include "vm/local_time.hpp"

namespace ksn {

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm out{};
  localtime_s(&out, &now);
  return out;
}

}  // namespace ksn
