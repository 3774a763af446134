#pragma once
// MSB-first bits for hand-made ATRAC9 frames, shared by the frame decoder's and the RIFF reader's
// tests. padded() adds zero bytes, so that only the rule under test can fail.

#include <cstdint>
#include <vector>

namespace ksn::test {

struct Bits {
  std::vector<std::uint8_t> bytes;
  int bit = 0;
  Bits& put(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      ++bit;
    }
    return *this;
  }
  std::vector<std::uint8_t> padded() const {
    std::vector<std::uint8_t> out = bytes;
    out.resize(out.size() + 256, 0);
    return out;
  }
};

}  // namespace ksn::test
