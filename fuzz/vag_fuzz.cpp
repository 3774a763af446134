// VAG and HEVAG frames. The first byte picks the variant (bit 7) and the first frame's offset (the
// low 6 bits); the rest is the waveform's bytes.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "sound/vag.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ksn::fuzz::AllocationBound bound(size);
  if (size < 1) return 0;
  const bool hevag = (data[0] & 0x80) != 0;
  const std::size_t first = data[0] & 0x3F;
  const std::string_view bytes = ksn::fuzz::as_view(data + 1, size - 1);
  const ksn::VagWaveform wave = ksn::decode_vag(bytes, first, hevag);
  const std::size_t frames = bytes.size() > first ? (bytes.size() - first) / 16 : 0;
  if (wave.samples.size() % 28 != 0 || wave.samples.size() > frames * 28) std::abort();
  if (!wave.loop && wave.loop_start != 0) std::abort();
  if (wave.loop && wave.loop_start >= wave.samples.size() + 1) std::abort();
  return 0;
}
