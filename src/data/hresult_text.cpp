/*
 * Formats a 32-bit result code as text and appends a name found by scanning a fixed table;
 * HresultError builds its message through the same function, so both read alike.
 */
#include "data/hresult_text.hpp"

#include <cstdio>

namespace ksn {

namespace {

struct NamedCode {
  std::uint32_t code;
  const char* name;
};

// The lookup compares whole values from the top, so order matters only if a code is listed twice:
// the first entry wins.
constexpr NamedCode named_codes[] = {
    {0x00000000u, "S_OK"},
    {0x00000001u, "S_FALSE"},
    {0x087A0001u, "DXGI_STATUS_OCCLUDED"},
    {0x80004001u, "E_NOTIMPL"},
    {0x80004002u, "E_NOINTERFACE"},
    {0x80004003u, "E_POINTER"},
    {0x80004004u, "E_ABORT"},
    {0x80004005u, "E_FAIL"},
    {0x8007000Eu, "E_OUTOFMEMORY"},
    {0x80070057u, "E_INVALIDARG"},
    {0x887A0001u, "DXGI_ERROR_INVALID_CALL"},
    {0x887A0002u, "DXGI_ERROR_NOT_FOUND"},
    {0x887A0004u, "DXGI_ERROR_UNSUPPORTED"},
    {0x887A0005u, "DXGI_ERROR_DEVICE_REMOVED"},
    {0x887A0006u, "DXGI_ERROR_DEVICE_HUNG"},
    {0x887A0007u, "DXGI_ERROR_DEVICE_RESET"},
    {0x887A000Au, "DXGI_ERROR_WAS_STILL_DRAWING"},
    {0x887A0020u, "DXGI_ERROR_DRIVER_INTERNAL_ERROR"},
    {0x887A0022u, "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE"},
    {0x887A002Bu, "DXGI_ERROR_ACCESS_DENIED"},
    {0x887C0003u, "D3D11_ERROR_TOO_MANY_UNIQUE_VIEW_OBJECTS"},
};

}  // namespace

std::string hresult_text(std::uint32_t code) {
  char digits[16];
  // The cast matches %lX whatever type std::uint32_t is; 1 gives "0x00000001", ten characters plus
  // the terminator, which fits digits.
  std::snprintf(digits, sizeof digits, "0x%08lX", static_cast<unsigned long>(code));
  std::string text = digits;
  for (const NamedCode& named : named_codes) {
    if (named.code == code) return text + " " + named.name;
  }
  return text;
}

// code_ keeps the number beside the message, so a handler can compare it without parsing what().
HresultError::HresultError(const std::string& step, std::uint32_t code)
    : std::runtime_error(step + " failed: " + hresult_text(code)), code_(code) {}

}  // namespace ksn
