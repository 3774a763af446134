// The R7Q_Script primitives.

#include "vm/core_natives.hpp"

namespace ksn {

void bind_r7q_script_primitives(VM&) {}

}  // namespace ksn
