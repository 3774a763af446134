// ATRAC9. The first byte picks the way in: even, the rest is a RIFF file for AdxStream::load_atrac9
// (through decode_atrac9_wav); odd, the rest is 4 configuration bytes and then raw superframes fed
// to the frame decoder, with the frame counter restarted at each superframe only when bit 1 is
// set, so that frames after a refused one are decoded from whatever state it left.
#include <cstdlib>
#include <vector>

#include "fuzz_input.hpp"
#include "sound/atrac9_decoder.hpp"
#include "sound/atrac9_wav.hpp"
#include "sound/sound_system.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ksn::fuzz::AllocationBound bound(size);
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if ((mode & 1) == 0) {
    ksn::AdxStream stream;
    stream.sample_rate = -7;  // left alone unless the file loads
    const bool loaded = stream.load_atrac9(ksn::fuzz::as_view(data, size));
    if (!loaded) {
      if (stream.sample_rate != -7 || !stream.samples.empty()) std::abort();
      return 0;
    }
    if (stream.channels < 1 || stream.samples.empty() || stream.samples.size() % static_cast<std::size_t>(stream.channels) != 0)
      std::abort();
    if (stream.samples.size() > ksn::kAtrac9MostSamplesPerDataByte * size) std::abort();
    return 0;
  }
  if (size < 4) return 0;
  auto decoder = ksn::atrac9_create();
  if (!decoder || ksn::atrac9_init(*decoder, data) != 0) return 0;
  ksn::Atrac9Info info;
  if (ksn::atrac9_get_info(*decoder, info) != 0) std::abort();
  const std::size_t values = static_cast<std::size_t>(info.frame_samples) * info.channel_count;
  std::vector<std::int16_t> out(values);
  const std::uint8_t* frames = data + 4;
  const std::size_t length = size - 4;
  const std::size_t superframe = static_cast<std::size_t>(info.superframe_bytes);
  for (std::size_t start = 0; length - start >= superframe; start += superframe) {
    if (mode & 2) ksn::atrac9_start_superframe(*decoder);
    std::size_t at = start;
    for (int f = 0; f < info.frames_per_superframe; ++f) {
      int used = -1;
      const int rc = ksn::atrac9_decode(*decoder, frames + at, start + superframe - at, out.data(), &used);
      if (rc != 0) {
        if (rc > 0) std::abort();
        continue;  // on, unlike the reader, with the next frame's bytes taken from where this one began
      }
      if (used < 0 || static_cast<std::size_t>(used) > start + superframe - at) std::abort();
      at += static_cast<std::size_t>(used);
    }
  }
  return 0;
}
