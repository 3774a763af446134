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
// Bit reader state: `acc` holds `count` unread bits at its top, the next one in bit 63 (the bits
// below them are the stream's next bits or zero, never anything else); `pos` is one past the next
// stream byte to load. Reading the stream backwards MSB-first is exactly a little-endian load of
// the eight bytes below `pos`, so a refill ORs one such load in below the held bits and counts the
// whole bytes that fitted: no branch, and at least 56 bits held afterwards.
//
// The fast loop decodes while the stream has eight bytes left to load and the result has room
// for an 8-byte store below the next byte. Each turn reads the flags of the next six commands as
// if all were literals (a literal is 9 bits, so they sit 9 bits apart), counts the leading literal
// flags, and stores all six candidate bytes at once; only as many as were literals are kept, and
// the bytes below them are overwritten later. A back-reference then ends the turn. This keeps the
// literal-or-copy choice, which the data decides, off the branch predictor. The careful loop
// finishes the end of the stream one command at a time with every read checked.

namespace ksn {

namespace {

constexpr std::string_view magic = "CRILAYLA";

class BackwardBits {
 public:
  BackwardBits(const unsigned char* stream, std::uint64_t size) : base_(stream), pos_(size) {}

  // Stream bytes not loaded yet.
  std::uint64_t unloaded() const { return pos_; }

  // Fills to at least 56 bits; needs eight unloaded bytes.
  void refill_fast() {
    std::uint64_t word;
    std::memcpy(&word, base_ + pos_ - 8, 8);
    acc_ |= word >> count_;
    const unsigned take = (63 - count_) / 8;
    pos_ -= take;
    count_ += 8 * take;
  }

  // Fills as far as the stream allows, to at least 56 bits while it has them.
  void refill() {
    if (pos_ >= 8) {
      refill_fast();
      return;
    }
    while (count_ <= 56 && pos_ > 0) {
      acc_ |= std::uint64_t{base_[--pos_]} << (56 - count_);
      count_ += 8;
    }
  }

  unsigned available() const { return count_; }
  std::uint64_t peek() const { return acc_; }

  // bits is 1 .. 32. Checked takes refill and fail when the stream is exhausted; unchecked ones
  // are for callers that made sure enough bits are held.
  template <bool Checked>
  unsigned take(unsigned bits) {
    if constexpr (Checked) {
      if (count_ < bits) [[unlikely]] {
        refill();
        check(count_ >= bits, "crilayla: stream ends before the data");
      }
    }
    const auto value = static_cast<unsigned>(acc_ >> (64 - bits));
    skip(bits);
    return value;
  }

  // bits is below 64 and at most available().
  void skip(unsigned bits) {
    acc_ <<= bits;
    count_ -= bits;
  }

 private:
  const unsigned char* base_;
  std::uint64_t pos_;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
};

// The back-reference whose flag bit has been read, written below dst.
template <bool Checked>
inline void run_copy(BackwardBits& bits, unsigned char*& dst, const unsigned char* floor, std::uint64_t& produced,
                     std::uint64_t n) {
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
  // dst[-1] takes dst[-1 + distance]; the source bytes are always already written.
  // Word copies may write a few bytes below the copy; those bytes are not produced yet and are
  // overwritten later. floor is how far down that may reach.
  if (distance >= 8 && length <= 16 && static_cast<std::uint64_t>(dst - floor) >= 16) {
    std::memcpy(dst - 8, dst - 8 + distance, 8);
    std::memcpy(dst - 16, dst - 16 + distance, 8);
    dst -= length;
    return;
  }
  if (distance >= 16) {
    // Sixteen bytes at a time never read a byte that this copy has yet to write.
    while (length >= 16) {
      dst -= 16;
      std::memcpy(dst, dst + distance, 16);
      length -= 16;
    }
  }
  if (distance >= 8) {
    while (length >= 8) {
      dst -= 8;
      std::memcpy(dst, dst + distance, 8);
      length -= 8;
    }
  }
  while (length-- > 0) {
    --dst;
    *dst = dst[distance];
  }
}

// The flags of six literals in a row, as the peeked bits hold them, and a stop after them.
constexpr std::uint64_t literal_flags = (std::uint64_t{1} << 63) | (std::uint64_t{1} << 54) |
                                        (std::uint64_t{1} << 45) | (std::uint64_t{1} << 36) |
                                        (std::uint64_t{1} << 27) | (std::uint64_t{1} << 18);
constexpr std::uint64_t after_six = std::uint64_t{1} << 9;

// The six candidate literals of the peeked bits, the first in the top byte: the order in which
// they are written downwards.
inline std::uint64_t six_literals(std::uint64_t w) {
  std::uint64_t out = 0;
  out |= (w << 1) & (std::uint64_t{0xFF} << 56);
  out |= (w << 2) & (std::uint64_t{0xFF} << 48);
  out |= (w << 3) & (std::uint64_t{0xFF} << 40);
  out |= (w << 4) & (std::uint64_t{0xFF} << 32);
  out |= (w << 5) & (std::uint64_t{0xFF} << 24);
  out |= (w << 6) & (std::uint64_t{0xFF} << 16);
  return out;
}

// Fills dst_base[0 .. 256 + n) from the stream of c bytes and the raw prefix after it; throws on a
// damaged stream, when the bytes not yet produced hold anything (the caller discards them).
void unpack(const unsigned char* stream, std::uint64_t c, std::uint64_t n, unsigned char* dst_base) {
  std::memcpy(dst_base, stream + c, crilayla_prefix_size);
  BackwardBits bits(stream, c);
  std::uint64_t produced = 0;
  unsigned char* dst = dst_base + crilayla_prefix_size + n;  // one past the next byte to write
  const unsigned char* const floor = dst_base + crilayla_prefix_size;  // the raw prefix stays untouched
  // Room below dst is n - produced; a turn stores eight bytes below it and keeps at most six.
  while (bits.unloaded() >= 8 && n - produced >= 8) {
    bits.refill_fast();
    const std::uint64_t w = bits.peek();
    const int literals = __builtin_clzll((w & literal_flags) | after_six) / 9;
    const std::uint64_t bytes = six_literals(w);
    std::memcpy(dst - 8, &bytes, 8);
    dst -= literals;
    produced += static_cast<std::uint64_t>(literals);
    bits.skip(9 * static_cast<unsigned>(literals));
    if (literals == 6) continue;
    // A back-reference, whose flag the peek saw. Its fixed part is at most 23 bits after the
    // flag; its 8-bit length fields take checked reads.
    bits.refill();
    bits.skip(1);
    if (bits.available() >= 23) [[likely]] {
      run_copy<false>(bits, dst, floor, produced, n);
    } else {
      run_copy<true>(bits, dst, floor, produced, n);
    }
  }
  while (produced < n) {
    bits.refill();
    // A command's fixed part takes at most 24 bits (1 + 13 + 2 + 3 + 5).
    const bool held = bits.available() >= 24;
    if (bits.take<true>(1) == 0) {
      *--dst = static_cast<unsigned char>(bits.take<true>(8));
      ++produced;
    } else if (held) {
      run_copy<false>(bits, dst, floor, produced, n);
    } else {
      run_copy<true>(bits, dst, floor, produced, n);
    }
  }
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
