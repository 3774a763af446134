// HCA file header, decoder state and the whole-file loop.
//
// A file is a chain of chunks, each a four-letter tag and its fields, in one fixed order; only the
// file, format and compression chunks are required. Tags are compared with the top bit of every
// byte cleared, since encoders may set those bits to hide the letters. The header's last two bytes
// are a CRC-16 over the rest, and every block ends with one too.
//
//   file    "HCA\0"  version:16 header_size:16
//   format  "fmt\0"  channels:8 sample_rate:24 block_count:32 encoder_delay:16 encoder_tail:16
//   comp    "comp"   block_size:16 min_res:8 max_res:8 tracks:8 channel_config:8 total_bands:8
//                    base_bands:8 stereo_bands:8 bands_per_hfr_group:8 ms_stereo:8 reserved:8
//   or dec  "dec\0"  block_size:16 min_res:8 max_res:8 total_bands-1:8 base_bands-1:8
//                    tracks:4 channel_config:4 stereo_type:8
//   vbr     "vbr\0"  max_block_size:16 noise_level:16
//   ath     "ath\0"  type:16
//   loop    "loop"   start_block:32 end_block:32 start_delay:16 end_tail:16
//   ciph    "ciph"   type:16
//   rva     "rva\0"  volume:float32
//   comm    "comm"   length:8 text[length]

#include "sound/hca_decoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "sound/hca_internal.hpp"

namespace ksn {

namespace {

constexpr std::uint32_t tag(const char (&name)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

constexpr std::uint32_t tag_mask = 0x7F7F7F7F;
constexpr std::uint32_t file_tag = tag("HCA\0");

// Consumes the next chunk's tag when at least `need` bytes are left and the tag matches.
bool take_chunk(HcaBitReader& r, std::int64_t left, std::int64_t need, std::uint32_t wanted) {
  if (left < need || (r.peek(32) & tag_mask) != wanted) return false;
  r.skip(32);
  return true;
}

// Channel types of one track by its channel count: 1 and 2 pair a stereo primary with its
// secondary, 0 is a discrete channel.
void set_track_types(HcaDecoder& d, std::uint32_t first, std::uint32_t count) {
  static constexpr std::int32_t layouts[9][8] = {
      {}, {}, {1, 2}, {1, 2, 0}, {1, 2, 1, 2}, {1, 2, 0, 1, 2}, {1, 2, 0, 0, 1, 2}, {1, 2, 0, 0, 1, 2, 0},
      {1, 2, 0, 0, 1, 2, 1, 2},
  };
  if (count > 8) return;
  std::int32_t types[8];
  std::copy(std::begin(layouts[count]), std::end(layouts[count]), types);
  if (count == 4 && d.channel_config != 0) types[2] = types[3] = 0;
  if (count == 5 && d.channel_config > 2) types[3] = types[4] = 0;
  for (std::uint32_t i = 0; i < count; ++i) d.channel_state[first + i].type = types[i];
}

// Cipher type 56 derives its table from key_code; nothing in this program sets a key, and with a
// key of 0 the table is the identity, so the derivation is not carried.
void build_cipher_table(HcaDecoder& d) {
  if (d.cipher_type == 1) {
    std::memcpy(d.cipher_table, hca_tables().cipher_type1, 256);
  } else {
    for (int b = 0; b < 256; ++b) d.cipher_table[b] = static_cast<std::uint8_t>(b);
  }
}

}  // namespace

// Eight bytes a step: tables[k][x] is the checksum change of byte x followed by k zero bytes.
std::uint16_t hca_crc16(const std::uint8_t* bytes, std::size_t length) {
  static const auto tables = [] {
    std::array<std::array<std::uint16_t, 256>, 8> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned v = i << 8;
      for (int b = 0; b < 8; ++b) v = (v & 0x8000) ? (v << 1) ^ 0x8005 : v << 1;
      t[0][i] = static_cast<std::uint16_t>(v);
    }
    for (int k = 1; k < 8; ++k) {
      for (unsigned i = 0; i < 256; ++i) {
        const unsigned prev = t[k - 1][i];
        t[k][i] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
      }
    }
    return t;
  }();
  unsigned crc = 0;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const std::uint8_t* b = bytes + i;
    crc = tables[7][(crc >> 8) ^ b[0]] ^ tables[6][(crc & 0xFF) ^ b[1]] ^ tables[5][b[2]] ^ tables[4][b[3]] ^
          tables[3][b[4]] ^ tables[2][b[5]] ^ tables[1][b[6]] ^ tables[0][b[7]];
  }
  for (; i < length; ++i) crc = ((crc << 8) & 0xFFFF) ^ tables[0][(crc >> 8) ^ bytes[i]];
  return static_cast<std::uint16_t>(crc);
}

HcaDecoder* hca_create() { return new (std::nothrow) HcaDecoder(); }

void hca_destroy(HcaDecoder* decoder) {
  if (!decoder) return;
  decoder->valid = false;
  delete decoder;
}

int hca_header_size(const std::uint8_t* bytes, std::size_t size) {
  if (!bytes || size < 8) return hca_error_arguments;
  HcaBitReader r(bytes, 8);
  if ((r.read(32) & tag_mask) != file_tag) return hca_error_header;
  r.skip(16);
  const std::uint32_t header_size = r.read(16);
  return header_size == 0 ? hca_error_header : static_cast<int>(header_size);
}

int hca_read_header(HcaDecoder* decoder, const std::uint8_t* bytes, std::size_t size) {
  if (!decoder) return hca_error_arguments;
  HcaDecoder& d = *decoder;
  d.valid = false;
  if (!bytes || size < 8) return hca_error_arguments;
  HcaBitReader r(bytes, size);
  const std::int64_t total = static_cast<std::int64_t>(size);

  if ((r.read(32) & tag_mask) != file_tag) return hca_error_header;
  d.version = r.read(16);
  d.header_size = r.read(16);
  if (d.version != 0x101 && d.version != 0x102 && d.version != 0x103 && d.version != 0x200 && d.version != 0x300) {
    return hca_error_header;
  }
  if (size < d.header_size) return hca_error_arguments;
  if (hca_crc16(bytes, d.header_size) != 0) return hca_error_checksum;
  std::int64_t left = total - 8;

  if (!take_chunk(r, left, 16, tag("fmt\0"))) return hca_error_header;
  d.channels = r.read(8);
  d.sample_rate = r.read(24);
  d.block_count = r.read(32);
  d.encoder_delay = r.read(16);
  d.encoder_tail = r.read(16);
  if (d.channels < 1 || d.channels > hca_max_channels || d.block_count == 0 || d.sample_rate < 1 ||
      d.sample_rate > 0x7FFFFF) {
    return hca_error_header;
  }
  left = total - 24;

  if (take_chunk(r, left, 16, tag("comp"))) {
    d.block_size = r.read(16);
    d.min_resolution = r.read(8);
    d.max_resolution = r.read(8);
    d.track_count = r.read(8);
    d.channel_config = r.read(8);
    d.total_band_count = r.read(8);
    d.base_band_count = r.read(8);
    d.stereo_band_count = r.read(8);
    d.bands_per_hfr_group = r.read(8);
    d.ms_stereo = r.read(8);
    d.reserved = r.read(8);
    d.stereo_type = 0;
    left = total - 40;
  } else if (take_chunk(r, left, 12, tag("dec\0"))) {
    d.block_size = r.read(16);
    d.min_resolution = r.read(8);
    d.max_resolution = r.read(8);
    d.total_band_count = r.read(8) + 1;
    d.base_band_count = r.read(8) + 1;
    d.track_count = r.read(4);
    d.channel_config = r.read(4);
    d.stereo_type = r.read(8);
    if (d.stereo_type == 0) d.base_band_count = d.total_band_count;
    d.stereo_band_count = d.total_band_count - d.base_band_count;
    d.bands_per_hfr_group = 0;
    d.ms_stereo = 0;
    d.reserved = 0;
    left = total - 36;
  } else {
    return hca_error_header;
  }

  d.vbr_max_block_size = 0;
  d.vbr_noise_level = 0;
  if (take_chunk(r, left, 8, tag("vbr\0"))) {
    d.vbr_max_block_size = r.read(16);
    d.vbr_noise_level = r.read(16);
    if (d.block_size != 0 || d.vbr_max_block_size < 9 || d.vbr_max_block_size > 511) return hca_error_header;
    left -= 8;
  }

  // The hearing-threshold chunk leaves the count alone: later chunks are looked for as if it
  // had taken no bytes.
  if (take_chunk(r, left, 6, tag("ath\0"))) {
    d.ath_type = r.read(16);
  } else {
    d.ath_type = d.version < 0x200 ? 1 : 0;
  }

  d.loop_start_block = d.loop_end_block = d.loop_start_delay = d.loop_end_tail = d.loop_flag = 0;
  if (take_chunk(r, left, 16, tag("loop"))) {
    d.loop_start_block = r.read(32);
    d.loop_end_block = r.read(32);
    d.loop_start_delay = r.read(16);
    d.loop_end_tail = r.read(16);
    d.loop_flag = 1;
    if (d.loop_start_block > d.loop_end_block || d.loop_end_block >= d.block_count) return hca_error_header;
    left -= 16;
  }

  d.cipher_type = 0;
  if (take_chunk(r, left, 6, tag("ciph"))) {
    d.cipher_type = r.read(16);
    if (d.cipher_type != 0 && d.cipher_type != 1 && d.cipher_type != 56) return hca_error_header;
    left -= 6;
  }

  d.rva_volume = 1.0f;
  if (take_chunk(r, left, 8, tag("rva\0"))) {
    d.rva_volume = std::bit_cast<float>(r.read(32));
    left -= 8;
  }

  d.comment[0] = 0;
  if (take_chunk(r, left, 5, tag("comm"))) {
    const std::uint32_t length = r.read(8);
    if (length > left) return hca_error_header;
    for (std::uint32_t i = 0; i < length; ++i) d.comment[i] = static_cast<char>(r.read(8));
    d.comment[length] = 0;
  }

  if (d.block_size < 8 || d.block_size > 0xFFFF) return hca_error_header;
  if (d.version > 0x200) {
    if (d.min_resolution > d.max_resolution || d.max_resolution > 15) return hca_error_header;
  } else if (d.min_resolution != 1 || d.max_resolution != 15) {
    return hca_error_header;
  }

  if (d.track_count == 0) d.track_count = 1;
  if (d.track_count > d.channels) return hca_error_header;
  if (d.total_band_count < 1 || d.total_band_count > hca_coefficients ||
      d.base_band_count + d.stereo_band_count > d.total_band_count ||
      d.base_band_count + d.stereo_band_count == 0 || d.stereo_band_count > d.base_band_count ||
      d.bands_per_hfr_group > hca_coefficients) {
    return hca_error_header;
  }

  d.hfr_group_count = 0;
  if (d.bands_per_hfr_group != 0) {
    const std::uint32_t high = d.total_band_count - d.stereo_band_count - d.base_band_count;
    d.hfr_group_count = high / d.bands_per_hfr_group + (high % d.bands_per_hfr_group != 0 ? 1 : 0);
  }

  for (HcaChannel& c : d.channel_state) c = HcaChannel{};
  const std::uint32_t per_track = d.channels / d.track_count;
  if (d.stereo_band_count > 0 && per_track > 1) {
    for (std::uint32_t t = 0; t < d.track_count; ++t) set_track_types(d, t * per_track, per_track);
  }
  for (std::uint32_t i = 0; i < d.channels; ++i) {
    HcaChannel& c = d.channel_state[i];
    c.coded_count = d.base_band_count + (c.type != 2 ? d.stereo_band_count : 0);
  }
  d.random = 1;

  if (d.ath_type == 0) {
    std::memset(d.ath_curve, 0, sizeof d.ath_curve);
  } else if (d.ath_type == 1) {
    std::uint32_t sum = 0;
    for (int n = 0; n < hca_coefficients; ++n) {
      sum += d.sample_rate;
      const std::uint32_t index = sum >> 13;
      if (index >= hca_ath_base_size) {
        std::memset(d.ath_curve + n, 255, hca_coefficients - n);
        break;
      }
      d.ath_curve[n] = hca_ath_base[index];
    }
  } else {
    return hca_error_header;
  }

  build_cipher_table(d);
  if (d.ms_stereo != 0) return hca_error_header;
  d.valid = true;
  return hca_ok;
}

int hca_get_info(const HcaDecoder* decoder, HcaInfo& info) {
  if (!decoder || !decoder->valid) return hca_error_arguments;
  const HcaDecoder& d = *decoder;
  info.header_size = d.header_size;
  info.sample_rate = d.sample_rate;
  info.channels = d.channels;
  info.block_size = d.block_size;
  info.block_count = d.block_count;
  info.encoder_delay = d.encoder_delay;
  info.samples_per_block = hca_samples_per_block;
  info.encrypted = d.cipher_type == 56;
  info.playable_samples = d.block_count * hca_samples_per_block - d.encoder_tail - d.encoder_delay;
  return hca_ok;
}

int hca_decode_block(HcaDecoder* decoder, std::uint8_t* block, std::size_t size) {
  if (!decoder || !block) return hca_error_arguments;
  const int result = hca_unpack_block(*decoder, block, size);
  if (result >= 0) hca_synthesise(*decoder);
  return result;
}

namespace {

// Clamped as a float first: a crafted block can drive the value anywhere, even to NaN, and
// converting such a float to an integer would be undefined.
inline std::int16_t to_sample(float wave) {
  float v = wave * 32768.0f;
  v = v == v ? v : 0.0f;
  v = v < -32768.0f ? -32768.0f : v;
  v = v > 32767.0f ? 32767.0f : v;
  return static_cast<std::int16_t>(v);
}

// The channel count as a template argument for the common layouts, so that the loop vectorises.
template <int Channels>
void interleave(const HcaDecoder& d, std::int16_t* output) {
  const float* wave[Channels];
  for (int c = 0; c < Channels; ++c) wave[c] = &d.channel_state[c].wave[0][0];
  for (int i = 0; i < hca_subframes * hca_coefficients; ++i) {
    for (int c = 0; c < Channels; ++c) output[i * Channels + c] = to_sample(wave[c][i]);
  }
}

}  // namespace

void hca_read_samples(const HcaDecoder* decoder, std::int16_t* output) {
  const HcaDecoder& d = *decoder;
  if (d.channels == 1) return interleave<1>(d, output);
  if (d.channels == 2) return interleave<2>(d, output);
  const std::uint32_t channels = d.channels;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const float* wave = &d.channel_state[c].wave[0][0];
    for (int i = 0; i < hca_subframes * hca_coefficients; ++i) {
      output[static_cast<std::size_t>(i) * channels + c] = to_sample(wave[i]);
    }
  }
}

bool decode_hca(std::string_view file, std::vector<std::int16_t>& samples, int& sample_rate, int& channels,
                const HcaDecodeOptions& options) {
  samples.clear();
  auto refuse = [&](std::string why) {
    samples.clear();
    if (options.error != nullptr) *options.error = std::move(why);
    return false;
  };
  if (options.error != nullptr) options.error->clear();
  if (file.size() < 8) return refuse("hca file too short");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  const int h = hca_header_size(bytes, file.size());
  if (h < 0) return refuse("not an hca file");
  if (static_cast<std::size_t>(h) > file.size()) return refuse("hca file shorter than its header");

  const std::unique_ptr<HcaDecoder, void (*)(HcaDecoder*)> decoder(hca_create(), hca_destroy);
  if (!decoder) return refuse("out of memory");
  if (hca_read_header(decoder.get(), bytes, static_cast<std::size_t>(h)) != hca_ok) return refuse("bad hca header");
  HcaInfo info;
  if (hca_get_info(decoder.get(), info) != hca_ok || info.channels == 0) return refuse("bad hca header");
  if (info.encrypted) return refuse("hca file is encrypted");
  if (options.channels != 0 && info.channels != static_cast<std::uint32_t>(options.channels))
    return refuse("hca file has " + std::to_string(info.channels) + " channels, not " + std::to_string(options.channels));
  sample_rate = static_cast<int>(info.sample_rate);
  channels = static_cast<int>(info.channels);

  // The blocks the file really holds: the block count alone is a 32-bit number that a short file
  // can set to anything. What they decode to is bounded before any is decoded.
  const std::uint64_t body = file.size() - static_cast<std::size_t>(h);
  const std::uint64_t present = std::min<std::uint64_t>(info.block_count, body / info.block_size);
  if (present == 0) return refuse("hca file holds no whole block");
  const std::uint64_t frames = present * hca_samples_per_block;
  const std::uint64_t values = frames * info.channels;
  if (values > hca_most_samples_per_file_byte * file.size())
    return refuse("hca file would decode to " + std::to_string(values) + " samples from " +
                  std::to_string(file.size()) + " bytes");
  if (frames > hca_most_seconds * info.sample_rate)
    return refuse("hca file lasts more than " + std::to_string(hca_most_seconds / 60) + " minutes");
  const std::size_t block_samples = static_cast<std::size_t>(hca_samples_per_block) * info.channels;
  samples.resize(static_cast<std::size_t>(values));

  std::vector<std::uint8_t> block(info.block_size);
  for (std::uint64_t i = 0; i < present; ++i) {
    const std::uint64_t offset = static_cast<std::uint64_t>(h) + i * info.block_size;
    std::memcpy(block.data(), bytes + offset, info.block_size);
    if (hca_decode_block(decoder.get(), block.data(), block.size()) < 0)
      return refuse("hca block " + std::to_string(i) + " is damaged");
    hca_read_samples(decoder.get(), samples.data() + static_cast<std::size_t>(i) * block_samples);
  }

  const std::uint64_t delay = static_cast<std::uint64_t>(info.channels) * info.encoder_delay;
  if (delay >= samples.size()) return refuse("hca encoder delay covers every sample");
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(delay));
  const std::uint64_t keep = static_cast<std::uint64_t>(info.channels) * info.playable_samples;
  if (keep != 0 && keep < samples.size()) samples.resize(static_cast<std::size_t>(keep));
  return !samples.empty();
}

}  // namespace ksn
