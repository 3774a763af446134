#pragma once
// The host's sound side over the game's sound system: it builds the system from the game folder,
// starts its preload, binds the sound natives, mixes into the process sample queue, starts the
// waveform output thread and answers the graphics engine's lip-sync question.

#include <memory>
#include <string>

#include "host/host_seams.hpp"

namespace ksn {

class SoundSystem;

class GameSoundSide : public SoundSide {
 public:
  // Throws what the sound system's construction throws (an executable that cannot serve the
  // tables), which the host shows as a failed start.
  explicit GameSoundSide(const std::string& game_folder);

  bool has_output() const override { return true; }
  void start_preload() override;
  void install(VM& vm) override;
  void mix(std::int16_t* out, int frames) override;
  void push_samples(const std::int16_t* samples, std::size_t count) override;
  std::size_t queued_samples() override;
  std::size_t cushion() override;
  void start_output(std::shared_ptr<HostState> state) override;
  int lip_sync(int device) override;

  // Shared with the natives and the loader threads, so that none of them outlives it.
  const std::shared_ptr<SoundSystem>& system() const { return system_; }

 private:
  std::shared_ptr<SoundSystem> system_;
};

// The factory of the running program.
SoundFactory game_sound_factory();

}  // namespace ksn
