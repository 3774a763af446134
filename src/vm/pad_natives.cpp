// The ControlPad and TouchPanel primitives.

#include "vm/core_natives.hpp"

namespace ksn {

void bind_control_pad_primitives(VM&) {}

void bind_touch_panel_primitives(VM&) {}

}  // namespace ksn
