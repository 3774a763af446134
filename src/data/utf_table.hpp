#pragma once
// @UTF tables: the column-typed, big-endian tables that describe CPK archives and ACB cue sheets.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "data/bytes.hpp"

namespace ksn {

struct UtfTableData;

// One cell. The bytes of a string or data value are a view into the table's data, which a value
// taken from a row keeps alive: it stays valid after the table and the row are gone.
struct UtfValue {
  bool is_string = false;
  bool is_data = false;
  std::string_view bytes;  // text of a string value or the block of a data value
  std::int64_t integer = 0;
  bool valid = true;       // false for float columns and for columns that store no value
  std::shared_ptr<const UtfTableData> owner;  // what bytes points into; empty when bytes is
};

// A row of a table: its named cells, the later column winning where two share a name. It shares
// the table's data, so a row taken from a temporary table stays valid.
class UtfRow {
 public:
  // The cell of that name, or nothing when the row has no such column.
  std::optional<UtfValue> find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }
  // The cell of that name; std::out_of_range when there is none.
  UtfValue at(std::string_view name) const;
  // Every named cell in column order; each value holds what its name points into.
  std::vector<std::pair<std::string_view, UtfValue>> cells() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  friend class UtfTable;
  UtfRow(std::shared_ptr<const UtfTableData> data, std::size_t index) : data_(std::move(data)), index_(index) {}
  std::shared_ptr<const UtfTableData> data_;
  std::size_t index_;
};

// A parsed table. It keeps the table's bytes and, per row, one 64-bit cell for each column that
// varies by row: a constant column is stored once, not in every row, and strings and data blocks
// are not copied. What it holds is thus a small multiple of the table's size.
class UtfTable {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = UtfRow;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = UtfRow;
    iterator(std::shared_ptr<const UtfTableData> data, std::size_t index) : data_(std::move(data)), index_(index) {}
    UtfRow operator*() const { return UtfRow(data_, index_); }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }
    bool operator!=(const iterator& other) const { return index_ != other.index_; }

   private:
    std::shared_ptr<const UtfTableData> data_;
    std::size_t index_;
  };

  UtfTable() = default;
  explicit UtfTable(std::shared_ptr<const UtfTableData> data);
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  UtfRow operator[](std::size_t index) const { return UtfRow(data_, index); }
  UtfRow front() const { return (*this)[0]; }
  iterator begin() const { return {data_, 0}; }
  iterator end() const { return {data_, size()}; }

 private:
  std::shared_ptr<const UtfTableData> data_;
};

// Parses a whole table (masked or not); the table keeps its own copy of the bytes. Throws
// std::runtime_error on malformed input.
UtfTable parse_utf_table(std::string_view bytes);
UtfTable read_utf_table(std::string_view bytes);

// Reads the 16-byte chunk header at offset (tag, unused, little-endian 64-bit length) and the table
// after it. The length is checked against what the stream holds before anything is allocated.
UtfTable read_utf_chunk(std::istream& stream, std::uint64_t offset);

// One value of the given column type at position inside body; advances position past it. The
// value's bytes are a view into body.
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
