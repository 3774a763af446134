#pragma once
// CRILAYLA: the packed form of CPK entries (a backward LZ bit stream plus a raw 256-byte prefix).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"

namespace ksn {

inline constexpr std::size_t crilayla_prefix_size = 256;
inline constexpr std::size_t crilayla_header_size = 16;

// Unpacks bytes that begin with "CRILAYLA"; anything else (or fewer than eight bytes) comes back
// unchanged. Throws std::runtime_error on a damaged stream; never reads or writes outside a buffer.
Bytes crilayla_decompress(std::string_view bytes);

// The size the packed bytes unpack to (256 + the header's count), or nothing when the bytes are not
// a complete CRILAYLA header.
std::optional<std::uint64_t> crilayla_unpacked_size(std::string_view bytes);

// The unpacker's inner loop: built for the x86-64 baseline, with BMI2, or with BMI2 and AVX2 (whose
// wider moves the split's 16-bit symbols use), as the processor has them.
enum class CrilaylaLoop { portable, bmi2, avx2 };

// The loop in use: the widest the processor has, or the portable one where it runs pext slowly,
// unless set_crilayla_loop chose another.
CrilaylaLoop crilayla_loop();

// For tests: uses the given loop from now on; false, changing nothing, when the processor lacks it.
bool set_crilayla_loop(CrilaylaLoop loop);

// What the walk through the pieces of a split does at a piece whose parse has not ended: it goes
// on when no other work is left, unpacking the piece itself and jumping ahead once the parse ends,
// so that it never waits for a thread the machine has not run; until then the threads do the other
// work, the parse ends early, and its thread takes the walk on through the rest of the piece. Tests
// choose the others to reach each path whatever the timing: the walk waits for every parse, or
// waits and then takes the path of a parse that ends while the walk is inside its piece, or waits
// for every parse to end at its first checkpoint as if the walk had arrived.
enum class CrilaylaWalk { goes_on, waits, waits_then_catches_up, waits_for_a_cut_parse };

// How a large stream is unpacked on several threads at once. crilayla_decompress uses the
// defaults; tests force small values to reach every path of the split with small inputs.
struct CrilaylaSplit {
  unsigned pieces = 0;                   // parts of the stream; 0: as many as let the symbol
                                         // buffers of every thread stay within two fifths of the
                                         // result, on fewer threads where the pieces would be
                                         // too short, and none for a stream of long runs
  std::uint64_t min_size = 512u << 10;   // smaller results are unpacked on one thread
  unsigned candidates = 192;             // command starts each part offers to the parse before it;
                                         // on text and pictures it meets one within 80
  int threads = -1;                      // pool threads beside the caller's; -1: all it may use
  CrilaylaWalk walk = CrilaylaWalk::goes_on;
};

// What the split did, for tests: whether it split at all, whether it failed and unpacked the input
// again on one thread (which gives the same bytes or the same error), and for each part after the
// first the candidate where the parse arriving from above met it, or -1, and the bytes of the part
// that were taken from its own unpacking (0 when the parse unpacked it itself).
struct CrilaylaSplitTrace {
  bool split = false;
  bool rerun = false;
  std::vector<int> meetings;
  std::vector<std::uint64_t> taken;
  std::vector<std::uint64_t> unpacked_first;  // of a taken body, the bytes the walk unpacked itself
  std::vector<bool> cut_short;                // the parse ended early for the walk
  std::uint64_t working_bytes = 0;            // the symbol buffers' bytes held during the split
};

// crilayla_decompress with the given split; the same bytes, or the same error.
Bytes crilayla_decompress_split(std::string_view bytes, const CrilaylaSplit& split,
                                CrilaylaSplitTrace* trace = nullptr);

}  // namespace ksn
