#include "data/crilayla.hpp"

#include <array>
#include <atomic>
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

  // Hands the reader state over to and from fast_loop's form: `w` holds `count` bits from its top
  // bit down, and `p` is one past the next stream byte to load.
  std::uint64_t position() const { return pos_; }
  void seek(const unsigned char* stream, const unsigned char* p, std::uint64_t w, unsigned count) {
    pos_ = static_cast<std::uint64_t>(p - stream);
    count_ = count;
    acc_ = count == 0 ? 0 : w >> (64 - count);
  }
  void tell(const unsigned char* stream, const unsigned char*& p, std::uint64_t& w, unsigned& count) const {
    p = stream + pos_;
    count = count_;
    w = count_ == 0 ? 0 : acc_ << (64 - count_);
  }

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

// The fast loop's reader state (see fast_loop) and where it writes next.
struct FastState {
  const unsigned char* p;
  std::uint64_t w;
  unsigned count;
  unsigned char* dst;
};

// Sources lie at most this far above the destination: once this many bytes are written, every
// back-reference's source is inside them.
constexpr std::uint64_t max_distance = 8191 + 3;

// A command's fixed part and length fields up to the 5-bit one take at most 24 bits and give at
// most this many bytes.
constexpr std::uint64_t max_fast_length = 3 + 3 + 7 + 31;

// What a copy the branch-free path leaves took: its bits, 0 when an 8-bit length field follows
// (then nothing was done), and its length.
struct RareCopy {
  std::uint64_t bits;
  std::uint64_t length;
};

// A copy longer than 12 bytes or nearer than its length; its fields take at most 24 bits. Its
// source lies inside the written part and its length inside the rest, which fast_loop proves.
[[gnu::noinline]] RareCopy fast_rare_copy(std::uint64_t w, unsigned char* dst) {
  const std::uint64_t distance = ((w >> 50) & 0x1FFF) + 3;
  std::uint64_t length = 3 + ((w >> 48) & 3);
  std::uint64_t bits = 16;
  if (length == 6) {
    const std::uint64_t f3 = (w >> 45) & 7;
    length += f3;
    bits = 19;
    if (f3 == 7) {
      const std::uint64_t f5 = (w >> 40) & 31;
      if (f5 == 31) return {0, 0};
      length += f5;
      bits = 24;
    }
  }
  copy_back(dst, distance, length);
  return {bits, length};
}

// The bits a short command takes, one byte per code (flag bit, then the 2-bit length field): 9 for
// a literal, 16 for a copy of 3 to 5 bytes, 19 with the 3-bit field. Picking a byte of a constant by
// a shift keeps the command's length off a chain of compares: every command's position depends on
// the one before, so that chain bounds the whole loop.
constexpr std::uint64_t short_command_bits = 0x1310101009090909;

// The byte offset into short_command_bits of the command at the top of w: flag * 32 + field * 8.
inline unsigned short_command_code(std::uint64_t w) {
  return static_cast<unsigned>(((w >> 58) & 32) | ((w >> 45) & 24));
}

// The bytes a short command produces, by its flag bit and its 2- and 3-bit length fields: 1 for a
// literal, 3 + l2 for a copy, and 3 + 3 + l3 when l2 has all its bits set.
constexpr auto command_step = [] {
  std::array<unsigned char, 64> steps{};
  for (unsigned i = 0; i < 32; ++i) {
    steps[i] = 1;
    const unsigned l2 = i >> 3;
    steps[32 + i] = static_cast<unsigned char>(l2 == 3 ? 6 + (i & 7) : 3 + l2);
  }
  return steps;
}();

// Runs commands from the reader state in `state` until one has an 8-bit length field or the bounds
// below no longer hold; `state` is left at that command.
//
// Reader state: `w` holds the next bits from its top bit down, `count` of them valid; `p` is one
// past the next stream byte to load. A refill ORs in the eight bytes below `p` under the valid bits
// and steps `p` over the whole bytes that fit, leaving 56 to 63 valid bits: enough for two commands
// of up to 24 bits. Bits below the valid ones are the stream's own next bits (or zero), so a later
// refill ORs them in again unchanged.
//
// Bounds, proven once per group of two commands: at least eight stream bytes lie below `p` (the
// refill's load), and at least 2 * 44 bytes remain to produce, so no copy runs past the end and
// the byte rule would run both commands. The caller enters only when max_distance bytes are
// written, so every source lies inside the written part; no per-command check is left.
//
// Literals and copies of 3 to 12 bytes from at least their length above take no branch on their
// kind, because the two interleave too irregularly for a predictor: a literal's byte is stored,
// then 16 bytes from the copy's source are stored either from the destination down (a copy, which
// overwrites the byte) or from one below it (a literal, whose byte stays); the bytes below the
// command are produced later. Only the other copies branch away.
[[gnu::always_inline]] inline void fast_loop(FastState& state, const unsigned char* stream, const unsigned char* floor) {
  const unsigned char* p = state.p;
  std::uint64_t w = state.w;
  unsigned count = state.count;
  unsigned char* dst = state.dst;
  while (p - stream >= 8 && static_cast<std::uint64_t>(dst - floor) >= 2 * max_fast_length) {
    std::uint64_t word;
    std::memcpy(&word, p - 8, 8);
    w |= word >> count;
    p -= (63 - count) >> 3;
    count |= 56;
    for (int k = 0; k < 2; ++k) {
      const std::uint64_t is_copy = w >> 63;
      const std::uint64_t distance = ((w >> 50) & 0x1FFF) + 3;
      // Both are zero when the command may need the rare path: a source less than 19 above (which
      // a copy of up to 12 bytes can overlap) or length fields 3 and 7, which a 5-bit field follows.
      const std::uint64_t far = (w >> 54) & 0x1FF;
      const std::uint64_t short_fields = ((w >> 45) + 1) & 31;
      if (is_copy > far * short_fields) [[unlikely]] {
        const RareCopy r = fast_rare_copy(w, dst);
        if (r.bits == 0) goto leave;
        dst -= r.length;
        w <<= r.bits;
        count -= static_cast<unsigned>(r.bits);
        continue;
      }
      const unsigned code = short_command_code(w);
      const auto bits = static_cast<unsigned>(short_command_bits >> code) & 63;
      dst[-1] = static_cast<unsigned char>(w >> 55);
      move16(dst - 17 + is_copy, dst - 16 + distance);
      dst -= command_step[(code & 32) | ((w >> 45) & 31)];
      w <<= bits;
      count -= bits;
    }
  }
leave:
  state = {p, w, count, dst};
}

// The same loop built twice: for the x86-64 baseline, and with BMI2, whose shifts by a register
// take one micro-operation instead of three; three of them lie on every command's path.
[[gnu::noinline]] void fast_loop_portable(FastState& state, const unsigned char* stream, const unsigned char* floor) {
  fast_loop(state, stream, floor);
}

[[gnu::noinline, gnu::target("bmi2")]] void fast_loop_bmi2(FastState& state, const unsigned char* stream,
                                                          const unsigned char* floor) {
  fast_loop(state, stream, floor);
}

bool has_bmi2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2");
}

std::atomic<CrilaylaLoop>& chosen_loop() {
  static std::atomic<CrilaylaLoop> loop{has_bmi2() ? CrilaylaLoop::bmi2 : CrilaylaLoop::portable};
  return loop;
}

// Fills dst_base[0 .. 256 + n) from the stream of c bytes and the raw prefix after it; throws on a
// damaged stream.
void unpack(const unsigned char* stream, std::uint64_t c, std::uint64_t n, unsigned char* dst_base) {
  unsigned char* const end = dst_base + crilayla_prefix_size + n;
  unsigned char* const floor = dst_base + crilayla_prefix_size;
  const CrilaylaLoop loop = chosen_loop().load(std::memory_order_relaxed);
  BackwardBits bits(stream, c);
  unsigned char* dst = end;
  std::uint64_t produced = 0;
  while (produced < n) {
    if (produced >= max_distance && n - produced >= 2 * max_fast_length && bits.position() >= 8) {
      FastState s{};
      bits.tell(stream, s.p, s.w, s.count);
      s.dst = dst;
      if (loop == CrilaylaLoop::bmi2) {
        fast_loop_bmi2(s, stream, floor);
      } else {
        fast_loop_portable(s, stream, floor);
      }
      bits.seek(stream, s.p, s.w, s.count);
      dst = s.dst;
      produced = static_cast<std::uint64_t>(end - dst);
    }
    // The fast loop stops before a command it cannot run, or at its bounds.
    bits.refill();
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

CrilaylaLoop crilayla_loop() { return chosen_loop().load(std::memory_order_relaxed); }

bool set_crilayla_loop(CrilaylaLoop loop) {
  if (loop == CrilaylaLoop::bmi2 && !has_bmi2()) return false;
  chosen_loop().store(loop, std::memory_order_relaxed);
  return true;
}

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
