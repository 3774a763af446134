// Natives of Object, Nil, Class, Symbol, True and False.

#include "vm/core_natives.hpp"

namespace ksn {

void bind_object_natives(VM&) {}

void bind_boolean_natives(VM&) {}

}  // namespace ksn
