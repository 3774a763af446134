#include "data/crilayla.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include <cpuid.h>
#include <emmintrin.h>

#include "data/task_pool.hpp"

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
  BackwardBits(const unsigned char* stream, std::uint64_t size) : base_(stream), size_(size), pos_(size) {}

  // Stream bits read so far; the next command starts here.
  std::uint64_t consumed() const { return (size_ - pos_) * 8 - count_; }

  // Starts reading at the given bit, counted from the first bit read; bit must lie in the stream.
  void skip_to(std::uint64_t bit) {
    pos_ = size_ - bit / 8;
    acc_ = 0;
    count_ = 0;
    if (bit % 8 != 0) {
      refill();
      count_ -= static_cast<unsigned>(bit % 8);
    }
  }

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
  std::uint64_t size_;
  std::uint64_t pos_;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
};

// Copies run in blocks of 16 elements: bytes when unpacking into the result, 16-bit symbols when a
// part of the stream is unpacked before the bytes above it are known (see the split below).
constexpr std::uint64_t block = 16;

// All loads come before all stores, as the two ranges may overlap. Held in registers rather than in
// a byte array, which the compiler would also store on the stack.
template <class T>
inline void move_block(T* to, const T* from) {
  constexpr int lanes = static_cast<int>(block * sizeof(T) / 16);
  __m128i v[lanes];
  for (int i = 0; i < lanes; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from) + i);
  for (int i = 0; i < lanes; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(to) + i, v[i]);
}

// move_block for 16 symbols in one 32-byte load and store instead of two of 16 bytes each: in the
// symbol loop, where every command moves a block, that is a few percent of a split's time. Only
// for functions built for AVX2, which GCC ends with vzeroupper. The value goes from its load
// straight to its store and is never spilled, which matters on mingw: its GCC may give a spilled
// 32-byte value a stack slot aligned for 16 bytes only.
typedef std::uint16_t SymbolBlock __attribute__((vector_size(32), may_alias, aligned(2)));

template <class T>
[[gnu::always_inline]] inline void move_symbols_wide(T* to, const T* from) {
  static_assert(sizeof(T) == 2);
  const SymbolBlock v = *reinterpret_cast<const SymbolBlock*>(from);
  *reinterpret_cast<SymbolBlock*>(to) = v;
}

// Copies length elements below dst from distance above (3 to 15) when the copy is longer than its
// distance: the copied elements repeat with that period, so sixteen of them are built once and
// stored at a step that is a multiple of the period, never reading what the stores write.
template <class T>
inline void copy_repeating(T* dst, std::uint64_t distance, std::uint64_t length) {
  T pattern[block];
  // pattern[15 - i] belongs at dst - 1 - i, which repeats dst - 1 - (i mod distance) + distance.
  for (unsigned i = 0, k = 0; i < block; ++i) {
    pattern[block - 1 - i] = dst[distance - 1 - k];
    if (++k == distance) k = 0;
  }
  const std::uint64_t step = block - block % distance;
  for (std::uint64_t done = 0; done < length; done += step) std::memcpy(dst - done - block, pattern, sizeof pattern);
}

// Copies length elements below dst from distance above by the byte-at-a-time rule: each takes the
// one distance above it, which this copy may have written. A 16-element move gives the right
// elements for the top min(distance, 16) of its positions, so from 16 apart moves follow each other
// and nearer copies longer than their distance repeat a pattern. Every store is 16 elements wide
// and may reach 15 below the copy: those are produced later, or lie in the raw prefix, which is
// stored last, or in the slack below a symbol buffer.
template <class T>
inline void copy_back(T* dst, std::uint64_t distance, std::uint64_t length) {
  if (distance >= block) {
    for (std::uint64_t done = 0; done < length; done += block) {
      move_block(dst - done - block, dst - done - block + distance);
    }
  } else if (length <= distance) {
    move_block(dst - block, dst - block + distance);
  } else {
    copy_repeating(dst, distance, length);
  }
}

// One command as read: a literal when distance is 0.
struct Command {
  std::uint64_t distance;
  std::uint64_t length;
  unsigned literal;
};

// Reads one command. Only the stream's bits and n decide it, never what was produced, so a parse
// that starts at a command's first bit reads the same commands from there on wherever it began.
template <bool Checked>
inline Command read_command(BackwardBits& bits, std::uint64_t n) {
  if (bits.take<Checked>(1) == 0) return {0, 1, bits.take<Checked>(8)};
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
  return {distance, length, 0};
}

// One command: a literal or a back-reference, written below dst.
template <bool Checked>
inline void run_command(BackwardBits& bits, unsigned char*& dst, std::uint64_t& produced, std::uint64_t n) {
  const Command command = read_command<Checked>(bits, n);
  if (command.distance == 0) {
    *--dst = static_cast<unsigned char>(command.literal);
    ++produced;
    return;
  }
  check(command.distance <= produced, "crilayla: back-reference before the start of the data");
  check(command.length <= n - produced, "crilayla: back-reference runs past the end");
  produced += command.length;
  copy_back(dst, command.distance, command.length);
  dst -= command.length;
}

// The fast loop's reader state (see fast_loop) and where it writes next.
template <class T>
struct FastState {
  const unsigned char* p;
  std::uint64_t w;
  unsigned count;
  T* dst;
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
template <class T>
[[gnu::noinline]] RareCopy fast_rare_copy(std::uint64_t w, T* dst) {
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
// The byte's offset is flag * 32 + field * 8.
constexpr std::uint64_t short_command_bits = 0x1310101009090909;

// What the loop needs of a command, by its flag bit and its 2- and 3-bit length fields (`code6`):
// the bytes a short command produces (1 for a literal, 3 + l2 for a copy, 3 + 3 + l3 when l2 has
// all its bits set), and a key that exceeds the command's 13-bit distance field (the distance less
// 3) exactly when it needs the rare path: 0 for a literal, the length less 3 for a copy (so a copy
// nearer than its length, whose source overlaps what it writes, takes it), and more than any 13
// bits for length fields 3 and 7, which a 5-bit field follows.
struct ShortCommands {
  std::array<unsigned char, 64> step{};
  std::array<std::uint16_t, 64> rare_key{};
};

constexpr ShortCommands short_commands = [] {
  ShortCommands t;
  for (unsigned i = 0; i < 32; ++i) {
    t.step[i] = 1;
    const unsigned l2 = i >> 3;
    t.step[32 + i] = static_cast<unsigned char>(l2 == 3 ? 6 + (i & 7) : 3 + l2);
    t.rare_key[32 + i] = static_cast<std::uint16_t>(i == 31 ? 0x2000 : t.step[32 + i] - 3);
  }
  return t;
}();

// The bits of the short command at the top of w: as short_command_bits gives them, by compares.
constexpr unsigned short_command_length(std::uint64_t w) {
  if ((w >> 63) == 0) return 9;
  return ((w >> 48) & 3) == 3 ? 19 : 16;
}

// The bits of w that name its command's entry in short_commands: gathered by BMI2's pext in their
// order, they are the code itself (flag, then the 2- and 3-bit length fields).
constexpr std::uint64_t code_mask = (std::uint64_t{1} << 63) | (std::uint64_t{0x1F} << 45);

// Two short commands in a row take bits that twelve bits of w decide: the first command's flag and
// 2-bit length field, and the second's at each place it can start (9, 16 or 19 bits down). Taking
// both lengths from one table by those bits leaves a pair one chain from w to the next w (gather,
// load, shift) where two commands in turn would need two; that chain bounds the loop.
constexpr std::uint64_t pair_mask = (std::uint64_t{1} << 63) | (std::uint64_t{3} << 48) |  // first
                                    (std::uint64_t{1} << 54) | (std::uint64_t{3} << 39) |  // after a literal
                                    (std::uint64_t{1} << 47) | (std::uint64_t{3} << 32) |  // after 16 bits
                                    (std::uint64_t{1} << 44) | (std::uint64_t{3} << 29);   // after 19 bits

// Spreads the low bits of v over the set bits of mask, lowest first: the inverse of pext.
constexpr std::uint64_t deposit(std::uint64_t v, std::uint64_t mask) {
  std::uint64_t r = 0;
  for (unsigned b = 0, k = 0; b < 64; ++b) {
    if ((mask >> b) & 1) {
      r |= ((v >> k) & 1) << b;
      ++k;
    }
  }
  return r;
}

// By the bits pair_mask gathers: the pair's bits, and 56 less them, by which the refill after the
// pair shifts its word (already shifted by the valid bits beyond 56), so that the refill's shift
// waits for the table only, as the pair's own shift does.
struct ShortPairs {
  std::array<unsigned char, 4096> bits{};
  std::array<unsigned char, 4096> refill_shift{};
};

constexpr ShortPairs short_pairs = [] {
  ShortPairs t;
  for (unsigned i = 0; i < 4096; ++i) {
    const std::uint64_t w = deposit(i, pair_mask);
    const unsigned first = short_command_length(w);
    const unsigned both = first + short_command_length(w << first);
    t.bits[i] = static_cast<unsigned char>(both);
    t.refill_shift[i] = static_cast<unsigned char>(56 - both);
  }
  return t;
}();

// pext written out: the pair loop is inlined into its one BMI2 function and has no target of its
// own, which the intrinsic would need.
inline std::uint64_t gather_bits(std::uint64_t w, std::uint64_t mask) {
  std::uint64_t r;
  asm("pext %[mask], %[w], %[r]" : [r] "=r"(r) : [w] "r"(w), [mask] "r"(mask));
  return r;
}

// The command's code6 (see ShortCommands).
inline std::uint64_t command_code(std::uint64_t w) { return gather_bits(w, code_mask); }

// The bounds of a fast loop (see fast_loop_by_command) as addresses, so that each test is one
// compare.
struct LoopBounds {
  template <class T>
  LoopBounds(const unsigned char* stream, std::uint64_t min_index, const T* floor)
      : p_stop(reinterpret_cast<std::uintptr_t>(stream) + min_index),
        dst_stop(reinterpret_cast<std::uintptr_t>(floor) + 2 * max_fast_length * sizeof(T)) {}

  template <class T>
  bool hold(const unsigned char* p, const T* dst) const {
    return reinterpret_cast<std::uintptr_t>(p) >= p_stop && reinterpret_cast<std::uintptr_t>(dst) >= dst_stop;
  }

  std::uintptr_t p_stop;
  std::uintptr_t dst_stop;
};

// Runs commands from the reader state in `state` until one has an 8-bit length field or the bounds
// below no longer hold; `state` is left at that command. The loop stops before loading from below
// stream + min_index (at least 8), which callers use to stop ahead of a given bit.
//
// Reader state: `w` holds the next bits from its top bit down, `count` of them valid; `p` is one
// past the next stream byte to load. A refill ORs in the eight bytes below `p` under the valid bits
// and steps `p` over the whole bytes that fit, leaving 56 to 63 valid bits: enough for two commands
// of up to 24 bits. Bits below the valid ones are the stream's own next bits (or zero), so a later
// refill ORs them in again unchanged. Inside the loop only the low six bits of `count` are exact (a
// command's length is subtracted with the bytes above it in short_command_bits), which is all a
// shift count or the refill uses.
//
// Bounds, proven once per group of two commands: at least min_index stream bytes lie below `p` (the
// refill's load needs eight), and at least 2 * 44 bytes remain to produce, so no copy runs past the end and
// the byte rule would run both commands. The caller enters only when every source lies inside what
// is written (max_distance bytes of the result, or a symbol buffer's window); no per-command check
// is left.
//
// Literals and copies of 3 to 12 bytes from at least their length above take no branch on their
// kind, because the two interleave too irregularly for a predictor: a literal's byte is stored,
// then 16 bytes from the copy's source are stored either from the destination down (a copy, which
// overwrites the byte) or from one below it (a literal, whose byte stays); the bytes below the
// command are produced later. A copy from less than 16 above still gets its bytes right, as they
// come from the top of the 16, above the destination. Only the other copies branch away.
template <class T>
[[gnu::always_inline]] inline void fast_loop_by_command(FastState<T>& state, const unsigned char* stream,
                                                        std::uint64_t min_index, const T* floor) {
  const unsigned char* p = state.p;
  std::uint64_t w = state.w;
  unsigned count = state.count;
  T* dst = state.dst;
  const LoopBounds bounds(stream, min_index, floor);
  while (bounds.hold(p, dst)) {
    std::uint64_t word;
    std::memcpy(&word, p - 8, 8);
    w |= word >> (count & 63);
    p -= ((63 - count) >> 3) & 7;
    count |= 56;
    for (int k = 0; k < 2; ++k) {
      // Fields are cut out of w by rotating it, which BMI2 does without a copy of w, and masking.
      const std::uint64_t fields = std::rotr(w, 45);  // flag, 13-bit distance, 2- and 3-bit length fields
      const unsigned code = static_cast<unsigned>((std::rotr(w, 58) & 32) | (fields & 24));
      const unsigned code6 = code | static_cast<unsigned>(fields & 7);
      const std::uint64_t distance_field = std::rotr(w, 50) & 0x1FFF;
      if (short_commands.rare_key[code6] > distance_field) [[unlikely]] {
        const RareCopy r = fast_rare_copy(w, dst);
        if (r.bits == 0) goto leave;
        dst -= r.length;
        w <<= r.bits;
        count -= static_cast<unsigned>(r.bits);
        continue;
      }
      const std::uint64_t is_copy = w >> 63;
      const std::uint64_t distance = distance_field + 3;
      // Only the low six bits of a shift count or of `count` matter (see the loop's note), so the
      // length is not masked out of the constant.
      const auto bits = static_cast<unsigned>(short_command_bits >> code);
      dst[-1] = static_cast<T>(std::rotr(w, 55) & 0xFF);
      move_block(dst - 17 + is_copy, dst - 16 + distance);
      dst -= short_commands.step[code6];
      w <<= bits & 63;
      count -= bits;
    }
  }
leave:
  state = {p, w, count & 63, dst};
}

// fast_loop_by_command's work in pairs, for processors with a fast pext; with `Wide`, 16-bit
// symbols move by AVX2 (see move_symbols_wide). Two short commands run as a pair: the second's
// fields are cut out of w shifted by the first's length, off the chain, while w moves on by the
// pair's bits at once (see pair_mask), and the refill that follows is folded into that move.
// `count` is exact here, so the refill's step is 7 - count / 8 bytes: one shift, as the next
// refill's load waits for it. Each refill loads below the `p` that the last test of the bounds
// passed; a group of the bounds' proof is a pair, or a command or two that ends with one for the
// rare path.
template <class T, bool Wide>
[[gnu::always_inline]] inline void fast_loop_by_pair(FastState<T>& state, const unsigned char* stream,
                                                     std::uint64_t min_index, const T* floor) {
  const unsigned char* p = state.p;
  std::uint64_t w = state.w;
  unsigned count = state.count;
  T* dst = state.dst;
  const LoopBounds bounds(stream, min_index, floor);
  const auto within = [&] { return bounds.hold(p, dst); };
  // Refills within the bounds; false, leaving the state as it is or refilled, when they fail
  // before the refill or after it, as the pair's own refill loads below the `p` it leaves.
  const auto refill = [&] {
    if (!within()) return false;
    std::uint64_t word;
    std::memcpy(&word, p - 8, 8);
    w |= word >> count;
    p = p - 7 + (count >> 3);
    count |= 56;
    return within();
  };
  // A short command at the top of `at`: its code6 and distance field were cut out already.
  const auto run_short = [&](std::uint64_t at, std::uint64_t code6, std::uint64_t distance_field) {
    dst[-1] = static_cast<T>(std::rotr(at, 55) & 0xFF);
    if constexpr (Wide) {
      move_symbols_wide(dst - 17 + (at >> 63), dst - 13 + distance_field);
    } else {
      move_block(dst - 17 + (at >> 63), dst - 13 + distance_field);
    }
    dst -= short_commands.step[code6];
  };
  // The command at the top of w takes the rare path; false when it has an 8-bit length field.
  const auto run_rare = [&] {
    const RareCopy r = fast_rare_copy(w, dst);
    if (r.bits == 0) return false;
    dst -= r.length;
    w <<= r.bits;
    count -= static_cast<unsigned>(r.bits);
    return true;
  };
  if (!refill()) goto leave;
  for (;;) {
    // The code by pext, the distance field by rotating w, which BMI2 does without a copy of w.
    const std::uint64_t code6 = command_code(w);
    const std::uint64_t distance_field = std::rotr(w, 50) & 0x1FFF;
    if (short_commands.rare_key[code6] > distance_field) [[unlikely]] {
      if (!run_rare() || !refill()) goto leave;
      continue;
    }
    const unsigned bits = static_cast<unsigned>(short_command_bits >> (code6 & 0x38)) & 63;
    run_short(w, code6, distance_field);
    const std::uint64_t w2 = w << bits;
    const std::uint64_t code6_2 = command_code(w2);
    const std::uint64_t distance_field_2 = std::rotr(w2, 50) & 0x1FFF;
    if (short_commands.rare_key[code6_2] > distance_field_2) [[unlikely]] {
      w = w2;
      count -= bits;
      if (!run_rare() || !refill()) goto leave;
      continue;
    }
    const std::uint64_t pair = gather_bits(w, pair_mask);
    const unsigned both = short_pairs.bits[pair];
    const unsigned refill_shift = short_pairs.refill_shift[pair];
    run_short(w2, code6_2, distance_field_2);
    // Shifts the pair out and refills at once: count is 56 to 63 here, so the word shifted by
    // count - 56 and then by 56 - both is the word shifted by the valid bits left.
    std::uint64_t word;
    std::memcpy(&word, p - 8, 8);
    w = (w << both) | ((word >> (count & 7)) >> refill_shift);
    count -= both;
    p = p - 7 + (count >> 3);
    count |= 56;
    if (!within()) goto leave;
  }
leave:
  state = {p, w, count & 63, dst};
}

// The loop for the x86-64 baseline, by command; and with BMI2, by pair, whose pext gathers the
// pair's bits and whose shifts by a register take one micro-operation instead of three.
template <class T>
[[gnu::noinline]] void fast_loop_portable(FastState<T>& state, const unsigned char* stream, std::uint64_t min_index,
                                          const T* floor) {
  fast_loop_by_command(state, stream, min_index, floor);
}

template <class T>
[[gnu::noinline, gnu::target("bmi2")]] void fast_loop_bmi2(FastState<T>& state, const unsigned char* stream,
                                                          std::uint64_t min_index, const T* floor) {
  fast_loop_by_pair<T, false>(state, stream, min_index, floor);
}

// The symbol loop with AVX2's moves; bytes move 16 at a time in either.
[[gnu::noinline, gnu::target("bmi2,avx2")]] void fast_loop_avx2(FastState<std::uint16_t>& state,
                                                               const unsigned char* stream, std::uint64_t min_index,
                                                               const std::uint16_t* floor) {
  fast_loop_by_pair<std::uint16_t, true>(state, stream, min_index, floor);
}

template <class T>
void run_fast_loop(CrilaylaLoop loop, FastState<T>& state, const unsigned char* stream, std::uint64_t min_index,
                   const T* floor) {
  if constexpr (sizeof(T) == 2) {
    if (loop == CrilaylaLoop::avx2) {
      fast_loop_avx2(state, stream, min_index, floor);
      return;
    }
  }
  if (loop != CrilaylaLoop::portable) {
    fast_loop_bmi2(state, stream, min_index, floor);
  } else {
    fast_loop_portable(state, stream, min_index, floor);
  }
}

bool has_bmi2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2");
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// AMD's processors before family 19h (Zen 3), and Hygon's, run pext in microcode, many times
// slower than the shifts it stands for; the portable loop, whose shifts by a register are single
// operations there too, is then the faster one.
bool pext_is_slow() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return false;
  char vendor[12];
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  const std::string_view name(vendor, sizeof vendor);
  if (name != "AuthenticAMD" && name != "HygonGenuine") return false;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return true;
  unsigned family = (a >> 8) & 0xF;
  if (family == 0xF) family += (a >> 20) & 0xFF;
  return family < 0x19;
}

std::atomic<CrilaylaLoop>& chosen_loop() {
  static std::atomic<CrilaylaLoop> loop{!has_bmi2() || pext_is_slow() ? CrilaylaLoop::portable
                                        : has_avx2()                   ? CrilaylaLoop::avx2
                                                                       : CrilaylaLoop::bmi2};
  return loop;
}

// The parse's place in the stream and in the result.
struct Cursor {
  BackwardBits bits;
  unsigned char* dst;
  std::uint64_t produced;
};

// The stream, the count it must produce, and the result's bounds: commands write below end and
// above floor (the raw prefix's end).
struct Job {
  const unsigned char* stream;
  std::uint64_t c;
  std::uint64_t n;
  unsigned char* end;
  unsigned char* floor;
  CrilaylaLoop loop;
};

constexpr std::uint64_t no_stop = std::numeric_limits<std::uint64_t>::max();

// The least stream index the fast loop may load from so that no command it runs starts at or past
// stop_bit: a group of two commands takes at most 48 bits, and the group starts at most 8 * (c -
// index) bits in.
std::uint64_t fast_min_index(std::uint64_t c, std::uint64_t stop_bit) {
  if (stop_bit == no_stop) return 8;
  if (stop_bit < 48) return c + 1;
  return std::max<std::uint64_t>(8, c - std::min(c, (stop_bit - 48) / 8));
}

// One command by the careful path.
void step(const Job& job, Cursor& cur) {
  cur.bits.refill();
  if (cur.bits.available() >= 24) [[likely]] {
    run_command<false>(cur.bits, cur.dst, cur.produced, job.n);
  } else {
    run_command<true>(cur.bits, cur.dst, cur.produced, job.n);
  }
}

// Runs commands from `cur` until n bytes are produced or the next command would start at or past
// stop_bit; throws on a damaged stream.
void run_serial(const Job& job, Cursor& cur, std::uint64_t stop_bit) {
  const std::uint64_t min_index = fast_min_index(job.c, stop_bit);
  const auto more = [&] { return cur.produced < job.n && cur.bits.consumed() < stop_bit; };
  while (more()) {
    if (cur.produced >= max_distance && job.n - cur.produced >= 2 * max_fast_length &&
        cur.bits.position() >= min_index) {
      FastState<unsigned char> s{};
      cur.bits.tell(job.stream, s.p, s.w, s.count);
      s.dst = cur.dst;
      run_fast_loop(job.loop, s, job.stream, min_index, job.floor);
      cur.bits.seek(job.stream, s.p, s.w, s.count);
      cur.dst = s.dst;
      cur.produced = static_cast<std::uint64_t>(job.end - cur.dst);
      // The fast loop stops before a command it cannot run, or at its bounds.
      if (!more()) break;
    }
    step(job, cur);
  }
}

// Fills dst_base[0 .. 256 + n) from the stream of c bytes and the raw prefix after it; throws on a
// damaged stream.
void unpack(const unsigned char* stream, std::uint64_t c, std::uint64_t n, unsigned char* dst_base) {
  const Job job{stream, c, n, dst_base + crilayla_prefix_size + n, dst_base + crilayla_prefix_size,
                chosen_loop().load(std::memory_order_relaxed)};
  Cursor cur{BackwardBits(stream, c), job.end, 0};
  run_serial(job, cur, no_stop);
  // Last, because copies near the bottom store into its place.
  std::memcpy(dst_base, stream + c, crilayla_prefix_size);
}

// ---- unpacking one large stream on several threads ----
//
// Each command's start depends on the length of the one before, so one parse cannot go faster than
// that chain. The split cuts the stream into pieces by bit count. Piece 0 is unpacked into the
// result as usual. Every other piece is parsed from its first bit as if a command began there:
// a guess, but a parse that lands on a true command start reads the true commands from there on
// (read_command depends on the bits alone), and a parse of this code falls into step with the
// true one within a few commands. The piece records its first `candidates` command starts; after
// them its body begins.
//
// A piece knows neither the bytes above it nor where in the result its body lies, so it writes
// 16-bit symbols below a window of 8194 symbols that stand for the bytes above the body:
//
//   0 .. 255       that byte
//   256 + i        the result byte i positions above the body's first byte (i < 8194)
//
// Copies copy symbols, so a copy of a copy of a byte above still names that byte; one offset, the
// body's place, resolves them all, and they only ever name bytes above the body.
//
// Then, in order, the true parse (the walk) arrives from above at each piece: it runs true
// commands, into the result and with every check, until it stands on one of the piece's candidate
// starts, then on to the body's start, so the parse before the body is exact. The body is taken
// when nothing it holds could have failed the serial checks: its sources lie below the result's
// top (the body starts at least 8194 bytes in) and it ends within n. Its last 8194 symbols are
// resolved at once, which the true parse needs as the bytes above it, and the parse jumps to where
// the piece stopped. A piece the parse does not meet, or cannot take, is unpacked by the parse
// itself on its way down. A piece whose parse has not ended when the walk arrives is unpacked by
// the walk too, until the parse ends: then the walk's commands from the piece's start are read
// again by their bits alone to find where it met the candidates and where the body starts, and
// the walk takes the body from the next checkpoint it reaches (its top being the walk's own
// bytes). Once the parse is past a piece, the rest of its body is resolved on any thread, beside
// the parse going on below it: its symbols name bytes above the body only, which are final by
// then, and the parse reads no further up than the 8194 bytes resolved at once.
//
// The true parse is the serial unpacker's own loop from the serial unpacker's own states, so a
// damaged stream fails in it with the serial error; even so, any failure unpacks the stream again
// on one thread, whose result or error is the one returned.

// The symbols a piece may write: window above, slack below for stores that reach past a copy.
constexpr std::uint64_t window = max_distance;
constexpr std::uint64_t slack = 2 * block;
constexpr std::uint16_t first_window_symbol = 256;

// A point the piece passed: the bit its next command starts at and the symbols written by then.
struct Checkpoint {
  std::uint64_t bit;
  std::uint64_t length;
};

struct Piece {
  std::uint64_t start_bit = 0;
  std::uint64_t stop_bit = 0;  // the piece's commands start before it
  std::uint64_t capacity = 0;  // body symbols it may write
  std::vector<std::uint64_t> candidates;  // command starts; the last is the body's start
  std::vector<Checkpoint> checkpoints;    // in the body, in order; the last is where it stopped
  std::uint16_t* top = nullptr;           // the body's first symbol is top[-1]
  std::size_t buffer = 0;                 // of the split's symbol buffers, the one it holds
  bool holds_buffer = false;              // from its parse's start until nothing touches the buffer
  bool parsed = false;                    // ran to its end without an error
  bool cut_short = false;                 // ended before stop_bit for the walk
  // Set when the true parse takes the body: where it lies, which part of it is taken (the parse
  // may have unpacked its top itself), and how much the parse has already resolved from its end.
  bool taken = false;
  std::uint64_t body_start = 0;
  std::uint64_t taken_from = 0;
  std::uint64_t body_length = 0;
  std::uint64_t resolved = 0;
};

// The symbol buffers, kept between calls so that their pages are the process's already. Only the
// pool's lease holder touches them. A piece holds one from the start of its parse until its body
// is resolved, or the walk passed it without taking it; fewer buffers than pieces, handed out last
// freed first, keep the symbols that are written next in the caches, where the last resolve read
// them.
std::vector<std::vector<std::uint16_t>>& piece_buffers() {
  static auto* const buffers = new std::vector<std::vector<std::uint16_t>>;
  return *buffers;
}

// Buffers larger than this are given back after the call.
constexpr std::size_t kept_buffer_symbols = 4u << 20;

// Parses one piece from its first bit: candidates, then the body into the symbol buffer. Stops
// before the first command at or past stop_bit, or that would not fit, or that the stream cannot
// hold, or at the next checkpoint once the walk `wants` the piece (see SplitWork), and gives up
// once `abandoned`. Throws nothing the caller must see: a failure or giving up leaves `parsed`
// false.
void speculate(const Job& job, Piece& piece, unsigned candidates, const std::atomic<bool>& abandoned,
               const std::atomic<bool>& wanted) {
  BackwardBits bits(job.stream, job.c);
  bits.skip_to(piece.start_bit);
  piece.candidates.clear();
  piece.checkpoints.clear();
  // The candidates: only their starts matter, as the true parse redoes these commands.
  for (unsigned i = 0; i < candidates; ++i) {
    const std::uint64_t at = bits.consumed();
    if (at >= piece.stop_bit) break;
    piece.candidates.push_back(at);
    (void)read_command<true>(bits, job.n);
  }
  const std::uint64_t body_bit = bits.consumed();
  piece.candidates.push_back(body_bit);

  std::uint16_t* const top = piece.top;
  for (std::uint64_t i = 0; i < window; ++i) top[i] = static_cast<std::uint16_t>(first_window_symbol + i);
  std::uint16_t* const floor = top - piece.capacity;
  std::uint16_t* dst = top;
  const std::uint64_t min_index = fast_min_index(job.c, piece.stop_bit);
  piece.checkpoints.push_back({body_bit, 0});
  // The fast loop runs in stretches, so that a body that runs past the result's end can still be
  // taken up to a checkpoint before it.
  // Checkpoints every stretch, a few per piece, so that a walk that unpacked the top of the
  // piece itself wastes little of its body.
  const std::uint64_t stretch = std::clamp<std::uint64_t>((piece.stop_bit - piece.start_bit) / 16, 256, 16u << 10);
  while (bits.consumed() < piece.stop_bit) {
    if (abandoned.load(std::memory_order_relaxed)) return;
    // After one stretch at least, which is little beside the piece.
    if (dst != top && wanted.load(std::memory_order_relaxed)) {
      piece.cut_short = true;
      break;
    }
    if (bits.position() >= min_index) {
      std::uint16_t* stretch_floor = dst - floor > static_cast<std::ptrdiff_t>(stretch) ? dst - stretch : floor;
      // The buffer's lines were last held by other threads (a resolve read them, another parse
      // wrote them). The loop's small stores each wait for their line, a few lines at a time,
      // which made parses in the pool half again as slow as alone; one fill of the stretch first
      // brings its lines over at the speed of a stream.
      std::memset(stretch_floor, 0, static_cast<std::size_t>(dst - stretch_floor) * sizeof *dst);
      FastState<std::uint16_t> s{};
      bits.tell(job.stream, s.p, s.w, s.count);
      s.dst = dst;
      run_fast_loop(job.loop, s, job.stream, min_index, stretch_floor);
      bits.seek(job.stream, s.p, s.w, s.count);
      dst = s.dst;
      if (bits.consumed() >= piece.stop_bit) break;
    }
    const BackwardBits before = bits;
    bits.refill();
    Command command{};
    try {
      command = bits.available() >= 24 ? read_command<false>(bits, job.n) : read_command<true>(bits, job.n);
    } catch (const std::exception&) {
      bits = before;  // the stream ends: the true parse finds out how
      break;
    }
    if (command.length > static_cast<std::uint64_t>(dst - floor)) {
      bits = before;
      break;
    }
    if (command.distance == 0) {
      *--dst = static_cast<std::uint16_t>(command.literal);
    } else {
      copy_back(dst, command.distance, command.length);
      dst -= command.length;
    }
    const auto length = static_cast<std::uint64_t>(top - dst);
    if (length - piece.checkpoints.back().length >= stretch) piece.checkpoints.push_back({bits.consumed(), length});
  }
  piece.checkpoints.push_back({bits.consumed(), static_cast<std::uint64_t>(top - dst)});
  piece.parsed = true;
}

// Turns body symbols [from, to), counted from the body's top, into result bytes below out_top.
// Window symbols name bytes above out_top, which are final. A symbol is an index into the 256
// byte values followed by those bytes. Sixteen symbols at a time are packed to bytes and stored
// when none of them is a window symbol, as in about half of a picture's body; else, as nearly
// everywhere in text, all sixteen are looked up, which takes no branch on where the window symbols
// lie, and gathered eight to a word, as the stores of single bytes would bound the loop.
void resolve(const std::uint16_t* top, unsigned char* out_top, std::uint64_t from, std::uint64_t to) {
  unsigned char table[first_window_symbol + window];
  for (unsigned i = 0; i < first_window_symbol; ++i) table[i] = static_cast<unsigned char>(i);
  std::memcpy(table + first_window_symbol, out_top, window);
  const std::uint16_t* s = top - to;
  unsigned char* o = out_top - to;
  const std::uint64_t count = to - from;
  std::uint64_t k = 0;
  for (; k + 16 <= count; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 8));
    const __m128i high = _mm_or_si128(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), _mm_packus_epi16(a, b));
    } else {
      for (unsigned j = 0; j < 16; j += 8) {
        std::uint64_t bytes = 0;
        for (unsigned q = 0; q < 8; ++q) bytes |= std::uint64_t{table[s[k + j + q]]} << (8 * q);
        std::memcpy(o + k + j, &bytes, 8);
      }
    }
  }
  for (; k < count; ++k) o[k] = table[s[k]];
}

// Takes piece's body from checkpoint `from`, where the true parse stands with the body starting
// body_start bytes into the result, to the last checkpoint that ends within n; else leaves the
// parse where it is. The body's sources all lie at most 8194 above it, so inside the result.
void take_body(const Job& job, Cursor& cur, Piece& piece, std::uint64_t body_start, const Checkpoint& from) {
  if (body_start < max_distance) return;
  const std::uint64_t room = job.n - body_start;
  auto last = piece.checkpoints.end();
  while (last != piece.checkpoints.begin() && std::prev(last)->length > room) --last;
  if (last == piece.checkpoints.begin()) return;
  const Checkpoint end = *std::prev(last);
  if (end.length <= from.length) return;
  piece.taken = true;
  piece.body_start = body_start;
  piece.taken_from = from.length;
  piece.body_length = end.length;
  piece.resolved = std::min(end.length - from.length, max_distance);
  resolve(piece.top, job.end - body_start, end.length - piece.resolved, end.length);
  cur.bits.skip_to(end.bit);
  cur.produced = body_start + end.length;
  cur.dst = job.end - cur.produced;
}

// Moves the true parse through piece `piece` if it meets it, and takes its body when it may; else
// leaves the parse where it got, the piece for the parse to unpack itself. Returns the candidate
// met, or -1.
int stitch(const Job& job, Cursor& cur, Piece& piece) {
  if (!piece.parsed || cur.produced >= job.n) return -1;
  run_serial(job, cur, piece.candidates.front());
  std::size_t i = 0;
  for (;;) {
    if (cur.produced >= job.n) return -1;
    const std::uint64_t at = cur.bits.consumed();
    while (i < piece.candidates.size() && piece.candidates[i] < at) ++i;
    if (i == piece.candidates.size()) return -1;
    if (piece.candidates[i] == at) break;
    step(job, cur);
  }
  const int met = static_cast<int>(i);
  const std::uint64_t body_bit = piece.candidates.back();
  run_serial(job, cur, body_bit);
  if (cur.bits.consumed() == body_bit) take_body(job, cur, piece, cur.produced, piece.checkpoints.front());
  return met;
}

// Where the true parse from `from` (a command start) meets piece's candidates: the candidate, and
// the bytes produced by the body's start, found by reading the commands' bits alone; -1 when it
// does not meet them before n bytes, or the stream fails (the true parse will find out how).
std::pair<int, std::uint64_t> replay_to_body(const Job& job, const Cursor& from, const Piece& piece) {
  BackwardBits bits = from.bits;
  std::uint64_t produced = from.produced;
  const std::uint64_t body_bit = piece.candidates.back();
  std::size_t i = 0;
  int met = -1;
  try {
    for (;;) {
      const std::uint64_t at = bits.consumed();
      if (met < 0) {
        while (i < piece.candidates.size() && piece.candidates[i] < at) ++i;
        if (i == piece.candidates.size()) return {-1, 0};
        if (piece.candidates[i] == at) met = static_cast<int>(i);
      }
      if (met >= 0 && at >= body_bit) break;
      if (produced >= job.n) return {-1, 0};
      produced += read_command<true>(bits, job.n).length;
    }
  } catch (const std::exception&) {
    return {-1, 0};
  }
  if (bits.consumed() != body_bit || produced > job.n) return {-1, 0};
  return {met, produced};
}

// Piece k's step while its parse still runs: the true parse unpacks the piece in stretches, and
// once the parse has ended and is found to agree with it from the body's start, jumps from the
// next checkpoint to the body's end. `ended` tells whether the parse has ended.
int catch_up(const Job& job, Cursor& cur, Piece& piece, const std::function<bool()>& ended) {
  run_serial(job, cur, piece.start_bit);
  const Cursor from = cur;
  // Between looks at the parse: a few per piece, and no more often than a lock is worth.
  const std::uint64_t stretch_bits = std::clamp<std::uint64_t>((piece.stop_bit - piece.start_bit) / 4, 64, 32u << 10);
  while (cur.produced < job.n && cur.bits.consumed() < piece.stop_bit) {
    run_serial(job, cur, std::min(piece.stop_bit, cur.bits.consumed() + stretch_bits));
    if (cur.produced < job.n && cur.bits.consumed() < piece.stop_bit && ended()) {
      if (!piece.parsed) return -1;
      const auto [met, body_start] = replay_to_body(job, from, piece);
      if (met < 0) return -1;
      auto next = piece.checkpoints.begin();
      while (next != piece.checkpoints.end() && next->bit < cur.bits.consumed()) ++next;
      if (next == piece.checkpoints.end()) return met;
      run_serial(job, cur, next->bit);
      if (cur.bits.consumed() == next->bit && cur.produced == body_start + next->length) {
        take_body(job, cur, piece, body_start, *next);
      }
      return met;
    }
  }
  return -1;
}

// Who does what in a split. The work is a chain of walk steps (step 0 unpacks piece 0 into the
// result, step k stitches piece k, the last runs the parse to the end), one parse per later piece,
// and one resolve per piece the walk has passed. Every thread, the caller's and the pool's alike,
// takes whatever is ready, in that order: the walk's next step, else the first piece ahead of the
// walk that nobody parses yet (while a symbol buffer is free), else a body nobody resolves yet.
// The walk unpacks a piece that nobody parses itself. At a piece whose parse runs, the thread free
// for the step takes the other work first, the parse ends at its next checkpoint (see `wanted`),
// and its thread takes the walk on: unpacking the piece beside its parse would do it twice, and
// the rest of the piece costs less as bytes than as symbols. Only when nothing else is left does the
// walk unpack that piece itself, jumping ahead once the parse ends, so the split is never much
// slower than one thread however few of the pool's threads the machine (it is shared) runs, and a
// thread that stops for long inside a parse only loses its piece, or the part the walk unpacked.
struct SplitWork {
  SplitWork(const Job& j, unsigned pieces, unsigned c, CrilaylaWalk how, CrilaylaSplitTrace* t)
      : job(j),
        candidates(c),
        walk(how),
        trace(t),
        parts(pieces),
        parse(pieces, 0),
        resolve(pieces, 0),
        abandoned(pieces),
        wanted(pieces),
        cur{BackwardBits(j.stream, j.c), j.end, 0} {
    if (how == CrilaylaWalk::waits_for_a_cut_parse) {
      for (auto& flag : wanted) flag.store(true, std::memory_order_relaxed);
    }
  }

  const Job job;
  const unsigned candidates;
  const CrilaylaWalk walk;
  CrilaylaSplitTrace* const trace;
  std::vector<Piece> parts;

  // Under `lock`; `changed` is told when work becomes ready or the split ends.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> parse;    // per piece: 0 nobody has it, 1 running, 2 done, 3 passed unparsed
  std::vector<int> resolve;  // per piece: 0 not handed yet, 1 ready, 2 running, 3 done or nothing to do
  std::size_t steps = 0;     // walk steps done
  bool walking = false;      // a thread runs the next step
  bool failed = false;       // a step failed: no more steps, parses or resolves start
  int running = 0;           // parses and resolves that have started and not ended
  // Per symbol buffer, where a body's first symbol goes; and those no piece holds, the last freed
  // last.
  std::vector<std::uint16_t*> buffer_tops;
  std::vector<std::size_t> free_buffers;
  // The times `changed` was told; written under the lock, watched without it.
  std::atomic<std::uint64_t> changes{0};

  // Per piece, set when the walk is past it: a parse still running may stop (it is then not
  // `parsed`). Read without the lock.
  std::vector<std::atomic<bool>> abandoned;
  // Per piece, set when the walk has reached it while its parse runs: the parse ends at its next
  // checkpoint, and its thread takes the walk on from there, unpacking the rest of the piece into
  // the result as bytes, which costs less than symbols and their resolve. Read without the lock.
  std::vector<std::atomic<bool>> wanted;

  Cursor cur;  // the walk's parse; only the thread running a step touches it

  bool finished() const { return failed || steps == parts.size() + 1; }
};

// Gives piece k's buffer back once neither its parse nor its resolve can touch it; under the lock.
void release_buffer(SplitWork& w, std::size_t k) {
  Piece& piece = w.parts[k];
  if (piece.holds_buffer && w.parse[k] == 2 && w.resolve[k] == 3) {
    piece.holds_buffer = false;
    w.free_buffers.push_back(piece.buffer);
  }
}

// What a thread does next, chosen under the lock.
enum class Task { none, step, parse, resolve };

Task next_task(SplitWork& w, std::size_t& k) {
  if (w.failed) return Task::none;
  const std::size_t pieces = w.parts.size();
  const bool can_step = !w.walking && w.steps <= pieces;
  const bool parse_runs = can_step && w.steps != 0 && w.steps != pieces && w.parse[w.steps] == 1;
  if (can_step &&
      (w.walk == CrilaylaWalk::goes_on ? !parse_runs : w.steps == 0 || w.steps == pieces || w.parse[w.steps] == 2)) {
    k = w.steps;
    return Task::step;
  }
  if (parse_runs && w.walk == CrilaylaWalk::goes_on) w.wanted[w.steps].store(true, std::memory_order_relaxed);
  // Pieces the walk is past or on are no use any more.
  for (std::size_t i = std::max<std::size_t>(1, w.steps + (w.walking ? 1 : 0)); i < pieces && !w.free_buffers.empty();
       ++i) {
    if (w.parse[i] == 0) {
      k = i;
      return Task::parse;
    }
  }
  for (std::size_t i = 1; i < pieces; ++i) {
    if (w.resolve[i] == 1) {
      k = i;
      return Task::resolve;
    }
  }
  if (w.walk == CrilaylaWalk::goes_on && parse_runs) {
    k = w.steps;
    return Task::step;
  }
  return Task::none;
}

// Walk step k, by piece k's parse as it stood when the step began (see SplitWork::parse); throws
// on a damaged stream.
void run_step(SplitWork& w, std::size_t k, int parsed) {
  const Job& job = w.job;
  const std::size_t pieces = w.parts.size();
  if (k == 0) {
    run_serial(job, w.cur, w.parts[1].start_bit);
  } else if (k == pieces) {
    run_serial(job, w.cur, no_stop);
  } else {
    Piece& piece = w.parts[k];
    int met = -1;
    if (parsed == 2) {
      met = stitch(job, w.cur, piece);
    } else if (parsed == 1) {
      met = catch_up(job, w.cur, piece, [&] {
        const std::lock_guard<std::mutex> guard(w.lock);
        return w.parse[k] == 2;
      });
    } else {
      run_serial(job, w.cur, piece.stop_bit);
    }
    if (w.trace) {
      w.trace->meetings.push_back(met);
      w.trace->taken.push_back(piece.taken ? piece.body_length - piece.taken_from : 0);
      w.trace->unpacked_first.push_back(piece.taken ? piece.taken_from : 0);
      w.trace->cut_short.push_back(piece.parsed && piece.cut_short);
    }
  }
}

void run_parse(SplitWork& w, std::size_t k) {
  try {
    speculate(w.job, w.parts[k], w.candidates, w.abandoned[k], w.wanted[k]);
  } catch (...) {
    w.parts[k].parsed = false;
  }
}

// The rest of piece k's body below what the walk resolved; the walk is past it, so the bytes its
// symbols name are final.
void run_resolve(SplitWork& w, std::size_t k) {
  const Piece& p = w.parts[k];
  resolve(p.top, w.job.end - p.body_start, p.taken_from, p.body_length - p.resolved);
}

// Waits, holding `guard` again on return, until `changed` is told. Watches for a while first: the
// next task or the split's end usually comes soon.
void wait_for_change(SplitWork& w, std::unique_lock<std::mutex>& guard) {
  const std::uint64_t seen = w.changes.load(std::memory_order_relaxed);
  guard.unlock();
  watch_for_change(w.changes, seen, std::chrono::microseconds(50));
  lock_soon(guard);
  w.changed.wait(guard, [&] { return w.changes.load(std::memory_order_relaxed) != seen; });
}

// One thread's share: runs ready tasks until the split is finished, then, on the caller's thread
// (`last`), waits for the tasks other threads still run, which touch the buffers. Pool threads
// leave once nothing is left to start.
void work_on(SplitWork& w, bool last) {
  std::unique_lock<std::mutex> guard(w.lock, std::defer_lock);
  lock_soon(guard);
  for (;;) {
    std::size_t k = 0;
    const Task task = next_task(w, k);
    if (task == Task::none) {
      if (w.finished()) {
        if (!last || w.running == 0) return;
      }
      wait_for_change(w, guard);
      continue;
    }
    bool ok = true;
    int parsed = 0;
    if (task == Task::step) {
      w.walking = true;
      if (k >= 1 && k < w.parts.size()) {
        parsed = w.parse[k];
        if (parsed == 0) w.parse[k] = 3;  // nobody starts it now
        if (w.walk == CrilaylaWalk::waits_then_catches_up) parsed = 1;
      }
    } else {
      if (task == Task::parse) {
        Piece& piece = w.parts[k];
        piece.buffer = w.free_buffers.back();
        w.free_buffers.pop_back();
        piece.holds_buffer = true;
        piece.top = w.buffer_tops[piece.buffer];
      }
      (task == Task::parse ? w.parse : w.resolve)[k] = task == Task::parse ? 1 : 2;
      ++w.running;
    }
    guard.unlock();
    if (task == Task::step) {
      try {
        run_step(w, k, parsed);
      } catch (...) {
        ok = false;
      }
    } else if (task == Task::parse) {
      run_parse(w, k);
    } else {
      run_resolve(w, k);
    }
    lock_soon(guard);
    if (task == Task::step) {
      w.walking = false;
      if (!ok) {
        w.failed = true;
      } else {
        if (k >= 1 && k < w.parts.size()) {
          w.resolve[k] = w.parts[k].taken ? 1 : 3;
          w.abandoned[k].store(true, std::memory_order_relaxed);
          release_buffer(w, k);
        }
        ++w.steps;
      }
    } else {
      (task == Task::parse ? w.parse : w.resolve)[k] = task == Task::parse ? 2 : 3;
      --w.running;
      release_buffer(w, k);
    }
    w.changes.fetch_add(1, std::memory_order_release);
    w.changed.notify_all();
  }
}

// The split unpacker; false when it failed, leaving the result to the serial unpacker.
bool unpack_split(const unsigned char* stream, std::uint64_t c, std::uint64_t n, unsigned char* dst_base,
                  const CrilaylaSplit& split, unsigned pieces, TaskPool::Lease& lease, CrilaylaSplitTrace* trace) {
  const Job job{stream, c, n, dst_base + crilayla_prefix_size + n, dst_base + crilayla_prefix_size,
                chosen_loop().load(std::memory_order_relaxed)};
  const int helpers = std::min(split.threads < 0 ? TaskPool::helper_limit() : split.threads,
                               static_cast<int>(pieces) - 1);
  const std::uint64_t bits = c * 8;
  SplitWork work(job, pieces, split.candidates, split.walk, trace);
  // Room for twice a piece's mean share of the result, and more for short pieces: the longest
  // piece (see below) still has a third more than twice its own. One that fills its buffer stops,
  // and the walk unpacks the rest of it.
  const std::uint64_t capacity = std::min<std::uint64_t>(n, 2 * (n / pieces) + (64u << 10));
  // Pieces shrink along the stream, from one and a half times the mean to half of it: the last
  // parses end soon after the others, and the walk, which unpacks the rest of a piece whose parse
  // it reaches, has less left to do alone at the end. Cut k lies at x (3 - x) / 2 of the bits for
  // x = k / pieces.
  const auto cut = [&](std::uint64_t k) { return bits * k * (3 * pieces - k) / (2 * std::uint64_t{pieces} * pieces); };
  for (unsigned k = 0; k < pieces; ++k) {
    Piece& p = work.parts[k];
    p.start_bit = cut(k);
    p.stop_bit = k + 1 == pieces ? bits : cut(k + 1);
    p.capacity = k == 0 ? 0 : capacity;
  }
  // Enough buffers for every thread's parse, the bodies waiting for the walk and those waiting to
  // be resolved.
  const auto threads = static_cast<std::size_t>(std::max(helpers, 0) + 1);
  const std::size_t count = std::min<std::size_t>(pieces - 1, 2 * threads + 2);
  auto& buffers = piece_buffers();
  if (buffers.size() < count) buffers.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& buffer = buffers[i];
    const std::size_t size = static_cast<std::size_t>(slack + capacity + window);
    if (buffer.size() < size) buffer.resize(size);
    work.buffer_tops.push_back(buffer.data() + slack + capacity);
    work.free_buffers.push_back(count - 1 - i);  // the first buffers first, as they were last time
  }

  lease.run(1 + std::max(helpers, 0), helpers, [&](int i) { work_on(work, i == 0); });
  const bool ok = !work.failed;
  for (auto& buffer : buffers) {
    if (buffer.size() > kept_buffer_symbols) std::vector<std::uint16_t>().swap(buffer);
  }
  if (!ok) return false;
  std::memcpy(dst_base, stream + c, crilayla_prefix_size);
  return true;
}

// Unpacks on several threads when the result is large enough and the pool is free, else serially.
void unpack_any(const unsigned char* stream, std::uint64_t c, std::uint64_t n, unsigned char* dst_base,
                const CrilaylaSplit& split, CrilaylaSplitTrace* trace) {
  // By default two to four pieces a thread, as many as give each at least 128 KiB of the result.
  // On a busy machine some threads start late, and smaller pieces let the others take over their
  // share; and a piece whose parse has not ended when the walk arrives is unpacked by the walk, so
  // the shorter the pieces, the less of the stream runs at one thread's speed (the last piece, and
  // each one started after the first round). Each piece costs the walk its candidates and the
  // bytes resolved at once, which small results cannot repay.
  const auto threads = static_cast<std::uint64_t>(TaskPool::helper_limit() + 1);
  unsigned pieces = split.pieces != 0
                        ? split.pieces
                        : static_cast<unsigned>(std::clamp<std::uint64_t>(n / (128u << 10), 2 * threads, 4 * threads));
  // Each piece needs stream bits of its own.
  pieces = static_cast<unsigned>(std::min<std::uint64_t>(pieces, c / 8 + 1));
  if (pieces >= 2 && crilayla_prefix_size + n >= split.min_size) {
    TaskPool::Lease lease = TaskPool::instance().try_acquire();
    if (lease) {
      if (trace) trace->split = true;
      if (unpack_split(stream, c, n, dst_base, split, pieces, lease, trace)) return;
      if (trace) trace->rerun = true;
    }
  }
  unpack(stream, c, n, dst_base);
}

}  // namespace

CrilaylaLoop crilayla_loop() { return chosen_loop().load(std::memory_order_relaxed); }

bool set_crilayla_loop(CrilaylaLoop loop) {
  if (loop != CrilaylaLoop::portable && !has_bmi2()) return false;
  if (loop == CrilaylaLoop::avx2 && !has_avx2()) return false;
  chosen_loop().store(loop, std::memory_order_relaxed);
  return true;
}

std::optional<std::uint64_t> crilayla_unpacked_size(std::string_view bytes) {
  if (bytes.size() < crilayla_header_size || bytes.substr(0, 8) != magic) return std::nullopt;
  return crilayla_prefix_size + read_le32(bytes, 8);
}

Bytes crilayla_decompress_split(std::string_view bytes, const CrilaylaSplit& split, CrilaylaSplitTrace* trace) {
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
      unpack_any(stream, c, n, reinterpret_cast<unsigned char*>(data), split, trace);
    } catch (...) {
      failure = std::current_exception();
    }
    return size;
  });
  if (failure) std::rethrow_exception(failure);
#else
  // Made on this thread before the pool's threads wake: its memory is then this thread's, which
  // the allocator gives back warm on the next call.
  out.assign(total, '\0');
  unpack_any(stream, c, n, reinterpret_cast<unsigned char*>(out.data()), split, trace);
#endif
  return out;
}

Bytes crilayla_decompress(std::string_view bytes) { return crilayla_decompress_split(bytes, CrilaylaSplit{}); }

}  // namespace ksn
