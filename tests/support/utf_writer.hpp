#pragma once
// Writes @UTF tables for tests: columns of every kind and type, a string area and a data area,
// optional masking, the 16-byte chunk wrapper, and overrides of every header field so that damaged
// tables can be made on purpose. Written from the format's description, not from the reader, so
// that a misreading in one does not hide in the other.
//
// Layout of what build() writes (all big-endian):
//   "@UTF", body size
//   body: rows offset, strings offset, data offset, table name offset, column count, row length,
//         row count, schema, rows, then the string area and the data area (either order)
// The string area begins with "<NULL>" and the table name, then the column names in schema order,
// then the string constants, then the string cells row by row, each NUL-terminated, none shared.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"

namespace ksn::test {

// Column type codes as stored in the low four bits of the flags byte.
namespace utf_type {
inline constexpr int u8 = 0;
inline constexpr int s8 = 1;
inline constexpr int u16 = 2;
inline constexpr int s16 = 3;
inline constexpr int u32 = 4;
inline constexpr int s32 = 5;
inline constexpr int u64 = 6;
inline constexpr int s64 = 7;
inline constexpr int f32 = 8;
inline constexpr int f64 = 9;
inline constexpr int string = 10;
inline constexpr int data = 11;
}  // namespace utf_type

// Bytes a value of the type takes in a row or in the schema; 0 for the undefined types 12 to 15.
int utf_type_width(int type);

// One value to encode. Integers (and the raw bits of float columns) use integer; strings and data
// use bytes. The optional fields replace what the writer would put there, to point outside the areas.
struct UtfCell {
  std::uint64_t integer = 0;
  Bytes bytes;
  std::optional<std::uint32_t> offset;  // string/data: this offset instead of the one assigned
  std::optional<std::uint32_t> size;    // data: this size instead of bytes.size()
  std::optional<Bytes> raw;             // these bytes instead of the type's encoding
};

UtfCell int_cell(std::uint64_t value);
UtfCell str_cell(std::string_view text);
UtfCell data_cell(std::string_view block);
// A string or data cell that stores exactly this offset (and size, for data).
UtfCell ref_cell(std::uint32_t offset, std::uint32_t size = 0);
UtfCell raw_cell(std::string_view bytes);

enum class UtfStorage { per_row, constant, none };

struct UtfColumnSpec {
  std::optional<Bytes> name;  // nullopt: the column has no name (flag 0x10 clear)
  int type = utf_type::u32;
  UtfStorage storage = UtfStorage::per_row;
  UtfCell constant;  // written in the schema when the flags say constant
  // The whole flags byte instead of the computed one. What is written follows these flags: 0x10 a
  // name offset, 0x20 a constant, (flags & 0x60) == 0x40 a value in every row.
  std::optional<std::uint8_t> flags;
  std::optional<std::uint32_t> name_offset;  // this name offset instead of the assigned one
};

// Fields of the finished table that can be replaced; each names what it changes.
struct UtfOverrides {
  std::optional<Bytes> magic;  // instead of "@UTF" (any length; the rest follows it)
  std::optional<std::uint32_t> body_size;
  // The first four bytes of the body: a 16-bit field (1 in the tables of the format's own tools,
  // such as cue sheets; 0 in archives) and the 16-bit rows offset.
  std::uint16_t rows_version = 0;
  std::optional<std::uint16_t> rows_offset;
  std::optional<std::uint32_t> strings_offset;
  std::optional<std::uint32_t> data_offset;
  std::optional<std::uint16_t> column_count;
  std::optional<std::uint16_t> row_length;  // when larger than the natural length, rows are padded
  bool pad_rows = true;                     // false: declare row_length only, lay rows out tightly
  std::optional<std::uint32_t> row_count;
  bool strings_last = false;   // lay the string area after the data area, at the end of the body
  bool omit_last_nul = false;  // the last string of the area has no NUL after it
  std::optional<std::size_t> truncate;  // cut the finished table to this many bytes
  bool mask = false;                    // mask the whole output (after truncation)
};

// Columns a row need not look at: unnamed, storing nothing or an unnamed constant. Thousands of
// them beside a large row count make the damaged shape whose parse once cost rows x columns.
struct UtfIdleColumns {
  std::size_t count = 0;
  UtfStorage storage = UtfStorage::none;  // none, or constant (a one-byte constant each)
};

class UtfWriter {
 public:
  explicit UtfWriter(std::string_view table_name = "Table");

  UtfWriter& column(UtfColumnSpec column);
  UtfWriter& per_row(std::string_view name, int type);
  UtfWriter& constant(std::string_view name, int type, UtfCell value);
  UtfWriter& valueless(std::string_view name, int type);
  UtfWriter& unnamed(int type);  // a per-row column without a name
  UtfWriter& idle_columns(const UtfIdleColumns& idle);
  // One cell for each column stored per row, in schema order.
  UtfWriter& row(std::vector<UtfCell> cells);

  // Natural row length: the sum of the widths of the per-row columns.
  std::uint16_t row_length() const;

  Bytes build(const UtfOverrides& overrides = {}) const;

 private:
  Bytes table_name_;
  std::vector<UtfColumnSpec> columns_;
  std::vector<std::size_t> per_row_columns_;  // indexes into columns_: a row need not look at the others
  std::vector<std::vector<UtfCell>> rows_;
};

// A damaged table of about size bytes: as many columns as its 16-bit rows offset allows, each a name
// and nothing else, every name pointing into one text that fills the string area and has no NUL
// after it, so that each name runs to the end of the table. All names start at the same byte
// (equal names) or each one byte after the last (distinct names); the table has no rows.
Bytes utf_long_names_table(std::size_t size, bool distinct_names);

// XORs bytes with the masking key stream. Masking twice gives the input back.
Bytes utf_mask(std::string_view bytes);

// The 16-byte chunk header (tag, four unused bytes, little-endian 64-bit length) and the table.
// length replaces the table's real length.
Bytes utf_chunk(std::string_view tag, std::string_view table,
                std::optional<std::uint64_t> length = std::nullopt);

void put_be(Bytes& out, std::uint64_t value, int width);
void put_le(Bytes& out, std::uint64_t value, int width);

}  // namespace ksn::test
