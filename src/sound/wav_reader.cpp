// The PCM WAV reader for extracted tracks and effects.
//
// RIFF layout (little-endian): "RIFF", a size that is not read, "WAVE", then chunks from offset 12,
// each a 4-byte tag, a 32-bit size and that many bytes, padded to an even length. Fields read:
//   "fmt "  +2 channel count (16 bits), +4 sample rate (32), +14 bits per sample (16)
//   "data"  16-bit samples, the whole chunk
//   "smpl"  +28 number of loops, +44 first loop's start, +48 first loop's end (32 bits each)
// Each field is read only from inside its own chunk: a field that the chunk is too short to hold
// reads as 0 (a "smpl" chunk too short for its first loop gives no loop), so that a short chunk
// never takes its values from the bytes of the next one.

#include "sound/sound_system.hpp"

#include "data/file_bytes.hpp"
#include "data/text_path.hpp"

namespace ksn {
namespace {

constexpr std::uint64_t smpl_loop_fields_end = 52;

// The field of width bytes at offset within a chunk's data of size bytes, or 0 when it lies outside.
std::uint32_t chunk_field(std::string_view file, std::uint64_t data, std::uint64_t size, std::uint64_t offset, int width) {
  if (!fits(offset, static_cast<std::uint64_t>(width), size)) return 0;
  return static_cast<std::uint32_t>(read_le(file, data + offset, width));
}

bool tag_is(std::string_view file, std::uint64_t offset, std::string_view tag) { return file.substr(offset, 4) == tag; }

}  // namespace

bool AdxStream::load_wav(const std::string& path) {
  const std::optional<Bytes> read = read_whole_file(path_from_text(path));
  if (!read) return false;
  const std::string_view file = *read;
  const std::uint64_t length = file.size();
  if (length < 12 || !tag_is(file, 0, "RIFF") || !tag_is(file, 8, "WAVE")) return false;
  samples.clear();
  if (length < 20) return false;

  std::uint32_t channel_count = 0;
  std::uint32_t rate = 0;
  std::uint32_t bits = 0;
  for (std::uint64_t chunk = 12; chunk + 8 <= length;) {
    const std::uint64_t size = read_le32(file, chunk + 4);
    const std::uint64_t data = chunk + 8;
    if (size > length - data) break;  // this chunk and all after it are ignored
    if (tag_is(file, chunk, "fmt ")) {
      channel_count = chunk_field(file, data, size, 2, 2);
      rate = chunk_field(file, data, size, 4, 4);
      bits = chunk_field(file, data, size, 14, 2);
    } else if (tag_is(file, chunk, "data")) {
      if (bits != 16) return false;
      samples.resize(size / 2);
      for (std::uint64_t i = 0; i < size / 2; ++i) samples[i] = static_cast<std::int16_t>(read_le16(file, data + 2 * i));
    } else if (tag_is(file, chunk, "smpl")) {
      if (size >= smpl_loop_fields_end && read_le32(file, data + 28) != 0) {
        loop = true;
        loop_start = read_le32(file, data + 44);
        loop_end = read_le32(file, data + 48);
      }
    }
    chunk = data + size + (size & 1);
  }

  if (channel_count == 0 || samples.empty()) return false;
  channels = static_cast<std::int32_t>(channel_count);
  sample_rate = static_cast<std::int32_t>(rate);
  frames = static_cast<std::uint32_t>(samples.size() / channel_count);
  position = 0;
  loop_position = 0;
  ended = false;
  return true;
}

}  // namespace ksn
