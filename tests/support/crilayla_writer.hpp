#pragma once
// Writes CRILAYLA packed data for tests: a real compressor and a way to write a chosen command
// sequence bit by bit, for the edge cases no compressor would produce.
//
// The packed form (integers little-endian):
//   "CRILAYLA", unpacked count n (u32), stream length c (u32), c stream bytes, 256 raw prefix bytes
// The unpacker reads the stream from its last byte towards its first, each byte from the most
// significant bit down, and fills result positions 256 + n - 1 down to 256. Commands, in the order
// they are read:
//   0, 8 bits             literal byte
//   1, 13 bits d, fields  copy from d + 3 positions above; length 3 + the fields, whose widths are
//                         2, 3, 5, 8, 8, ... and a field follows only when the one before is all ones

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"

namespace ksn::test {

// Collects bits in the order the unpacker reads them and lays them out as a stream.
class CrilaylaBitWriter {
 public:
  void put(std::uint32_t value, int width);  // the most significant of the width bits first
  std::uint64_t bit_count() const { return bits_; }
  // The stream bytes: the first bit written is the top bit of the last byte; unused low bits of the
  // first byte are zero.
  Bytes stream() const;

 private:
  Bytes forward_;  // bytes in reading order
  std::uint64_t bits_ = 0;
};

// The length fields of a copy of this many bytes (at least 3), as the canonical encoder writes them.
std::vector<std::uint32_t> crilayla_length_fields(std::uint64_t length);

// A hand-chosen command sequence, in the order the unpacker reads it (which fills the result from
// its end downwards).
class CrilaylaCommands {
 public:
  CrilaylaCommands& literal(std::uint8_t byte);
  // Literals that make text read forward at the positions they fill: its last byte comes first.
  CrilaylaCommands& text(std::string_view text);
  CrilaylaCommands& copy(std::uint32_t d, std::uint64_t length);
  // A copy with its length fields written as given (widths 2, 3, 5, 8, 8, ...); nothing checks that
  // they are canonical.
  CrilaylaCommands& copy_fields(std::uint32_t d, const std::vector<std::uint32_t>& fields);
  CrilaylaCommands& bits(std::uint32_t value, int width);
  Bytes stream() const { return bits_.stream(); }

 private:
  CrilaylaBitWriter bits_;
};

// The packed form around a stream. prefix must be 256 bytes; packed_size replaces the stream's
// real length in the header (the stream is still written whole).
Bytes crilayla_assemble(std::string_view prefix, std::uint32_t unpacked_count, std::string_view stream,
                        std::optional<std::uint32_t> packed_size = std::nullopt);

// Zeros at up to the format's full ratio: three zero literals, then copies of `length` bytes from 3
// above, as many as fit in a stream of `stream_bytes`, behind a prefix of zeros. A length of
// 44 + 255 * (stream_bytes - 8) makes one copy of nearly every stream bit.
Bytes crilayla_zero_runs(std::uint64_t length, std::size_t stream_bytes);

// Packs data of at least 256 bytes: greedy matches over a hash chain, back-references up to 8194
// positions away.
Bytes crilayla_pack(std::string_view data);

// Unpacks one bit and one byte at a time, the format's rule and nothing more, to check the real
// unpacker against; nothing when the input is not packed or is damaged.
std::optional<Bytes> crilayla_unpack_bit_by_bit(std::string_view packed);

}  // namespace ksn::test
