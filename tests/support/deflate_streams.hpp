#pragma once
// DEFLATE streams for tests: real ones made by zlib (an independent encoder and decoder), and a bit
// writer for the hand-made streams that zlib never produces.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "data/bytes.hpp"

namespace ksn::test {

// Raw DEFLATE (no header, no checksum) of bytes at zlib level 0 to 9; strategy is zlib's
// (Z_DEFAULT_STRATEGY 0, Z_FILTERED 1, Z_HUFFMAN_ONLY 2, Z_RLE 3, Z_FIXED 4).
Bytes raw_deflate(std::string_view bytes, int level, int strategy = 0);
// Raw DEFLATE of several pieces in one stream, each at its own level, with a sync flush (an empty
// stored block that aligns to a byte) after every piece but the last: stored, fixed and dynamic
// blocks follow one another with bits still pending between them.
Bytes raw_deflate_pieces(const std::vector<std::pair<Bytes, int>>& pieces);
// A zlib stream: two header bytes, raw DEFLATE, Adler-32.
Bytes zlib_compress(std::string_view bytes, int level);
// zlib's own raw inflate into a buffer of exactly size bytes; returns the bytes produced.
std::size_t zlib_inflate_raw(std::string_view compressed, char* out, std::size_t size);

// Writes a DEFLATE bit stream: fields least significant bit first, Huffman codes most significant
// bit first, as RFC 1951 packs them.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count);
  void code(std::uint32_t code, int length);
  void align();  // pads the current byte with zero bits
  void byte(std::uint8_t value);

  // Fixed-code symbols (block type 1).
  void fixed_literal(unsigned symbol);  // 0 to 287: any literal/length symbol, with no extra bits
  void fixed_length(unsigned length);   // 3 to 258: symbol and extra bits
  void fixed_distance(unsigned distance);  // 1 to 32768: code and extra bits
  void fixed_distance_code(unsigned code);  // 0 to 31, raw five-bit code

  // A dynamic block's header (BFINAL, BTYPE 2, HLIT, HDIST, HCLEN 19) whose code-length code gives
  // all 19 symbols five bits, so that code-length symbol s is the five-bit code s; then the given
  // code-length symbols, each with the value of its extra bits (2 for 16, 3 for 17, 7 for 18).
  // litlen_count (257 to 288) and dist_count (1 to 32) are written as they are, even past the
  // format's limits.
  struct CodeLengthItem {
    unsigned symbol;
    unsigned extra = 0;
  };
  void dynamic_header(bool final, unsigned litlen_count, unsigned dist_count, const std::vector<CodeLengthItem>& items);
  // The same with every code length spelled out as its own symbol.
  void dynamic_header(bool final, const std::vector<std::uint8_t>& litlen, const std::vector<std::uint8_t>& dist);

  Bytes finish();  // the bytes so far, the last one padded

 private:
  Bytes out_;
  std::uint32_t acc_ = 0;
  int used_ = 0;
};

// The canonical codes of RFC 1951 section 3.2.2 for the given code lengths (0: no code).
std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t>& lengths);

}  // namespace ksn::test
