/*
 * Builds whole HCA files in memory from a set of options, with block contents drawn from one
 * seeded generator. The payloads of all blocks are made before the header, because the header
 * stores a block size that may depend on the longest of them. The noise level, boundary and scale
 * factors written to a block also feed the bit allocation, so each coefficient code has the width
 * a reader would derive from the same fields. The generator runs on from block to block, so an
 * added, dropped or moved draw changes the content after it.
 */
#include "support/hca_writer.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <vector>

#include "sound/hca_internal.hpp"  // hca_ath_base: the hearing-threshold levels are data, not logic

namespace ksn::test {

namespace {

// Packs fields from the highest bit down with no alignment between them. A new byte starts as
// zero, so a last byte that is only partly used ends in zero bits.
class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> b) & 1) bytes_.back() |= static_cast<char>(0x80 >> (count_ % 8));
      ++count_;
    }
  }
  std::size_t bits() const { return count_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t count_ = 0;
};

// Deterministic on every target, unlike the standard distributions.
class Rng {
 public:
  // Seed 0 starts at 0x9E3779B9 and not at zero, a state the shifts and xors of next() could never
  // leave.
  explicit Rng(std::uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // A number from lo to hi, both included.
  int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }

 private:
  std::uint32_t state_;
};

// Reads exactly four characters, so three-letter tags are passed with an explicit "\0". With
// high_bits that zero byte is stored as 0x80 too.
void put_tag(BitWriter& w, const char* name, bool high_bits) {
  for (int i = 0; i < 4; ++i) w.put(static_cast<unsigned char>(name[i]) | (high_bits ? 0x80u : 0u), 8);
}

// The band layout as the blocks see it.
struct Layout {
  int version;
  int channels;
  int total, base, stereo, per_group, groups;
  int min_res, max_res;
  int types[16];
  int coded[16];
  std::uint8_t ath[128];
};

Layout layout_of(const HcaWriterOptions& o) {
  Layout l{};
  l.version = o.version;
  l.channels = o.channels;
  l.min_res = o.min_resolution;
  l.max_res = o.max_resolution;
  if (o.form2) {
    l.total = o.total_bands;
    // Form 2 has no separate stereo count: the bands above the base are all stereo bands, and
    // stereo type 0 leaves none. Nothing then remains for high-frequency groups.
    l.base = o.stereo_type == 0 ? o.total_bands : o.base_bands;
    l.stereo = l.total - l.base;
    l.per_group = 0;
  } else {
    l.total = o.total_bands;
    l.base = o.base_bands;
    l.stereo = o.stereo_bands;
    l.per_group = o.bands_per_hfr_group;
  }
  const int rest = l.total - l.base - l.stereo;
  // Rounds up, so a last group that is only partly filled still gets a scale: 10 remaining bands
  // in groups of 4 make (10 + 3) / 4 = 3 groups.
  l.groups = l.per_group == 0 ? 0 : (rest + l.per_group - 1) / l.per_group;

  // Stereo pairs within each track: 1 is the primary, 2 its secondary.
  const int tracks = o.track_count == 0 ? 1 : o.track_count;
  const int per_track = o.channels / tracks;
  // Without stereo bands, or with a channel count per track outside 2 to 8, the channels keep type
  // 0 and code their bands independently.
  if (l.stereo > 0 && per_track > 1 && per_track <= 8) {
    const char* pattern = "";
    switch (per_track) {
      case 2: pattern = "12"; break;
      case 3: pattern = "120"; break;
      case 4: pattern = o.channel_config == 0 ? "1212" : "1200"; break;
      case 5: pattern = o.channel_config <= 2 ? "12012" : "12000"; break;
      case 6: pattern = "120012"; break;
      case 7: pattern = "1200120"; break;
      case 8: pattern = "12001212"; break;
    }
    for (int t = 0; t < tracks; ++t) {
      for (int i = 0; i < per_track; ++i) l.types[t * per_track + i] = pattern[i] - '0';
    }
  }
  // A secondary channel codes only the base bands; for the stereo bands its block carries
  // intensities instead.
  for (int c = 0; c < o.channels; ++c) l.coded[c] = l.base + (l.types[c] == 2 ? 0 : l.stereo);

  // When no type is chosen, versions below 0x200 use the threshold curve and later ones a flat
  // zero. The header writes an "ath" chunk only for a chosen type, so this default must match what
  // a reader assumes without one.
  const int ath_type = o.ath_type ? *o.ath_type : (o.version < 0x200 ? 1 : 0);
  if (ath_type == 1) {
    for (int n = 0; n < 128; ++n) {
      // Scales the band number to the curve by sample rate: at 44100, band 0 reads entry 44100 >>
      // 13 = 5 and band 127 entry 689. Bands past the end of the curve get the highest level, 255.
      const std::uint64_t index = (static_cast<std::uint64_t>(n) + 1) * o.sample_rate >> 13;
      l.ath[n] = index < hca_ath_base_size ? hca_ath_base[index] : 255;
    }
  }
  return l;
}

// Bit allocation: how many quantisation steps a coefficient gets from its scale factor, the
// hearing threshold and the block's noise level and boundary.
int resolution_of(const Layout& l, int scale, int i, std::int32_t packed) {
  // Comes before the clamp below, so a zero scale factor gives no bits even when min_res is 1.
  // Silent blocks depend on this.
  if (scale == 0) return 0;
  // First curve position of each resolution from 14 down to 1.
  static constexpr int starts[14] = {0, 6, 12, 18, 24, 31, 37, 43, 44, 46, 47, 50, 53, 57};
  // As packed is noise_level * 256 - boundary, the shift gives noise_level from the boundary band
  // up and one less below it. With level 150, a band at or above the boundary, a threshold of 0
  // and scale 40, the position is 150 + 1 - 100 = 51.
  const std::int32_t position = static_cast<std::int32_t>(
      l.ath[i] + (static_cast<std::uint32_t>(packed + i) >> 8) + 1 - static_cast<std::uint32_t>(scale * 5 / 2));
  int r;
  if (position < 0) {
    r = 15;
  } else if (position > 65) {
    r = 0;
  } else {
    // Steps down while the position has reached the start of the next lower resolution. Position
    // 51 passes 50, the start of resolution 3, but not 53, so the result is 3. Stopping at 1 keeps
    // the index within the 14 entries.
    r = 14;
    while (r > 1 && position >= starts[15 - r]) --r;
  }
  return std::clamp(r, l.min_res, l.max_res);
}

struct ShortCode {
  int value, bits, code;
};
// Prefix codes of resolutions 1 to 7, value by value.
const std::vector<ShortCode>& short_codes(int r) {
  // The index is the resolution. Entry 0 is empty, so callers must not pick a code from it;
  // put_coefficient returns before that.
  static const std::vector<ShortCode> table[8] = {
      {},
      {{0, 1, 0}, {1, 2, 2}, {-1, 2, 3}},
      {{0, 2, 0}, {1, 2, 1}, {-1, 2, 2}, {2, 3, 6}, {-2, 3, 7}},
      {{0, 2, 0}, {1, 3, 2}, {-1, 3, 3}, {2, 3, 4}, {-2, 3, 5}, {3, 3, 6}, {-3, 3, 7}},
      {{0, 3, 0}, {1, 3, 1}, {-1, 3, 2}, {2, 3, 3}, {-2, 3, 4}, {3, 3, 5}, {-3, 3, 6}, {4, 4, 14}, {-4, 4, 15}},
      {{0, 3, 0}, {1, 3, 1}, {-1, 3, 2}, {2, 3, 3}, {-2, 3, 4}, {3, 4, 10}, {-3, 4, 11}, {4, 4, 12}, {-4, 4, 13},
       {5, 4, 14}, {-5, 4, 15}},
      {{0, 3, 0}, {1, 3, 1}, {-1, 3, 2}, {2, 4, 6}, {-2, 4, 7}, {3, 4, 8}, {-3, 4, 9}, {4, 4, 10}, {-4, 4, 11},
       {5, 4, 12}, {-5, 4, 13}, {6, 4, 14}, {-6, 4, 15}},
      {{0, 3, 0}, {1, 4, 2}, {-1, 4, 3}, {2, 4, 4}, {-2, 4, 5}, {3, 4, 6}, {-3, 4, 7}, {4, 4, 8}, {-4, 4, 9},
       {5, 4, 10}, {-5, 4, 11}, {6, 4, 12}, {-6, 4, 13}, {7, 4, 14}, {-7, 4, 15}},
  };
  return table[r];
}

void put_coefficient(BitWriter& w, Rng& rng, int r) {
  if (r == 0) return;
  if (r <= 7) {
    const auto& codes = short_codes(r);
    const ShortCode& c = codes[rng.next() % codes.size()];
    w.put(static_cast<std::uint32_t>(c.code), c.bits);
    return;
  }
  // Sign and magnitude in r - 3 bits; a zero leaves out its sign bit.
  const int bits = r - 3;
  // The magnitude takes bits - 1 bits and the sign follows as the lowest bit. At resolution 8 that
  // is 5 bits in all: magnitude 5 becomes 01010 or 01011, while zero is just 0000.
  const int magnitude = rng.between(0, (1 << (bits - 1)) - 1);
  if (magnitude == 0) {
    w.put(0, bits - 1);
  } else {
    w.put(static_cast<std::uint32_t>(magnitude << 1 | static_cast<int>(rng.next() & 1)), bits);
  }
}

// Scale factors: a 3-bit delta width, then the values (plain or as steps with an escape).
void put_scalefactors(BitWriter& w, Rng& rng, const std::vector<int>& values) {
  // Width 0 is not drawn, since it marks a channel whose scale factors are all zero.
  const int delta = rng.between(1, 7);
  w.put(static_cast<std::uint32_t>(delta), 3);
  if (delta >= 6) {
    for (int v : values) w.put(static_cast<std::uint32_t>(v), 6);
    return;
  }
  // The all-ones code is kept for the escape, and the bias centres the steps on zero. With delta
  // 3, codes 0 to 6 mean changes of -3 to +3: 20 to 22 is written as 5, while 20 to 0 is written
  // as 7 and then the plain 6-bit value.
  const int escape = (1 << delta) - 1;
  const int bias = escape >> 1;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i == 0) {
      w.put(static_cast<std::uint32_t>(values[0]), 6);
      continue;
    }
    const int step = values[i] - values[i - 1] + bias;
    if (step >= 0 && step < escape) {
      w.put(static_cast<std::uint32_t>(step), delta);
    } else {
      w.put(static_cast<std::uint32_t>(escape), delta);
      w.put(static_cast<std::uint32_t>(values[i]), 6);
    }
  }
}

void put_intensities(BitWriter& w, Rng& rng, int version, std::optional<std::uint8_t> fixed) {
  int values[8];
  for (int& v : values) v = fixed ? *fixed : rng.between(0, 14);
  // Versions up to 0x200 have just this plain form; the newer ones choose between the packings
  // below.
  if (version <= 0x200) {
    for (int v : values) w.put(static_cast<std::uint32_t>(v), 4);
    return;
  }
  // A fixed intensity takes the plain form, mode 1. Values stop at 14, so a first field of 15 can
  // only mean the short form of mode 0.
  const int mode = fixed ? 1 : rng.between(0, 5);
  if (mode == 0) {
    w.put(15, 4);  // all eight at the middle ratio
    return;
  }
  w.put(static_cast<std::uint32_t>(values[0]), 4);
  const int b = mode == 1 ? 3 : mode % 3;
  w.put(static_cast<std::uint32_t>(b), 2);
  if (b == 3) {
    for (int i = 1; i < 8; ++i) w.put(static_cast<std::uint32_t>(values[i]), 4);
    return;
  }
  // The same escape scheme as for scale factors, in b + 1 bits. With b = 1 the escape is 3 and
  // codes 0 to 2 mean -1 to +1: 7 to 8 is written as 2, while 7 to 10 is written as 3 and then 10
  // in 4 bits.
  const int escape = (2 << b) - 1;
  for (int i = 1; i < 8; ++i) {
    const int step = values[i] - values[i - 1] + (escape >> 1);
    if (step >= 0 && step < escape) {
      w.put(static_cast<std::uint32_t>(step), b + 1);
    } else {
      w.put(static_cast<std::uint32_t>(escape), b + 1);
      w.put(static_cast<std::uint32_t>(values[i]), 4);
    }
  }
}

// A block's bits from the sync value to the end of the coefficients, before the cipher.
Bytes block_payload(const Layout& l, const HcaWriterOptions& o, Rng& rng) {
  BitWriter w;
  w.put(0xFFFF, 16);
  // Drawn even when the option replaces it, so that the boundary drawn next does not depend on
  // whether a noise level was chosen.
  const int seeded_level = rng.between(1, 24);
  const int noise_level = o.noise_level ? *o.noise_level : seeded_level;
  const int boundary = rng.between(0, 127);
  w.put(static_cast<std::uint32_t>(noise_level), 9);
  w.put(static_cast<std::uint32_t>(boundary), 7);
  const std::int32_t packed = noise_level * 256 - boundary;

  std::vector<std::vector<int>> resolutions(static_cast<std::size_t>(l.channels));
  for (int c = 0; c < l.channels; ++c) {
    // Versions above 0x200 code the high-frequency group scales as a tail of the scale-factor
    // list, so steps run on into them. Up to 0x200 they follow separately as plain 6-bit values.
    const bool hfr_inline = l.version > 0x200 && l.types[c] != 2 && l.groups > 0;
    std::vector<int> scales(static_cast<std::size_t>(l.coded[c] + (hfr_inline ? l.groups : 0)));
    if (o.content == HcaContent::silent) {
      w.put(0, 3);
      std::fill(scales.begin(), scales.end(), 0);
    } else {
      // Mostly moderate values in runs of small steps, so that the output seldom clips.
      int v = rng.between(16, 40);
      for (int& s : scales) {
        v = std::clamp(v + rng.between(-3, 3), 12, 44);
        s = rng.between(0, 15) == 0 ? 0 : v;
      }
      put_scalefactors(w, rng, scales);
    }
    if (l.types[c] == 2) {
      put_intensities(w, rng, l.version, o.intensity);
    } else if (l.version <= 0x200) {
      for (int g = 0; g < l.groups; ++g) w.put(static_cast<std::uint32_t>(rng.between(10, 40)), 6);
    }
    // Covers the coded bands only; group scales at the end of the list get no coefficients.
    for (int i = 0; i < l.coded[c]; ++i) resolutions[c].push_back(resolution_of(l, scales[i], i, packed));
  }
  // The eight subframes share one set of resolutions, and within each the channels follow one
  // another.
  for (int s = 0; s < 8; ++s) {
    for (int c = 0; c < l.channels; ++c) {
      for (int r : resolutions[c]) put_coefficient(w, rng, r);
    }
  }
  return w.bytes();
}

// The table a decoder applies to every block byte; the writer stores its inverse.
void encipher(Bytes& block, int cipher_type) {
  if (cipher_type != 1) return;
  std::uint8_t forward[256];
  forward[0] = 0;
  forward[255] = 255;
  unsigned v = 0;
  for (int b = 1; b < 255; ++b) {
    // This sequence passes through all 256 byte values before it repeats, so skipping 0 and 255
    // leaves each other value exactly once and the table can be inverted. It starts 11, 154, so a
    // plain 11 is stored as 1. Since 0 and 255 map to themselves, the sync value and zero padding
    // stay unchanged.
    do v = (v * 13 + 11) % 256; while (v == 0 || v == 255);
    forward[b] = static_cast<std::uint8_t>(v);
  }
  std::uint8_t inverse[256];
  for (int b = 0; b < 256; ++b) inverse[forward[b]] = static_cast<std::uint8_t>(b);
  for (char& c : block) c = static_cast<char>(inverse[static_cast<unsigned char>(c)]);
}

}  // namespace

std::uint16_t hca_writer_crc16(std::string_view bytes) {
  std::uint32_t crc = 0;
  for (char c : bytes) {
    crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(crc);
}

void hca_seal(Bytes& bytes, std::size_t offset, std::size_t length) {
  // Throws before anything is written. A length of 2 is allowed and stores 0, the checksum of no
  // bytes.
  if (length < 2 || offset + length > bytes.size()) throw std::logic_error("hca_seal outside the bytes");
  const std::uint16_t crc = hca_writer_crc16(std::string_view(bytes).substr(offset, length - 2));
  // High byte first, so the CRC taken over the whole range, checksum included, comes out as 0.
  bytes[offset + length - 2] = static_cast<char>(crc >> 8);
  bytes[offset + length - 1] = static_cast<char>(crc & 0xFF);
}

Bytes hca_header(const HcaWriterOptions& o, std::uint16_t block_size) {
  const bool hb = o.high_bit_tags;
  BitWriter w;
  put_tag(w, "HCA\0", hb);
  w.put(o.version, 16);
  w.put(0, 16);  // header size, filled in below
  put_tag(w, "fmt\0", hb);
  w.put(o.channels, 8);
  w.put(o.sample_rate, 24);
  w.put(o.block_count, 32);
  w.put(o.encoder_delay, 16);
  w.put(o.encoder_tail, 16);
  if (o.form2) {
    put_tag(w, "dec\0", hb);
    w.put(block_size, 16);
    w.put(o.min_resolution, 8);
    w.put(o.max_resolution, 8);
    // Stored as one less than the count, so 128 bands are written as 127.
    w.put(static_cast<std::uint32_t>(o.total_bands - 1) & 0xFF, 8);
    w.put(static_cast<std::uint32_t>(o.base_bands - 1) & 0xFF, 8);
    w.put(o.track_count & 0xF, 4);
    w.put(o.channel_config & 0xF, 4);
    w.put(o.stereo_type, 8);
  } else {
    put_tag(w, "comp", hb);
    w.put(block_size, 16);
    w.put(o.min_resolution, 8);
    w.put(o.max_resolution, 8);
    w.put(o.track_count, 8);
    w.put(o.channel_config, 8);
    w.put(o.total_bands, 8);
    w.put(o.base_bands, 8);
    w.put(o.stereo_bands, 8);
    w.put(o.bands_per_hfr_group, 8);
    w.put(o.ms_stereo, 8);
    w.put(0, 8);
  }
  if (o.vbr) {
    put_tag(w, "vbr\0", hb);
    w.put(o.vbr->max_block_size, 16);
    w.put(o.vbr->noise_level, 16);
  }
  if (o.ath_type) {
    put_tag(w, "ath\0", hb);
    w.put(*o.ath_type, 16);
  }
  if (o.loop) {
    put_tag(w, "loop", hb);
    w.put(o.loop->start_block, 32);
    w.put(o.loop->end_block, 32);
    w.put(o.loop->start_delay, 16);
    w.put(o.loop->end_tail, 16);
  }
  if (o.cipher_type) {
    put_tag(w, "ciph", hb);
    w.put(*o.cipher_type, 16);
  }
  if (o.volume) {
    put_tag(w, "rva\0", hb);
    w.put(std::bit_cast<std::uint32_t>(*o.volume), 32);
  }
  if (o.comment) {
    put_tag(w, "comm", hb);
    w.put(static_cast<std::uint32_t>(o.comment->size()), 8);
    for (char c : *o.comment) w.put(static_cast<unsigned char>(c), 8);
  }
  w.put(0, 16);  // checksum
  Bytes header = w.bytes();
  // The size field sits at byte 6, after the tag and version, and counts the checksum too. It must
  // be filled in before sealing, because the checksum covers it.
  header[6] = static_cast<char>(header.size() >> 8);
  header[7] = static_cast<char>(header.size() & 0xFF);
  hca_seal(header, 0, header.size());
  return header;
}

Bytes write_hca(const HcaWriterOptions& o) {
  const Layout l = layout_of(o);
  Rng rng(o.seed);
  std::vector<Bytes> payloads;
  // Also the block size when there are no blocks or all are shorter and no size was chosen.
  std::size_t largest = 8;
  for (std::uint32_t b = 0; b < o.block_count; ++b) {
    payloads.push_back(block_payload(l, o, rng));
    // The 2 extra bytes hold the checksum, so sealing never overwrites payload.
    largest = std::max(largest, payloads.back().size() + 2);
  }
  std::size_t block_size = o.block_size;
  if (block_size == 0) block_size = largest;
  if (block_size < largest || block_size > 0xFFFF) throw std::logic_error("hca blocks do not fit the block size");

  Bytes file = hca_header(o, static_cast<std::uint16_t>(block_size));
  const int cipher = o.cipher_type ? *o.cipher_type : 0;
  for (Bytes& block : payloads) {
    // The order matters: padding is enciphered with the payload, and the checksum is taken over
    // the enciphered bytes and stays unenciphered itself.
    block.resize(block_size, '\0');
    encipher(block, cipher);
    const std::size_t at = file.size();
    file += block;
    hca_seal(file, at, block_size);
  }
  return file;
}

}  // namespace ksn::test
