// The start-up switches that skip the prologue or start a scene directly.

#include "vm/core_natives.hpp"

namespace ksn {

void apply_startup_overrides(VM&) {}

}  // namespace ksn
