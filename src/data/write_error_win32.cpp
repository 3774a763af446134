/*
 * Matches raw Windows codes; disk_full_error pairs its code with system_category, under which
 * disk_is_full passes codes here.
 */
#include <windows.h>

#include "data/write_error.hpp"

namespace ksn {

bool system_error_is_disk_full(int code) {
  const auto error = static_cast<DWORD>(code);
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

std::error_code disk_full_error() { return {static_cast<int>(ERROR_DISK_FULL), std::system_category()}; }

}  // namespace ksn
