// Natives of the program's own classes PortMessage, PortMouse and PortSettings.

#include "vm/core_natives.hpp"

namespace ksn {

void bind_port_natives(VM&) {}

}  // namespace ksn
