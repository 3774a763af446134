// PCM WAV files through AdxStream::load_wav.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "sound/sound_system.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ksn::fuzz::AllocationBound bound(size);
  const std::string path = ksn::fuzz::write_scratch("track.wav", ksn::fuzz::as_view(data, size));
  ksn::AdxStream stream;
  if (!stream.load_wav(path)) return 0;
  // Samples may not outgrow the file at two bytes each: 100 input bytes allow at most 50. The
  // channel test also keeps zero out of the division below.
  if (stream.channels < 1 || stream.samples.empty() || stream.samples.size() * 2 > size) std::abort();
  if (stream.frames != stream.samples.size() / static_cast<std::size_t>(stream.channels)) std::abort();
  return 0;
}
