#include "host/host_state.hpp"

#include <algorithm>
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

PictureRect picture_rect(int width, int height, int aspect) {
  const long long W = width, H = height;
  long long w = 0, h = 0;
  if (aspect == 2) {
    w = W;
    h = H;
  } else if (aspect == 1) {
    if (W * 544 < H * 960) {
      w = H * 960 / 544;
      h = H;
    } else {
      w = W;
      h = W * 544 / 960;
    }
  } else {
    if (W * 544 > H * 960) {
      w = H * 960 / 544;
      h = H;
    } else {
      w = W;
      h = W * 544 / 960;
    }
    if (aspect == 3 && w >= 960 && h >= 544) {
      const long long k = std::min(h / 544, w / 960);
      w = 960 * k;
      h = 544 * k;
    }
  }
  return {static_cast<int>((W - w) / 2), static_cast<int>((H - h) / 2), static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace ksn
