#include "input/pad_libraries.hpp"

namespace ksn {

void keep_pad_libraries_loaded() {}

}  // namespace ksn
