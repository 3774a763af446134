/*
 * Forwards the host's sound calls to one shared SoundSystem, except that samples, the queue's fill
 * and the cushion go through the process-wide sample queue, and the output thread receives only
 * the host's flags, not the system.
 */
#include "host/sound_side.hpp"

#include <algorithm>

#include "host/sound_signals.hpp"
#include "sound/natives/install_sound.hpp"
#include "sound/sound.hpp"

namespace ksn {

GameSoundSide::GameSoundSide(const std::string& game_folder)
    : system_(std::make_shared<SoundSystem>(game_folder)) {}

void GameSoundSide::start_preload() { system_->start_preload(); }

void GameSoundSide::install(VM& vm) { install_sound(vm, system_); }

void GameSoundSide::mix(std::int16_t* out, int frames) {
  // A negative frame count becomes 0 before the conversion to size_t; unclamped, -1 would turn
  // into the largest size_t and ask for an enormous mix.
  system_->mix(out, static_cast<std::size_t>(std::max(frames, 0)));
}

void GameSoundSide::push_samples(const std::int16_t* samples, std::size_t count) { ksn::push_samples(samples, count); }

std::size_t GameSoundSide::queued_samples() { return ksn::queued_samples(); }

std::size_t GameSoundSide::cushion() { return process_sample_queue()->cushion.load(); }

void GameSoundSide::start_output(std::shared_ptr<HostState> state) { start_audio_output(host_signals(state)); }

int GameSoundSide::lip_sync(int device) { return system_->lip_sync(device); }

SoundFactory game_sound_factory() {
  return [](const std::string& game_folder) -> std::shared_ptr<SoundSide> {
    return std::make_shared<GameSoundSide>(game_folder);
  };
}

}  // namespace ksn
