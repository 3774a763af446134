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

}  // namespace ksn
