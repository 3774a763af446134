// No waveform output outside Windows: the native build tests the output loop with its own devices.

#include "sound/wave_output.hpp"

namespace ksn {

std::unique_ptr<WaveDevice> open_wave_device(std::string& error, unsigned) {
  error = "no waveform output on this platform";
  return nullptr;
}

void raise_audio_thread_priority() {}

}  // namespace ksn
