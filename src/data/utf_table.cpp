#include "data/utf_table.hpp"

#include <algorithm>
#include <istream>

namespace ksn {

namespace {

constexpr std::string_view utf_magic = "@UTF";
constexpr std::uint64_t body_header_size = 24;

// What the parsed rows may hold, in bytes, for a table of a given size. Rows copy their constant
// columns and may all point at the same string or block, so a small table could otherwise claim
// gigabytes; real tables stay far below this (a cell costs about its name, its bytes and a map node).
constexpr std::uint64_t rows_budget_base = std::uint64_t{16} << 20;
constexpr std::uint64_t rows_budget_factor = 32;
constexpr std::uint64_t row_cost = 64;
constexpr std::uint64_t cell_cost = 64;

// Bytes a value of the type takes in a row; 0 for the types that have no encoding.
std::uint64_t type_width(int type) {
  constexpr std::uint8_t widths[16] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 4, 8, 0, 0, 0, 0};
  return widths[type & 0x0F];
}

// Every field the table states is checked against the body before it is used: a damaged table fails
// here, not later in an out-of-bounds read.
void need(std::string_view body, std::uint64_t offset, std::uint64_t size) {
  check(fits(offset, size, body.size()), "cpk: UTF table read past the end");
}

Bytes unmask(std::string_view bytes) {
  Bytes out(bytes);
  std::uint8_t key = utf_mask_seed;
  for (auto& c : out) {
    c = static_cast<char>(static_cast<std::uint8_t>(c) ^ key);
    key = static_cast<std::uint8_t>(key * utf_mask_factor);
  }
  return out;
}

}  // namespace

Bytes utf_cstring(std::string_view body, std::uint64_t offset) {
  check(offset <= body.size(), "cpk: UTF string offset out of range");
  const std::string_view rest = body.substr(offset);
  return Bytes(rest.substr(0, rest.find('\0')));
}

UtfValue read_utf_value(std::string_view body, std::uint64_t& position, int type,
                        std::uint64_t strings_offset, std::uint64_t data_offset) {
  UtfValue v;
  switch (type) {
    case 0: case 1: v.integer = static_cast<std::int64_t>(read_be(body, position, 1)); position += 1; break;
    case 2: case 3: v.integer = static_cast<std::int64_t>(read_be(body, position, 2)); position += 2; break;
    case 4: case 5: v.integer = static_cast<std::int64_t>(read_be(body, position, 4)); position += 4; break;
    case 6: case 7: v.integer = static_cast<std::int64_t>(read_be(body, position, 8)); position += 8; break;
    case 8: need(body, position, 4); position += 4; v.valid = false; break;
    case 9: need(body, position, 8); position += 8; v.valid = false; break;
    case 10: {
      const std::uint64_t offset = read_be(body, position, 4);
      position += 4;
      v.is_string = true;
      v.bytes = utf_cstring(body, strings_offset + offset);
      break;
    }
    case 11: {
      const std::uint64_t offset = read_be(body, position, 4);
      const std::uint64_t size = read_be(body, position + 4, 4);
      position += 8;
      const std::uint64_t start = data_offset + offset;
      check(start <= body.size(), "cpk: UTF data offset out of range");
      v.is_data = true;
      v.bytes = Bytes(body.substr(start, size));  // cut at the end of the body
      break;
    }
    default: fail("cpk: unsupported UTF column type " + std::to_string(type));
  }
  return v;
}

UtfTable parse_utf_table(std::string_view input) {
  Bytes unmasked;
  std::string_view table = input;
  if (table.substr(0, 4) != utf_magic) {
    unmasked = unmask(input);
    table = unmasked;
  }
  check(table.size() >= 8 && table.substr(0, 4) == utf_magic, "cpk: not a UTF table");

  const std::uint64_t body_size = read_be32(table, 4);
  const std::string_view body = table.substr(8, body_size);

  need(body, 0, body_header_size);
  // The tables of the format's own tools store a 16-bit 1 before a 16-bit rows offset (archives
  // happen to have 0 there); only the low half is the offset.
  const std::uint64_t rows_offset = read_be16(body, 2);
  const std::uint64_t strings_offset = read_be32(body, 4);
  const std::uint64_t data_offset = read_be32(body, 8);
  const std::uint64_t column_count = read_be16(body, 16);
  const std::uint64_t row_length = read_be16(body, 18);
  const std::uint64_t row_count = read_be32(body, 20);

  // Each column takes at least its flags byte of the schema: a count the body cannot hold reserves
  // no more than the body could describe.
  std::vector<UtfColumn> columns;
  columns.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(column_count, body.size() - body_header_size)));
  std::uint64_t position = body_header_size;
  std::uint64_t per_row_columns = 0;
  std::uint64_t per_row_width = 0;
  for (std::uint64_t i = 0; i < column_count; ++i) {
    const std::uint8_t flags = static_cast<std::uint8_t>(read_be(body, position, 1));
    position += 1;
    UtfColumn column;
    column.type = flags & 0x0F;
    if (flags & 0x10) {
      const std::uint64_t name_offset = read_be32(body, position);
      position += 4;
      column.name = utf_cstring(body, strings_offset + name_offset);
    }
    if (flags & 0x20) {
      column.constant = read_utf_value(body, position, column.type, strings_offset, data_offset);
    } else if ((flags & 0x60) == 0x40) {
      column.per_row = true;
      ++per_row_columns;
      per_row_width += type_width(column.type);
    } else {
      column.constant.valid = false;
    }
    columns.push_back(std::move(column));
  }
  check(position == rows_offset, "cpk: UTF schema does not end where the rows start");

  // Every row must lie inside the body and hold its per-row values: with a shorter stride, rows
  // would read each other's bytes (a length of 0 reads the same bytes for every row). Checked in
  // 64 bits (at most 2^32 rows of 2^16 bytes) before anything is reserved.
  if (per_row_columns > 0 && row_count > 0) {
    check(row_length >= per_row_width, "cpk: UTF row length shorter than its columns");
    check(rows_offset + row_count * row_length <= body.size(), "cpk: UTF row count exceeds the table");
  } else {
    check(row_count <= (std::uint64_t{1} << 24), "cpk: UTF row count exceeds the table");
  }

  const std::uint64_t budget = rows_budget_base + rows_budget_factor * input.size();
  std::uint64_t spent = 0;
  UtfTable rows;
  // Reserved only as far as the body could hold rows; the budget stops anything beyond.
  rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(row_count, body.size())));
  for (std::uint64_t k = 0; k < row_count; ++k) {
    position = rows_offset + k * row_length;
    UtfRow row;
    spent += row_cost;
    for (const auto& column : columns) {
      UtfValue value;
      if (column.per_row) {
        value = read_utf_value(body, position, column.type, strings_offset, data_offset);
      }
      if (column.name.empty()) continue;
      const UtfValue& kept = column.per_row ? value : column.constant;
      spent += cell_cost + column.name.size() + kept.bytes.size();
      check(spent <= budget, "cpk: UTF table holds more than its size allows");
      row.insert_or_assign(column.name, column.per_row ? std::move(value) : column.constant);
    }
    check(spent <= budget, "cpk: UTF table holds more than its size allows");
    rows.push_back(std::move(row));
  }
  return rows;
}

UtfTable read_utf_table(std::string_view bytes) { return parse_utf_table(bytes); }

UtfTable read_utf_chunk(std::istream& stream, std::uint64_t offset) {
  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::streamoff end = stream.tellg();
  const std::uint64_t stream_size = end < 0 ? 0 : static_cast<std::uint64_t>(end);
  stream.clear();

  std::uint64_t length = 0;
  if (offset <= stream_size) {
    char header[16] = {};
    stream.seekg(static_cast<std::streamoff>(offset));
    stream.read(header, sizeof header);
    if (stream.gcount() == sizeof header) length = read_le64(std::string_view(header, sizeof header), 8);
  }
  // The length is trusted only as far as the stream really holds bytes after the chunk header.
  const std::uint64_t available =
      offset <= stream_size && stream_size - offset >= 16 ? stream_size - offset - 16 : 0;
  check(length <= available, "cpk: UTF table runs past the end of the file");

  Bytes table(length, '\0');
  stream.read(table.data(), static_cast<std::streamsize>(length));
  check(static_cast<std::uint64_t>(stream.gcount()) == length, "cpk: UTF table runs past the end of the file");
  return parse_utf_table(table);
}

std::int64_t utf_int(const UtfRow& row, std::string_view name, std::int64_t fallback) {
  const auto it = row.find(Bytes(name));
  if (it == row.end() || !it->second.valid) return fallback;
  return it->second.integer;
}

Bytes utf_string(const UtfRow& row, std::string_view name) {
  const auto it = row.find(Bytes(name));
  if (it == row.end() || !it->second.valid) return {};
  return it->second.bytes;
}

}  // namespace ksn
