#pragma once
// The host's flags as the sound threads read them: the waveform output thread holds the state
// through the signals' owner, so the end of the game never frees them under it.

#include <memory>

#include "host/host_state.hpp"
#include "sound/sample_queue.hpp"

namespace ksn {

inline HostSignals host_signals(const std::shared_ptr<HostState>& state) {
  HostSignals signals;
  signals.owner = state;
  signals.quit_flag = &state->quit_flag;
  signals.settings_open = &state->settings_open;
  signals.published_tick = &state->published_tick;
  return signals;
}

}  // namespace ksn
