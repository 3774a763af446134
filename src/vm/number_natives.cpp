// Natives of Integer, Float, Number and Math.

#include "vm/core_natives.hpp"

namespace ksn {

void bind_number_natives(VM&) {}

void bind_math_natives(VM&) {}

}  // namespace ksn
