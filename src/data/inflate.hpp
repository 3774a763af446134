#pragma once
// Raw DEFLATE (RFC 1951) decoding: stored, fixed-code and dynamic-code blocks, no zlib or gzip
// framing. The whole output stays in memory and is the window.

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "data/bytes.hpp"

namespace ksn {

// Thrown by inflate_raw when the data would decode to more than the caller's limit. It is a
// runtime error like every other decoding failure; callers that name the limit in their own terms
// (a segment that does not fit its image) catch it by type.
class InflateLimitError : public std::runtime_error {
 public:
  InflateLimitError() : std::runtime_error("decompressed data is larger than allowed") {}
};

// Decodes blocks until the one marked final; bytes after it are ignored. expected_size only reserves
// memory (never more than limit): shorter or longer output comes back as it is, up to limit bytes.
// Throws std::runtime_error "bad compressed data" on a malformed stream, "compressed data ends
// early" when it needs bits past the input, InflateLimitError past the limit; nothing is returned
// then. Never reads outside the input.
Bytes inflate_raw(std::string_view input, std::uint64_t expected_size, std::uint64_t limit);

// One decoding table: a direct table indexed by the next main_bits input bits (least significant
// bit first), followed by subtables for the codes longer than that. An entry packs what the decoder
// needs for one code; see inflate.cpp for its layout.
struct HuffmanTable {
  static constexpr int max_entries = 2048 + 288 * 16;  // room for the literal/length alphabet
  int main_bits = 0;
  std::uint32_t entries[max_entries];
};

// Fills table for an alphabet of count symbols from their code lengths (0 to 15; 0 means unused),
// with codes assigned in canonical order. symbol_entries gives each symbol's entry without its code
// length (what the symbol means: a literal, a length or distance base with its extra bits, the end
// of block). Codes are not checked for completeness: a bit pattern that no code reaches decodes as
// invalid, and a code beyond the room of its length (an over-subscribed set) is never reached,
// exactly as reading the canonical code one bit at a time would behave.
void huffman_build(HuffmanTable& table, int main_bits, const std::uint8_t* lengths, int count,
                   const std::uint32_t* symbol_entries);

}  // namespace ksn
