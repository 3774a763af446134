#include "sound/atrac9_wav.hpp"

#include <algorithm>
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

bool decode_atrac9_wav(std::string_view bytes, DecodedAudio& out, const std::function<bool()>& stop) {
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
  // The output is held to 32 samples per byte of data, several times what real streams give (a
  // byte carries a few samples): a configuration of tiny frames that do decode could otherwise turn
  // a small file into gigabytes. A file that would go past it is refused whole, not cut short.
  const std::uint64_t most = data_size * kAtrac9MostSamplesPerDataByte;
  const std::uint64_t expected = data_size / superframe * frame_values * info.frames_per_superframe;
  out.samples.reserve(static_cast<std::size_t>(std::min(expected, most)));
  // A refused frame costs the frames from it to the end of its superframe, and the samples after
  // them move up by that much. The "smpl" loop points count sample frames of the whole stream, so
  // left alone every loop point past a refused frame would land that much too late in what
  // follows. Each superframe's place in the stream is known, so the points move up with the
  // samples: by the lost frames before them, and a point inside lost frames to where they were.
  const std::uint64_t loop_start = out.loop_start, loop_end = out.loop_end;
  std::uint64_t start_shift = 0, end_shift = 0;
  auto lose = [](std::uint64_t point, std::uint64_t from, std::uint64_t count) {
    return point <= from ? std::uint64_t{0} : std::min(point - from, count);
  };
  std::uint64_t stream_frame = 0;  // sample frames of the whole stream before this superframe
  for (std::uint64_t start = 0; start + superframe <= data_size;
       start += superframe, stream_frame += static_cast<std::uint64_t>(info.frame_samples) * info.frames_per_superframe) {
    if (stop && stop()) {
      out.samples.clear();
      return false;
    }
    atrac9_start_superframe(*decoder);
    std::uint64_t at = start;
    for (int f = 0; f < info.frames_per_superframe; ++f) {
      int used = 0;
      const std::size_t left = static_cast<std::size_t>(start + superframe - at);
      if (atrac9_decode(*decoder, data + at, left, frame.data(), &used) != 0) {
        const std::uint64_t from = stream_frame + static_cast<std::uint64_t>(f) * info.frame_samples;
        const std::uint64_t count = static_cast<std::uint64_t>(info.frames_per_superframe - f) * info.frame_samples;
        start_shift += lose(loop_start, from, count);
        end_shift += lose(loop_end, from, count);
        break;
      }
      at += static_cast<std::uint64_t>(used);
      const std::size_t end = out.samples.size();
      if (end + frame_values > most) {
        out.samples.clear();
        return false;
      }
      // The sign flip is done as each frame is appended, while its samples are still in cache.
      out.samples.resize(end + frame_values);
      std::int16_t* to = out.samples.data() + end;
      for (std::size_t i = 0; i < frame_values; ++i)
        to[i] = frame[i] == -32768 ? std::int16_t{32767} : static_cast<std::int16_t>(-frame[i]);
    }
  }
  if (out.loop) {
    out.loop_start = static_cast<std::uint32_t>(loop_start - start_shift);
    out.loop_end = static_cast<std::uint32_t>(loop_end - end_shift);
  }
  return !out.samples.empty();
}

}  // namespace ksn
