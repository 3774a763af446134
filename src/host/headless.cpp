/*
 * Stands in for the window and the present thread: posted messages and taken scenes are appended
 * to lists under a lock and read back as copies.
 */
#include "host/headless.hpp"

#include <chrono>

namespace ksn {

void HeadlessWindow::post(WindowMessage message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(message);
}

std::vector<WindowMessage> HeadlessWindow::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

void KeptScenes::keep(ScenePtr scene) {
  std::lock_guard lock(mutex_);
  scenes_.push_back(std::move(scene));
}

std::vector<ScenePtr> KeptScenes::scenes() const {
  std::lock_guard lock(mutex_);
  return scenes_;
}

bool KeptScenes::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void KeptScenes::mark_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

void HeadlessPresent::start(std::shared_ptr<HostState> state) {
  std::thread([state, kept = kept_] {
    try {
      while (!state->quit_flag.load()) {
        // The 100 ms limit brings the loop back to the quit flag even when no scene comes.
        if (ScenePtr scene = take_scene(*state, std::chrono::milliseconds(100))) kept->keep(std::move(scene));
      }
    } catch (...) {
    }
    kept->mark_ended();
  }).detach();
}

bool HeadlessPresent::wait_ended() const {
  // At most 500 sleeps of 10 ms, so about 5 seconds.
  for (int i = 0; i < 500 && !kept_->ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return kept_->ended();
}

}  // namespace ksn
