// Natives shared by Array, ByteArray and UShortArray.

#include "vm/core_natives.hpp"

namespace ksn {

void bind_array_natives(VM&) {}

}  // namespace ksn
