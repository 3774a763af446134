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

// Held before latched, and read held before the latch is taken, as the left button is (see
// press_pointer and take_pointer_down): in any other order a look can fall between the two stores
// so that one tap reads as down, up and down again.
void press_keys(HostState& state, std::uint32_t bits) {
  state.key_bits |= bits;
  state.key_taps |= bits;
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

std::uint32_t take_keys(HostState& state) {
  const std::uint32_t held = state.key_bits.load();
  return state.key_taps.exchange(0) | held;
}

// The held button is read before the latch is taken, the reverse of press_pointer's order. Taken
// first, the latch could be empty at one look while the window procedure sits between its two
// stores (the button held, not yet latched), so one look saw the button held, the next found
// neither (the latch still empty, the button up again), and the one after took the latch: a press,
// a release and a second press of one click. Read in this order, a look that finds the latch set
// after one that found neither can only be a new click's.
bool take_pointer_down(HostState& state) {
  const bool held = state.pointer_down.load() != 0;
  return state.pointer_tapped.exchange(false) || held;
}

}  // namespace ksn
