/*
 * Counts a used-up quota as a full disk where the platform defines EDQUOT.
 */
#include <cerrno>

#include "data/write_error.hpp"

namespace ksn {

bool system_error_is_disk_full(int code) {
  return code == ENOSPC
#ifdef EDQUOT
         || code == EDQUOT
#endif
      ;
}

std::error_code disk_full_error() { return {ENOSPC, std::generic_category()}; }

}  // namespace ksn
