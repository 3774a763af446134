#pragma once
// Gamepad mapping files as expensive for SDL as their format allows: every line a pad of its own,
// each as short as a line SDL takes can be, so that a megabyte holds as many pads as it can.
// Header-only, for the mapping tests and the input benchmark.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ksn::test {

// A pad's 32-digit code of its own for every n. The number lies in the code's last eight bytes,
// past the bus, the checksum and the vendor, so that no two codes name one pad.
inline std::string distinct_pad_code(std::uint64_t n) {
  char code[33];
  std::snprintf(code, sizeof code, "03000000ffff0000%016llx", static_cast<unsigned long long>(n));
  return code;
}

// One mapping line of the pad n for platform, ending in a line feed.
inline std::string distinct_pad_line(std::uint64_t n, std::string_view platform) {
  return distinct_pad_code(n) + ",p,a:b0,platform:" + std::string(platform) + ",\n";
}

// Whole lines of distinct pads, at least size bytes.
inline std::string distinct_pad_mappings(std::uint64_t size, std::string_view platform) {
  std::string file;
  file.reserve(size + 64);
  for (std::uint64_t n = 0; file.size() < size; ++n) file += distinct_pad_line(n, platform);
  return file;
}

}  // namespace ksn::test
