#include "sound/atrac9_wav.hpp"

#include <cstddef>
#include <cstring>

#include "sound/atrac9_decoder.hpp"

namespace ksn {
namespace {

std::uint32_t le32(std::string_view b, std::size_t at) {
  return std::uint32_t{static_cast<std::uint8_t>(b[at])} | (std::uint32_t{static_cast<std::uint8_t>(b[at + 1])} << 8) |
         (std::uint32_t{static_cast<std::uint8_t>(b[at + 2])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(b[at + 3])} << 24);
}

}  // namespace

bool decode_atrac9_wav(std::string_view bytes, DecodedAudio& out) {
  const std::size_t length = bytes.size();
  if (length < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return false;
  if (length < 20) return false;

  std::uint8_t config[4] = {};
  bool have_config = false;
  std::uint64_t data_offset = 0, data_size = 0;
  std::uint64_t offset = 12;
  while (offset + 8 <= length) {
    const std::string_view tag = bytes.substr(offset, 4);
    std::uint64_t size = le32(bytes, offset + 4);
    const std::uint64_t body = offset + 8;
    if (body + size > length) size = length - body;  // a cut-off last chunk still counts
    if (tag == "fmt " && size >= 48) {
      std::memcpy(config, bytes.data() + body + 44, 4);
      have_config = true;
    } else if (tag == "smpl" && size >= 60 && le32(bytes, body + 28) != 0) {
      out.loop = true;
      out.loop_start = le32(bytes, body + 44);
      out.loop_end = le32(bytes, body + 48);
    } else if (tag == "data") {
      data_offset = body;
      data_size = size;
    }
    offset = body + size + (size & 1);
  }
  if (!have_config || data_size == 0) return false;

  const auto decoder = atrac9_create();
  if (!decoder || atrac9_init(*decoder, config) != 0) return false;
  Atrac9Info info;
  if (atrac9_get_info(*decoder, info) != 0) return false;
  if (info.superframe_bytes <= 0 || info.frame_samples <= 0 || info.channel_count <= 0) return false;
  out.channels = info.channel_count;
  out.sample_rate = info.sample_rate;

  const std::size_t frame_values = static_cast<std::size_t>(info.frame_samples) * info.channel_count;
  std::vector<std::int16_t> frame(frame_values, 0);
  out.samples.clear();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + data_offset;
  const std::uint64_t superframe = static_cast<std::uint64_t>(info.superframe_bytes);
  // Room for every superframe, unless the configuration would make that far more than the file
  // (tiny frames that cannot decode): then the samples grow as they come.
  const std::uint64_t expected = data_size / superframe * frame_values * info.frames_per_superframe;
  if (expected * 2 <= data_size * 64) out.samples.reserve(static_cast<std::size_t>(expected));
  for (std::uint64_t start = 0; start + superframe <= data_size; start += superframe) {
    atrac9_start_superframe(*decoder);
    std::uint64_t at = start;
    for (int f = 0; f < info.frames_per_superframe; ++f) {
      int used = 0;
      const std::size_t left = static_cast<std::size_t>(start + superframe - at);
      if (atrac9_decode(*decoder, data + at, left, frame.data(), &used) != 0) break;
      at += static_cast<std::uint64_t>(used);
      // The sign flip is done as each frame is appended, while its samples are still in cache.
      const std::size_t end = out.samples.size();
      out.samples.resize(end + frame_values);
      std::int16_t* to = out.samples.data() + end;
      for (std::size_t i = 0; i < frame_values; ++i)
        to[i] = frame[i] == -32768 ? std::int16_t{32767} : static_cast<std::int16_t>(-frame[i]);
    }
  }
  return !out.samples.empty();
}

}  // namespace ksn
