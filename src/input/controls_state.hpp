#pragma once
// Internal to the input code: the tables kept under the controls lock, read together so
// that one poll of the pads uses one pad map and one set of options.

#include "input/controls.hpp"

namespace ksn {

struct ControlsState {
  KeyMap keys;
  PadMap pads;
  ControlsOptions options;
};

// A copy of all three tables, taken under the lock.
ControlsState controls_state();

void replace_pad_map(const PadMap& map);

}  // namespace ksn
