// Prints the cost of one fiber switch on this platform (the Windows build runs it under
// tools/wine-run). Not a test: nothing is asserted.

#include <chrono>
#include <cstdio>

#include "vm/fiber.hpp"

namespace {

ksn::Fiber* home = nullptr;
ksn::Fiber* other = nullptr;
long remaining = 0;

void bounce(void*) {
  for (;;) {
    --remaining;
    ksn::fiber_switch(home);
  }
}

}  // namespace

int main() {
  home = ksn::fiber_from_thread();
  other = ksn::fiber_create(524288, bounce, nullptr);
  const long rounds = 2000000;
  remaining = rounds;
  const auto start = std::chrono::steady_clock::now();
  while (remaining > 0) ksn::fiber_switch(other);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  std::printf("fiber switch: %.1f ns\n", ns / (2.0 * static_cast<double>(rounds)));
  ksn::fiber_delete(other);
  ksn::fiber_to_thread(home);
  return 0;
}
