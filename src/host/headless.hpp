#pragma once
// The game without a window: a window side that only records what was asked of it and a present
// side whose thread takes every scene out of the slot and keeps it. Tests and the headless runner
// stand on these; the present thread shows that the host's state outlives run_game.

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/host_seams.hpp"
#include "host/host_state.hpp"

namespace ksn {

class HeadlessWindow final : public WindowSide {
 public:
  void post(WindowMessage message) override;
  bool tab_held_in_front() override { return tab_held; }
  std::vector<WindowMessage> messages() const;

  bool tab_held = false;

 private:
  mutable std::mutex mutex_;
  std::vector<WindowMessage> messages_;
};

// The scenes the present thread took, in order; the thread ends when it sees the quit flag.
class KeptScenes {
 public:
  void keep(ScenePtr scene);
  std::vector<ScenePtr> scenes() const;
  bool ended() const;
  void mark_ended();

 private:
  mutable std::mutex mutex_;
  std::vector<ScenePtr> scenes_;
  bool ended_ = false;
};

class HeadlessPresent final : public PresentSide {
 public:
  HeadlessPresent() : kept_(std::make_shared<KeptScenes>()) {}
  // Starts a detached thread that holds state and the kept scenes.
  void start(std::shared_ptr<HostState> state) override;
  const std::shared_ptr<KeptScenes>& kept() const { return kept_; }
  // Waits (for a limited time) until the thread has seen the quit flag; false when it has not.
  bool wait_ended() const;

 private:
  std::shared_ptr<KeptScenes> kept_;
};

}  // namespace ksn
