#include "host/host_state.hpp"

#include <utility>

namespace ksn {

void publish_scene(HostState& state, ScenePtr scene) {
  {
    std::lock_guard lock(state.scene_mutex);
    state.newest_scene = std::move(scene);
  }
  state.scene_ready.notify_one();
}

ScenePtr take_scene(HostState& state, std::chrono::milliseconds wait) {
  std::unique_lock lock(state.scene_mutex);
  state.scene_ready.wait_for(lock, wait, [&] { return state.newest_scene || state.quit_flag.load(); });
  if (state.quit_flag.load()) return nullptr;
  return std::exchange(state.newest_scene, nullptr);
}

void set_quit(HostState& state) {
  {
    // Taken so that a waiter between its test and its wait cannot miss the wake-up.
    std::lock_guard lock(state.scene_mutex);
    state.quit_flag = true;
  }
  state.scene_ready.notify_all();
}

void press_keys(HostState& state, std::uint32_t bits) {
  state.key_taps |= bits;
  state.key_bits |= bits;
}

void release_keys(HostState& state, std::uint32_t bits) { state.key_bits &= ~bits; }

// Held before latched: a tick that takes the latch between the two stores would otherwise see the
// button up at its next look and down again at the one after, one click as two presses.
void press_pointer(HostState& state) {
  state.pointer_down = 1;
  state.pointer_tapped = true;
}

void release_pointer(HostState& state) { state.pointer_down = 0; }

void drop_keys(HostState& state) {
  state.key_bits = 0;
  state.key_taps = 0;
}

void drop_pointer(HostState& state) {
  state.pointer_down = 0;
  state.pointer_tapped = false;
}

std::uint32_t take_keys(HostState& state) { return state.key_taps.exchange(0) | state.key_bits.load(); }

bool take_pointer_down(HostState& state) {
  const bool tapped = state.pointer_tapped.exchange(false);
  return state.pointer_down.load() != 0 || tapped;
}

}  // namespace ksn
