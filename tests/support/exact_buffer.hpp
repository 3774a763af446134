#pragma once
// A heap copy of some bytes with nothing after them. A std::string keeps spare capacity and a NUL
// behind its bytes, so a reader that steps one byte too far would go unnoticed; in this buffer
// AddressSanitizer reports it.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>

namespace ksn::test {

class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view bytes)
      : size_(bytes.size()), data_(new char[bytes.empty() ? 1 : bytes.size()]) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

}  // namespace ksn::test
