/*
 * Builds RIFF WAVE files from the inside out: the helpers make the contents of single chunks, and
 * riff_wave() adds tags, sizes and padding and wraps them all. pcm16_wav() joins these steps for a
 * plain file.
 */
#include "support/wav_writer.hpp"

namespace ksn::test {
namespace {

void put_le(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

Bytes riff_wave(const std::vector<RiffChunk>& chunks) {
  Bytes body = "WAVE";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const RiffChunk& c = chunks[i];
    body += c.tag.substr(0, 4);
    // A negative stated size means the data's real length.
    const std::uint64_t size = c.stated_size < 0 ? c.data.size() : static_cast<std::uint64_t>(c.stated_size);
    put_le(body, size, 4);
    body += c.data;
    // A chunk whose stated size differs from its data gets no pad byte. Three bytes of data with
    // no stated size are padded to four; with 100 stated they stay three.
    const bool cut_off = c.stated_size >= 0 && static_cast<std::uint64_t>(c.stated_size) != c.data.size();
    if ((c.data.size() & 1) && !cut_off) body.push_back('\0');
  }
  Bytes file = "RIFF";
  // This size counts "WAVE" and the bytes really written after it, without the 8 bytes before, so
  // a chunk's false size does not show here.
  put_le(file, body.size(), 4);
  return file + body;
}

Bytes wav_fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t format_tag) {
  Bytes out;
  // Bits are rounded up to whole bytes: 12-bit stereo takes 2 * 2 = 4 bytes a frame, and at 44100
  // Hz the byte rate is 176400.
  const std::uint32_t align = channels * ((bits + 7u) / 8u);
  put_le(out, format_tag, 2);
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  put_le(out, static_cast<std::uint64_t>(rate) * align, 4);
  put_le(out, align, 2);
  put_le(out, bits, 2);
  return out;
}

Bytes wav_pcm16(const std::vector<std::int16_t>& samples) {
  Bytes out;
  for (std::int16_t s : samples) put_le(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

Bytes wav_smpl(const std::vector<SamplerLoop>& loops) {
  Bytes out;
  put_le(out, 0, 4);             // manufacturer
  put_le(out, 0, 4);             // product
  put_le(out, 22676, 4);         // sample period in ns (44100 Hz)
  put_le(out, 60, 4);            // unity note
  put_le(out, 0, 4);             // pitch fraction
  put_le(out, 0, 4);             // SMPTE format
  put_le(out, 0, 4);             // SMPTE offset
  put_le(out, loops.size(), 4);  // +28: number of loops
  put_le(out, 0, 4);             // +32: sampler data bytes
  for (std::size_t i = 0; i < loops.size(); ++i) {
    put_le(out, i, 4);               // cue point id
    put_le(out, 0, 4);               // type: forward
    put_le(out, loops[i].start, 4);  // +44 for the first loop
    put_le(out, loops[i].end, 4);    // +48
    put_le(out, 0, 4);               // fraction
    put_le(out, 0, 4);               // play count: endless
  }
  return out;
}

Bytes pcm16_wav(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& samples,
                const std::vector<SamplerLoop>& loops) {
  std::vector<RiffChunk> chunks = {{"fmt ", wav_fmt(channels, rate, 16)}, {"data", wav_pcm16(samples)}};
  // Without loops the chunk is left out altogether rather than written with a count of 0.
  if (!loops.empty()) chunks.push_back({"smpl", wav_smpl(loops)});
  return riff_wave(chunks);
}

}  // namespace ksn::test
