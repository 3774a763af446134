#include "data/crilayla.hpp"

#include <cstring>
#include <exception>

// The packed form:
//
//   0   "CRILAYLA"
//   8   n    u32le  bytes that the bit stream produces
//   12  c    u32le  length of the bit stream
//   16  stream[c]   consumed from its last byte towards its first, each byte from bit 7 down
//   16+c prefix[256] the first 256 bytes of the result, stored as they are
//
// The result is prefix + n produced bytes, written from its last position downwards. Commands:
//
//   0 b8                 one literal byte
//   1 d13 l2 [l3 [l5 [l8 [l8 ...]]]]
//                        copy 3 + l2 + l3 + ... bytes from d + 3 above the destination; a further
//                        length field follows only while the last one had all its bits set
//
// Bit reader state: `acc` holds `count` unread bits in its low end (bits above them are stale and
// masked off on every take); `pos` is one past the next stream byte to load. A refill loads up to
// seven bytes at once with one little-endian 64-bit read, because reading the stream backwards
// MSB-first is exactly a little-endian load of the eight bytes below `pos`.

namespace ksn {

namespace {

constexpr std::string_view magic = "CRILAYLA";

class BackwardBits {
 public:
  BackwardBits(const unsigned char* stream, std::uint64_t size) : base_(stream), pos_(size) {}

  // Makes at least 32 bits available when the stream still has them.
  void refill() {
    if (count_ >= 32) return;
    if (pos_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, base_ + pos_ - 8, 8);
      const unsigned take = (63 - count_) / 8;  // whole bytes that fit, 4 to 7 here
      acc_ = (acc_ << (8 * take)) | (word >> (64 - 8 * take));
      pos_ -= take;
      count_ += 8 * take;
      return;
    }
    while (count_ <= 56 && pos_ > 0) {
      acc_ = (acc_ << 8) | base_[--pos_];
      count_ += 8;
    }
  }

  unsigned available() const { return count_; }

  // Checked takes refill and fail when the stream is exhausted; unchecked ones are for callers that
  // made sure enough bits are held.
  template <bool Checked>
  unsigned take(unsigned bits) {
    if constexpr (Checked) {
      if (count_ < bits) [[unlikely]] {
        refill();
        check(count_ >= bits, "crilayla: stream ends before the data");
      }
    }
    count_ -= bits;
    return static_cast<unsigned>(acc_ >> count_) & ((1u << bits) - 1);
  }

 private:
  const unsigned char* base_;
  std::uint64_t pos_;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
};

inline void move16(unsigned char* to, const unsigned char* from) {
  unsigned char v[16];
  std::memcpy(v, from, 16);
  std::memcpy(to, v, 16);
}

// Copies length bytes below dst from distance above (3 to 15) when the copy is longer than its
// distance: the copied bytes repeat with that period, so sixteen of them are built once and stored
// at a step that is a multiple of the period, never reading what the stores write.
inline void copy_repeating(unsigned char* dst, std::uint64_t distance, std::uint64_t length) {
  unsigned char pattern[16];
  // pattern[15 - i] belongs at dst - 1 - i, which repeats dst - 1 - (i mod distance) + distance.
  for (unsigned i = 0, k = 0; i < 16; ++i) {
    pattern[15 - i] = dst[distance - 1 - k];
    if (++k == distance) k = 0;
  }
  const std::uint64_t step = 16 - 16 % distance;
  for (std::uint64_t done = 0; done < length; done += step) std::memcpy(dst - done - 16, pattern, 16);
}

// Copies length bytes below dst from distance above by the byte-at-a-time rule: each byte takes the
// one distance above it, which this copy may have written. A 16-byte move gives the right bytes
// for the top min(distance, 16) of its positions, so from 16 apart moves follow each other and
// nearer copies longer than their distance repeat a pattern. Every store is 16 bytes wide and may
// reach 15 bytes below the copy: those bytes are produced later or lie in the raw prefix, which is
// stored last.
inline void copy_back(unsigned char* dst, std::uint64_t distance, std::uint64_t length) {
  if (distance >= 16) {
    for (std::uint64_t done = 0; done < length; done += 16) move16(dst - done - 16, dst - done - 16 + distance);
  } else if (length <= distance) {
    move16(dst - 16, dst - 16 + distance);
  } else {
    copy_repeating(dst, distance, length);
  }
}

// One command: a literal or a back-reference, written below dst.
template <bool Checked>
inline void run_command(BackwardBits& bits, unsigned char*& dst, std::uint64_t& produced, std::uint64_t n) {
  if (bits.take<Checked>(1) == 0) {
    *--dst = static_cast<unsigned char>(bits.take<Checked>(8));
    ++produced;
    return;
  }
  const std::uint64_t distance = bits.take<Checked>(13) + 3;
  std::uint64_t length = 3;
  unsigned field = bits.take<Checked>(2);
  length += field;
  if (field == 3) {
    field = bits.take<Checked>(3);
    length += field;
    if (field == 7) {
      field = bits.take<Checked>(5);
      length += field;
      if (field == 31) {
        do {
          field = bits.take<true>(8);
          length += field;
        } while (field == 255 && length <= n);
      }
    }
  }
  check(distance <= produced, "crilayla: back-reference before the start of the data");
  check(length <= n - produced, "crilayla: back-reference runs past the end");
  produced += length;
  copy_back(dst, distance, length);
  dst -= length;
}

// Fills dst_base[0 .. 256 + n) from the stream of c bytes and the raw prefix after it; throws on a
// damaged stream.
void unpack(const unsigned char* stream, std::uint64_t c, std::uint64_t n, unsigned char* dst_base) {
  BackwardBits bits(stream, c);
  std::uint64_t produced = 0;
  unsigned char* dst = dst_base + crilayla_prefix_size + n;  // one past the next byte to write
  while (produced < n) {
    bits.refill();
    // A command's fixed part takes at most 24 bits (1 + 13 + 2 + 3 + 5); only its 8-bit length
    // fields can need more, and those take checked reads.
    if (bits.available() >= 24) [[likely]] {
      run_command<false>(bits, dst, produced, n);
    } else {
      run_command<true>(bits, dst, produced, n);
    }
  }
  // Last, because copies near the bottom store into its place.
  std::memcpy(dst_base, stream + c, crilayla_prefix_size);
}

}  // namespace

std::optional<std::uint64_t> crilayla_unpacked_size(std::string_view bytes) {
  if (bytes.size() < crilayla_header_size || bytes.substr(0, 8) != magic) return std::nullopt;
  return crilayla_prefix_size + read_le32(bytes, 8);
}

Bytes crilayla_decompress(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.substr(0, 8) != magic) return Bytes(bytes);
  check(bytes.size() >= crilayla_header_size, "crilayla: header cut short");
  const std::uint64_t n = read_le32(bytes, 8);
  const std::uint64_t c = read_le32(bytes, 12);
  check(fits(crilayla_header_size, c + crilayla_prefix_size, bytes.size()),
        "crilayla: data cut short");
  // Every stream bit yields at most 32 bytes (a maximal run costs 8 bits for 255 bytes), so a larger
  // count is damage; refusing it keeps the allocation proportional to the input.
  check(n <= c * 256 + 512, "crilayla: unpacked size too large for the data");

  const auto* stream = reinterpret_cast<const unsigned char*>(bytes.data()) + crilayla_header_size;
  const std::uint64_t total = crilayla_prefix_size + n;
  Bytes out;
#ifdef __cpp_lib_string_resize_and_overwrite
  // Every byte of the result is written below, so it is not cleared first. The writer must not
  // throw, so a damaged stream's error is carried out of it and thrown afterwards.
  std::exception_ptr failure;
  out.resize_and_overwrite(total, [&](char* data, std::size_t size) {
    try {
      unpack(stream, c, n, reinterpret_cast<unsigned char*>(data));
    } catch (...) {
      failure = std::current_exception();
    }
    return size;
  });
  if (failure) std::rethrow_exception(failure);
#else
  out.assign(total, '\0');
  unpack(stream, c, n, reinterpret_cast<unsigned char*>(out.data()));
#endif
  return out;
}

}  // namespace ksn
