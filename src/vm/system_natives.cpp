// Natives of System and Thread.

#include "vm/core_natives.hpp"

namespace ksn {

void bind_system_natives(VM&) {}

void bind_thread_natives(VM&) {}

}  // namespace ksn
