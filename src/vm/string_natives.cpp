// Natives of String.

#include "vm/core_natives.hpp"

namespace ksn {

void bind_string_natives(VM&) {}

}  // namespace ksn
