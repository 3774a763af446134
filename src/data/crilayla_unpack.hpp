#pragma once
// What the one-thread unpacker (crilayla.cpp) and the multi-core split (crilayla_split.cpp) both
// run: the bit reader, the commands and their copies, the fast loops and the serial loop.
//
// All of it is in an unnamed namespace, so that each of the two files builds its own copy, fitted
// to its own callers. Copies shared between files are built otherwise: GCC inlines a function
// less readily when other files may share its body, and cannot shape a function's code by what
// all its callers pass, which costs the fast loops registers. For the same reason step,
// run_serial and fast_min_index are not `inline`, which would change what GCC inlines; so every
// file that includes this must use them, as only those two do.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "data/bytes.hpp"
#include "data/crilayla.hpp"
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

namespace ksn::crilayla_detail {

namespace {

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
// part of the stream is unpacked before the bytes above it are known (see crilayla_split.cpp).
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

// The symbol loop with AVX2's moves; bytes move 16 at a time in either. Unused where only bytes
// are unpacked.
[[gnu::noinline, gnu::target("bmi2,avx2")]] [[maybe_unused]] void fast_loop_avx2(FastState<std::uint16_t>& state,
                                                                                 const unsigned char* stream,
                                                                                 std::uint64_t min_index,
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

}  // namespace

// The loop in use (see crilayla_loop); defined in crilayla.cpp.
std::atomic<CrilaylaLoop>& chosen_loop();

// How a stream is split: into how many pieces, on how many pool threads beside the caller's, and
// with how many symbol buffers of how many body symbols each. Fewer than two pieces: no split.
struct SplitPlan {
  unsigned pieces = 0;
  int helpers = 0;
  std::uint64_t capacity = 0;
  std::size_t buffers = 0;
};

// The plan for a stream of c bytes that unpacks to n, in crilayla_split.cpp.
SplitPlan plan_split(std::uint64_t c, std::uint64_t n, const CrilaylaSplit& split);

// The split unpacker, in crilayla_split.cpp; false when it failed, leaving the result to the
// serial unpacker.
bool unpack_split(const unsigned char* stream, std::uint64_t c, std::uint64_t n, unsigned char* dst_base,
                  const CrilaylaSplit& split, const SplitPlan& plan, TaskPool::Lease& lease,
                  CrilaylaSplitTrace* trace);

}  // namespace ksn::crilayla_detail
