// Tracks from the game's archives are ATRAC9 RIFF files, decoded whole when the track starts.

#include "sound/atrac9_wav.hpp"
#include "sound/sound_system.hpp"

namespace ksn {

bool AdxStream::load_atrac9(std::string_view bytes, const std::function<bool()>& stop) {
  DecodedAudio decoded;
  if (!decode_atrac9_wav(bytes, decoded, stop) || decoded.channels <= 0 || decoded.samples.empty()) return false;
  samples = std::move(decoded.samples);
  channels = decoded.channels;
  sample_rate = decoded.sample_rate;
  loop = decoded.loop;
  loop_start = decoded.loop_start;
  loop_end = decoded.loop_end;
  frames = static_cast<std::uint32_t>(samples.size() / static_cast<std::size_t>(channels));
  position = 0;
  loop_position = 0;
  ended = false;
  return true;
}

}  // namespace ksn
