// The MemoryCard primitives and the core Voice primitive.

#include "vm/core_natives.hpp"

namespace ksn {

void bind_voice_core_primitive(VM&) {}

void bind_memory_card_primitives(VM&) {}

}  // namespace ksn
