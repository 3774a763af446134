#include "data/utf_table.hpp"

#include <algorithm>
#include <istream>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace ksn {

namespace {

constexpr std::string_view utf_magic = "@UTF";
constexpr std::uint64_t body_header_size = 24;

// What the rows may hold as their readers see them, in bytes, for a table of a given size. Every
// row repeats the constant columns and all may point at the same string or block, so a small table
// could otherwise make a reader that copies its cells hold gigabytes; real tables stay far below
// this (a cell counts its name, its bytes and a node of a map).
constexpr std::uint64_t rows_budget_base = std::uint64_t{16} << 20;
constexpr std::uint64_t rows_budget_factor = 32;
constexpr std::uint64_t row_cost = 64;
constexpr std::uint64_t cell_cost = 64;
constexpr std::uint64_t unnamed_visit_cost = 1;  // an unnamed column stored in the row: read, not kept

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

namespace {

std::string_view cstring_view(std::string_view body, std::uint64_t offset) {
  check(offset <= body.size(), "cpk: UTF string offset out of range");
  const std::string_view rest = body.substr(offset);
  return rest.substr(0, rest.find('\0'));
}

}  // namespace

Bytes utf_cstring(std::string_view body, std::uint64_t offset) { return Bytes(cstring_view(body, offset)); }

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
      v.bytes = cstring_view(body, strings_offset + offset);
      break;
    }
    case 11: {
      const std::uint64_t offset = read_be(body, position, 4);
      const std::uint64_t size = read_be(body, position + 4, 4);
      position += 8;
      const std::uint64_t start = data_offset + offset;
      check(start <= body.size(), "cpk: UTF data offset out of range");
      v.is_data = true;
      v.bytes = body.substr(start, size);  // cut at the end of the body
      break;
    }
    default: fail("cpk: unsupported UTF column type " + std::to_string(type));
  }
  return v;
}

namespace {

enum class ColumnKind { constant, per_row, none };

struct Column {
  std::string_view name;  // empty for an unnamed column
  int type = 0;
  ColumnKind kind = ColumnKind::none;
  std::uint64_t constant = 0;  // the packed cell of a constant column
  std::size_t slot = 0;        // where a per-row column's cell lies in its row
  bool kept = false;           // the last column of its name: the one a lookup finds
};

// Where each NUL of the body lies, so that a string ends at the first NUL after its start in
// logarithmic time: a damaged table may point every row at a text without one.
class NulIndex {
 public:
  explicit NulIndex(std::string_view body) : body_(body) {}
  std::uint64_t length_at(std::uint64_t offset) {
    check(offset <= body_.size(), "cpk: UTF string offset out of range");
    if (!built_) {
      for (std::size_t at = body_.find('\0'); at != std::string_view::npos; at = body_.find('\0', at + 1)) {
        nuls_.push_back(static_cast<std::uint32_t>(at));
      }
      built_ = true;
    }
    const auto next = std::lower_bound(nuls_.begin(), nuls_.end(), offset);
    return (next == nuls_.end() ? body_.size() : *next) - offset;
  }

 private:
  std::string_view body_;
  std::vector<std::uint32_t> nuls_;
  bool built_ = false;
};

std::uint64_t pack(std::uint64_t start, std::uint64_t size) { return start << 32 | size; }

// One value of the type at position, packed: the integer's bits, or where a string or data block
// lies in the body. Advances position past it.
std::uint64_t read_cell(std::string_view body, std::uint64_t& position, int type, std::uint64_t strings_offset,
                        std::uint64_t data_offset, NulIndex& nuls) {
  switch (type) {
    case 10: {
      const std::uint64_t start = strings_offset + read_be(body, position, 4);
      position += 4;
      return pack(start, nuls.length_at(start));
    }
    case 11: {
      const std::uint64_t start = data_offset + read_be(body, position, 4);
      const std::uint64_t size = read_be(body, position + 4, 4);
      position += 8;
      check(start <= body.size(), "cpk: UTF data offset out of range");
      return pack(start, std::min(size, body.size() - start));  // cut at the end of the body
    }
    default: {
      const UtfValue value = read_utf_value(body, position, type, strings_offset, data_offset);
      return static_cast<std::uint64_t>(value.integer);
    }
  }
}

UtfValue unpack(std::string_view body, int type, std::uint64_t cell) {
  UtfValue v;
  if (type == 10 || type == 11) {
    v.is_string = type == 10;
    v.is_data = type == 11;
    v.bytes = body.substr(cell >> 32, cell & 0xFFFFFFFFu);
  } else if (type == 8 || type == 9) {
    v.valid = false;
  } else {
    v.integer = static_cast<std::int64_t>(cell);
  }
  return v;
}

}  // namespace

// Held only through its table's shared pointer: the views into storage must never see a copy.
struct UtfTableData {
  UtfTableData() = default;
  UtfTableData(const UtfTableData&) = delete;
  UtfTableData& operator=(const UtfTableData&) = delete;

  Bytes storage;  // the whole table, unmasked
  std::string_view body;
  std::vector<Column> columns;
  std::vector<std::size_t> kept;  // the columns a lookup finds, one per name, in column order
  std::size_t per_row = 0;   // cells stored for each row
  std::size_t rows = 0;
  std::vector<std::uint64_t> cells;

  UtfValue value(const Column& column, std::size_t row) const {
    if (column.kind == ColumnKind::none) {
      UtfValue v;
      v.valid = false;
      return v;
    }
    const std::uint64_t cell = column.kind == ColumnKind::constant ? column.constant : cells[row * per_row + column.slot];
    return unpack(body, column.type, cell);
  }
};

UtfTable::UtfTable(std::shared_ptr<const UtfTableData> data) : data_(std::move(data)) {}

namespace {

// A value that points into the table's bytes holds the table's data, so that it outlives a
// temporary table or row; integers point at nothing and skip the reference count.
UtfValue owned(UtfValue value, const std::shared_ptr<const UtfTableData>& data) {
  if (!value.bytes.empty()) value.owner = data;
  return value;
}

}  // namespace

std::size_t UtfTable::size() const { return data_ ? data_->rows : 0; }

std::optional<UtfValue> UtfRow::find(std::string_view name) const {
  // Tables have a few dozen names; a table with many would pay for them in its rows' budget.
  for (const std::size_t i : data_->kept) {
    const Column& column = data_->columns[i];
    if (column.name == name) return owned(data_->value(column, index_), data_);
  }
  return std::nullopt;
}

UtfValue UtfRow::at(std::string_view name) const {
  std::optional<UtfValue> value = find(name);
  if (!value) throw std::out_of_range("no UTF column " + std::string(name));
  return *value;
}

std::vector<std::pair<std::string_view, UtfValue>> UtfRow::cells() const {
  std::vector<std::pair<std::string_view, UtfValue>> out;
  for (const std::size_t i : data_->kept) {
    // The name is a view into the table too: every value here holds the data, whatever its type.
    UtfValue value = data_->value(data_->columns[i], index_);
    value.owner = data_;
    out.emplace_back(data_->columns[i].name, std::move(value));
  }
  return out;
}

std::size_t UtfRow::size() const { return data_->kept.size(); }

UtfTable parse_utf_table(std::string_view input) {
  auto data = std::make_shared<UtfTableData>();
  data->storage = input.substr(0, 4) == utf_magic ? Bytes(input) : unmask(input);
  const std::string_view table = data->storage;
  check(table.size() >= 8 && table.substr(0, 4) == utf_magic, "cpk: not a UTF table");

  const std::uint64_t body_size = read_be32(table, 4);
  const std::string_view body = table.substr(8, body_size);
  data->body = body;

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
  NulIndex nuls(body);
  std::vector<Column>& columns = data->columns;
  columns.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(column_count, body.size() - body_header_size)));
  std::uint64_t position = body_header_size;
  std::uint64_t per_row_width = 0;
  bool reads_rows = false;
  for (std::uint64_t i = 0; i < column_count; ++i) {
    const std::uint8_t flags = static_cast<std::uint8_t>(read_be(body, position, 1));
    position += 1;
    Column column;
    column.type = flags & 0x0F;
    if (flags & 0x10) {
      const std::uint64_t name_offset = strings_offset + read_be32(body, position);
      position += 4;
      column.name = body.substr(name_offset, nuls.length_at(name_offset));
    }
    if (flags & 0x20) {
      column.kind = ColumnKind::constant;
      column.constant = read_cell(body, position, column.type, strings_offset, data_offset, nuls);
    } else if ((flags & 0x60) == 0x40) {
      column.kind = ColumnKind::per_row;
      reads_rows = true;
      per_row_width += type_width(column.type);
    }
    columns.push_back(column);
  }
  check(position == rows_offset, "cpk: UTF schema does not end where the rows start");

  // Every row must lie inside the body and hold its per-row values: with a shorter stride, rows
  // would read each other's bytes (a length of 0 reads the same bytes for every row). Checked in
  // 64 bits (at most 2^32 rows of 2^16 bytes) before anything is reserved.
  if (reads_rows && row_count > 0) {
    check(row_length >= per_row_width, "cpk: UTF row length shorter than its columns");
    check(rows_offset + row_count * row_length <= body.size(), "cpk: UTF row count exceeds the table");
  } else {
    check(row_count <= (std::uint64_t{1} << 24), "cpk: UTF row count exceeds the table");
  }

  // What the rows hold as their readers see them: every named cell with its bytes, the constant
  // ones repeated in each row. A reader that copies its cells (an archive's entry names) holds
  // about this much, so a small table may not claim more. Every name, every row and every column a
  // row visits is charged, so the work of the passes below is bounded by the budget, a small
  // multiple of the input.
  const std::uint64_t budget = rows_budget_base + rows_budget_factor * input.size();
  std::uint64_t spent = 0;
  // A name runs to the next NUL, so thousands of names pointing into one long text without one
  // would each be as long as that text; they are paid for before they are hashed or compared.
  for (const Column& column : columns) {
    spent += column.name.size();
    check(spent <= budget, "cpk: UTF table holds more than its size allows");
  }

  // The cell a lookup finds is the last column of its name; only those of them that vary by row
  // keep a cell in every row.
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = columns.size(); i-- > 0;) {
    if (!columns[i].name.empty() && seen.insert(columns[i].name).second) columns[i].kept = true;
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    Column& column = columns[i];
    if (!column.kept) continue;
    data->kept.push_back(i);
    if (column.kind == ColumnKind::per_row) column.slot = data->per_row++;
  }

  // A row looks only at the columns it stores (read to step over them and to check their values)
  // and the named ones (what its readers see). A column with neither gives the same nothing in
  // every row: thousands of them beside a large row count would otherwise cost rows x columns.
  std::vector<const Column*> visited;
  for (const Column& column : columns) {
    if (column.kind == ColumnKind::per_row || !column.name.empty()) visited.push_back(&column);
  }

  // Each stored cell comes from at least one byte of its row inside the body.
  data->cells.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(row_count * data->per_row, body.size())));
  for (std::uint64_t k = 0; k < row_count; ++k) {
    position = rows_offset + k * row_length;
    spent += row_cost;
    for (const Column* column : visited) {
      std::uint64_t cell = column->constant;
      if (column->kind == ColumnKind::per_row) {
        cell = read_cell(body, position, column->type, strings_offset, data_offset, nuls);
        if (column->kept) data->cells.push_back(cell);
      }
      if (column->name.empty()) {
        // Read from at least one byte of the row: these visits never exceed the body's size.
        spent += unnamed_visit_cost;
        continue;
      }
      const bool has_bytes = column->kind != ColumnKind::none && (column->type == 10 || column->type == 11);
      spent += cell_cost + column->name.size() + (has_bytes ? (cell & 0xFFFFFFFFu) : 0);
      check(spent <= budget, "cpk: UTF table holds more than its size allows");
    }
    check(spent <= budget, "cpk: UTF table holds more than its size allows");
  }
  data->rows = static_cast<std::size_t>(row_count);
  return UtfTable(std::move(data));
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
  const std::optional<UtfValue> value = row.find(name);
  if (!value || !value->valid) return fallback;
  return value->integer;
}

Bytes utf_string(const UtfRow& row, std::string_view name) {
  const std::optional<UtfValue> value = row.find(name);
  if (!value || !value->valid) return {};
  return Bytes(value->bytes);
}

}  // namespace ksn
