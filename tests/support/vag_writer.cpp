/*
 * Packs VAG and HEVAG frames into 16 bytes each and puts a 48-byte header before them. The frames
 * are built first because the header states their total size.
 */
#include "support/vag_writer.hpp"

namespace ksn::test {
namespace {

void put_be32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

Bytes vag_frame(const VagFrame& f, bool hevag) {
  Bytes out;
  out.push_back(static_cast<char>(((f.predictor & 0x0F) << 4) | (f.shift & 0x0F)));
  // A HEVAG predictor is split over two bytes: 0x25 puts 5 in the high nibble of byte 0 and 2 in
  // that of byte 1.
  const unsigned flags = hevag ? ((f.predictor & 0xF0) | (f.flags & 0x0F)) : f.flags;
  out.push_back(static_cast<char>(flags & 0xFF));
  for (int k = 0; k < 28; k += 2) out.push_back(static_cast<char>((f.nibbles[k] & 0x0F) | ((f.nibbles[k + 1] & 0x0F) << 4)));
  return out;
}

Bytes vag_frames(const std::vector<VagFrame>& frames, bool hevag) {
  Bytes out;
  for (const VagFrame& f : frames) out += vag_frame(f, hevag);
  return out;
}

Bytes vag_file(std::uint32_t sample_rate, const std::vector<VagFrame>& frames, bool hevag) {
  const Bytes body = vag_frames(frames, hevag);
  Bytes out = "VAGp";
  put_be32(out, hevag ? vag_version_hevag : vag_version_standard);
  put_be32(out, 0);
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  put_be32(out, sample_rate);
  out.append(12, '\0');
  out += "fixture";
  // The name field is 16 bytes, so the 7 letters get 9 zeros.
  out.append(16 - 7, '\0');
  return out + body;
}

}  // namespace ksn::test
