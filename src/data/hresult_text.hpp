#pragma once
// A Windows result code (HRESULT) as a report names it: eight hexadecimal digits and, for the codes
// the program meets from Direct3D, DXGI and COM, the code's name. Portable: the codes are numbers.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ksn {

// "0x887A0005 DXGI_ERROR_DEVICE_REMOVED"; a code without a known name is the digits alone.
std::string hresult_text(std::uint32_t code);

// A failed call with its result code: "<step> failed: <hresult_text>".
class HresultError : public std::runtime_error {
 public:
  HresultError(const std::string& step, std::uint32_t code);
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

}  // namespace ksn
