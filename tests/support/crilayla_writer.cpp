/*
 * Packs data into CRILAYLA streams, builds such streams command by command, and unpacks them one
 * bit at a time. A stream is read from its last byte backwards and fills the output from its end
 * down, so the packing side also starts at the end of the data, collects bits in forward order and
 * reverses the bytes in stream(). The first 256 bytes of the data stay unpacked and follow the
 * stream. Both directions take the widths of the length fields from field_width, which keeps them
 * in step.
 */
#include "support/crilayla_writer.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/utf_writer.hpp"

namespace ksn::test {

namespace {

constexpr std::size_t prefix_size = 256;
constexpr std::uint32_t min_distance = 3;                      // d = 0
constexpr std::uint32_t max_distance = (1u << 13) - 1 + 3;      // d = 8191
constexpr std::uint64_t min_length = 3;
constexpr int field_width(std::size_t k) { return k == 0 ? 2 : k == 1 ? 3 : k == 2 ? 5 : 8; }

// A flag bit of 1, 13 bits of distance less 3, then the length fields. The shortest copy costs 1 +
// 13 + 2 = 16 bits, against 27 for three literals.
void put_copy(CrilaylaBitWriter& w, std::uint32_t d, const std::vector<std::uint32_t>& fields) {
  w.put(1, 1);
  w.put(d, 13);
  for (std::size_t k = 0; k < fields.size(); ++k) w.put(fields[k], field_width(k));
}

// Matches are searched in the tail reversed, where the unpacker's "above" becomes "before" and the
// copy is an ordinary forward LZ copy.
class MatchFinder {
 public:
  // Keeps a reference to r, which must outlive the finder. head_ holds the latest position for
  // each hash and prev_ the one before it; -1 ends a chain.
  explicit MatchFinder(const Bytes& r) : r_(r), head_(1u << hash_bits, -1), prev_(r.size(), -1) {}

  // Positions must be inserted in ascending order: longest relies on each chain running from near
  // to far. The last two positions have no three bytes to hash and are left out.
  void insert(std::size_t i) {
    if (i + 3 > r_.size()) return;
    const std::uint32_t h = hash(i);
    prev_[i] = head_[h];
    head_[h] = static_cast<std::int32_t>(i);
  }

  // Longest match for position i at a distance in [3, 8194]; length 0 when none reaches 3.
  std::pair<std::uint32_t, std::uint64_t> longest(std::size_t i) const {
    std::uint32_t best_distance = 0;
    std::uint64_t best_length = 0;
    if (i + min_length > r_.size()) return {0, 0};
    const std::uint64_t limit = std::min<std::uint64_t>(r_.size() - i, max_length);
    int depth = 0;
    for (std::int32_t j = head_[hash(i)]; j >= 0 && depth < max_depth; j = prev_[j]) {
      const std::size_t distance = i - static_cast<std::size_t>(j);
      // Everything further down the chain is more distant still.
      if (distance > max_distance) break;
      // Distances 1 and 2 have no code, as the stored value is the distance less 3. They do not
      // count towards the depth.
      if (distance < min_distance) continue;
      ++depth;
      std::uint64_t n = 0;
      while (n < limit && r_[j + n] == r_[i + n]) ++n;
      // Only a longer match replaces the best one, so the nearest wins among equals. A match may
      // run past i into the bytes it would itself produce.
      if (n > best_length) {
        best_length = n;
        best_distance = static_cast<std::uint32_t>(distance);
        if (n == limit) break;
      }
    }
    // Positions sharing a hash need not share their three bytes, so a candidate can turn out too
    // short.
    if (best_length < min_length) return {0, 0};
    return {best_distance, best_length};
  }

 private:
  static constexpr int hash_bits = 16;
  static constexpr int max_depth = 48;
  static constexpr std::uint64_t max_length = 1u << 16;

  std::uint32_t hash(std::size_t i) const {
    const std::uint32_t v = static_cast<std::uint8_t>(r_[i]) | static_cast<std::uint8_t>(r_[i + 1]) << 8 |
                            static_cast<std::uint32_t>(static_cast<std::uint8_t>(r_[i + 2])) << 16;
    return (v * 2654435761u) >> (32 - hash_bits);
  }

  const Bytes& r_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> prev_;
};

}  // namespace

// Writes the highest bit first and fills each byte from its top bit: put(5, 3) on an empty writer
// gives the byte 0xA0.
void CrilaylaBitWriter::put(std::uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    if (bits_ % 8 == 0) forward_.push_back('\0');
    if ((value >> i) & 1u) forward_.back() = static_cast<char>(forward_.back() | (0x80 >> (bits_ % 8)));
    ++bits_;
  }
}

Bytes CrilaylaBitWriter::stream() const { return Bytes(forward_.rbegin(), forward_.rend()); }

// Splits length - 3 over fields of 2, 3, 5 and then 8 bits each. A field of all ones means another
// follows, so an exact fit needs a closing 0: length 5 gives {2}, length 6 gives {3, 0}, length 13
// gives {3, 7, 0}.
std::vector<std::uint32_t> crilayla_length_fields(std::uint64_t length) {
  if (length < min_length) throw std::logic_error("crilayla writer: a copy is at least 3 bytes");
  std::vector<std::uint32_t> fields;
  std::uint64_t rest = length - min_length;
  for (std::size_t k = 0;; ++k) {
    const std::uint32_t all_ones = (1u << field_width(k)) - 1;
    const auto f = static_cast<std::uint32_t>(std::min<std::uint64_t>(rest, all_ones));
    fields.push_back(f);
    rest -= f;
    if (f != all_ones) return fields;
  }
}

CrilaylaCommands& CrilaylaCommands::literal(std::uint8_t byte) {
  bits_.put(0, 1);
  bits_.put(byte, 8);
  return *this;
}

// Goes from the last character to the first, as the output is filled from its end; the text then
// reads forwards once unpacked.
CrilaylaCommands& CrilaylaCommands::text(std::string_view text) {
  for (auto it = text.rbegin(); it != text.rend(); ++it) literal(static_cast<std::uint8_t>(*it));
  return *this;
}

CrilaylaCommands& CrilaylaCommands::copy(std::uint32_t d, std::uint64_t length) {
  return copy_fields(d, crilayla_length_fields(length));
}

// Takes the fields as they are, so a test can write a sequence that crilayla_length_fields would
// not produce.
CrilaylaCommands& CrilaylaCommands::copy_fields(std::uint32_t d, const std::vector<std::uint32_t>& fields) {
  put_copy(bits_, d, fields);
  return *this;
}

CrilaylaCommands& CrilaylaCommands::bits(std::uint32_t value, int width) {
  bits_.put(value, width);
  return *this;
}

// unpacked_count leaves out the prefix. A given packed_size changes the header value alone, not
// the stream.
Bytes crilayla_assemble(std::string_view prefix, std::uint32_t unpacked_count, std::string_view stream,
                        std::optional<std::uint32_t> packed_size) {
  if (prefix.size() != prefix_size) throw std::logic_error("crilayla writer: the prefix is 256 bytes");
  Bytes out("CRILAYLA");
  put_le(out, unpacked_count, 4);
  put_le(out, packed_size.value_or(static_cast<std::uint32_t>(stream.size())), 4);
  out += stream;
  out += prefix;
  return out;
}

Bytes crilayla_zero_runs(std::uint64_t length, std::size_t stream_bytes) {
  CrilaylaCommands commands;
  // Three literals come first because the shortest distance is 3; they take 3 * 9 = 27 bits, where
  // the loop below starts counting.
  for (int i = 0; i < 3; ++i) commands.literal(0);
  std::uint64_t n = 3;
  const std::size_t fields = crilayla_length_fields(length).size();
  std::uint64_t bits_per_copy = 1 + 13;
  for (std::size_t k = 0; k < fields; ++k) bits_per_copy += field_width(k);
  // Adds copies while a whole one still fits. Length 3 in 8 stream bytes: 27 + 16 + 16 = 59 of 64
  // bits, so two copies and n = 9.
  for (std::uint64_t bits = 27; bits + bits_per_copy <= 8 * std::uint64_t{stream_bytes}; bits += bits_per_copy) {
    commands.copy(0, length);
    n += length;
  }
  return crilayla_assemble(Bytes(prefix_size, '\0'), static_cast<std::uint32_t>(n), commands.stream());
}

Bytes crilayla_pack(std::string_view data) {
  if (data.size() < prefix_size) throw std::logic_error("crilayla writer: data shorter than the prefix");
  // The part after the prefix, back to front. Data of exactly 256 bytes leaves it empty, and so
  // the stream too.
  const Bytes r(data.rbegin(), data.rend() - prefix_size);
  MatchFinder finder(r);
  CrilaylaBitWriter w;
  std::size_t i = 0;
  while (i < r.size()) {
    const auto [distance, length] = finder.longest(i);
    if (length == 0) {
      w.put(0, 1);
      w.put(static_cast<std::uint8_t>(r[i]), 8);
      finder.insert(i++);
      continue;
    }
    put_copy(w, distance - min_distance, crilayla_length_fields(length));
    // Positions inside the copy are inserted as well, so that later matches can start there.
    for (std::uint64_t k = 0; k < length; ++k) finder.insert(i++);
  }
  return crilayla_assemble(data.substr(0, prefix_size), static_cast<std::uint32_t>(r.size()), w.stream());
}

std::optional<Bytes> crilayla_unpack_bit_by_bit(std::string_view packed) {
  if (packed.size() < 16 || packed.substr(0, 8) != "CRILAYLA") return std::nullopt;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(packed[at + static_cast<std::size_t>(k)]);
    return v;
  };
  const std::uint64_t n = u32(8);
  const std::uint64_t c = u32(12);
  // Bounds the output before it is allocated: an 8-bit length field adds at most 255 bytes, so a
  // far larger count cannot come from c bytes.
  if (16 + c + prefix_size > packed.size() || n > c * 256 + 512) return std::nullopt;
  std::uint64_t bit = c * 8;  // bits left; the next one is bit (bit - 1) % 8 of byte (bit - 1) / 8
  bool short_stream = false;
  // Past the start of the stream it sets short_stream and returns 0, so callers must check the
  // flag before they use the value.
  auto get = [&](int width) {
    std::uint32_t v = 0;
    for (int k = 0; k < width; ++k) {
      if (bit == 0) {
        short_stream = true;
        return 0u;
      }
      --bit;
      v = (v << 1) | ((static_cast<unsigned char>(packed[16 + bit / 8]) >> (bit % 8)) & 1u);
    }
    return v;
  };
  Bytes out(prefix_size + n, '\0');
  std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(16 + c), prefix_size, out.begin());
  std::uint64_t at = out.size();  // one past the next position to fill
  while (at > prefix_size) {
    if (get(1) == 0) {
      const auto byte = static_cast<char>(get(8));
      if (short_stream) return std::nullopt;
      out[--at] = byte;
      continue;
    }
    const std::uint64_t distance = get(13) + 3;
    std::uint64_t length = 3;
    for (std::size_t k = 0;; ++k) {
      const int width = field_width(k);
      const std::uint32_t field = get(width);
      length += field;
      // Stopping once length exceeds n keeps a long row of all-ones fields from adding up further;
      // the check below then rejects the copy.
      if (short_stream || field != (1u << width) - 1 || length > n) break;
    }
    // The source must lie in bytes already filled, and the copy must not reach down into the
    // prefix.
    if (short_stream || distance > out.size() - at || length > at - prefix_size) return std::nullopt;
    // Byte by byte from the top, since source and target may overlap: distance 3 with length 9
    // repeats the last three bytes three times.
    for (; length > 0; --length, --at) out[at - 1] = out[at - 1 + distance];
  }
  return out;
}

}  // namespace ksn::test
