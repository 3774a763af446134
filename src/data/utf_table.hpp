#pragma once
// @UTF tables: the column-typed, big-endian tables that describe CPK archives and ACB cue sheets.

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/bytes.hpp"

namespace ksn {

struct UtfValue {
  bool is_string = false;
  bool is_data = false;
  Bytes bytes;            // text of a string value or the block of a data value
  std::int64_t integer = 0;
  bool valid = true;      // false for float columns and for columns that store no value
};

struct UtfColumn {
  Bytes name;
  int type = 0;
  bool per_row = false;
  UtfValue constant;
};

using UtfRow = std::unordered_map<Bytes, UtfValue>;
using UtfTable = std::vector<UtfRow>;

// Parses a whole table (masked or not). Throws std::runtime_error on malformed input.
UtfTable parse_utf_table(std::string_view bytes);
UtfTable read_utf_table(std::string_view bytes);

// Reads the 16-byte chunk header at offset (tag, unused, little-endian 64-bit length) and the table
// after it. The length is checked against what the stream holds before anything is allocated.
UtfTable read_utf_chunk(std::istream& stream, std::uint64_t offset);

// One value of the given column type at position inside body; advances position past it.
UtfValue read_utf_value(std::string_view body, std::uint64_t& position, int type,
                        std::uint64_t strings_offset, std::uint64_t data_offset);

// The NUL-terminated string at offset (to the end of body when no NUL follows).
Bytes utf_cstring(std::string_view body, std::uint64_t offset);

std::int64_t utf_int(const UtfRow& row, std::string_view name, std::int64_t fallback);
Bytes utf_string(const UtfRow& row, std::string_view name);

// Constants of the table masking key stream: seed, then each byte times factor modulo 256.
inline constexpr std::uint8_t utf_mask_seed = 0x5F;
inline constexpr std::uint8_t utf_mask_factor = 0x15;

}  // namespace ksn
