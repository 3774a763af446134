/*
 * Lays out @UTF tables in memory, sound or damaged on purpose. The writer's calls only collect
 * columns and rows; build() then encodes the schema and after it the rows, and both add their
 * strings and blocks to one shared pair of areas, so the order of encoding decides the offsets.
 * The header is put together last, since it needs the sizes of the finished parts. A column's
 * flags byte, not its storage, decides what is written for it, so an overridden byte changes the
 * layout too.
 */
#include "support/utf_writer.hpp"

#include <stdexcept>
#include <utility>

namespace ksn::test {

namespace {

// The masking key stream, kept here rather than taken from the reader so that both cannot share a
// wrong constant.
constexpr std::uint8_t mask_seed = 0x5F;
constexpr std::uint8_t mask_factor = 0x15;

constexpr std::uint8_t flag_name = 0x10;
constexpr std::uint8_t flag_constant = 0x20;
constexpr std::uint8_t flag_per_row = 0x40;

// A given flags byte wins outright; otherwise the type fills the low four bits and the rest is
// added. A named per-row string column gives 10 | 0x10 | 0x40 = 0x5A.
std::uint8_t flags_of(const UtfColumnSpec& c) {
  if (c.flags) return *c.flags;
  std::uint8_t f = static_cast<std::uint8_t>(c.type & 0x0F);
  if (c.name) f |= flag_name;
  if (c.storage == UtfStorage::constant) f |= flag_constant;
  if (c.storage == UtfStorage::per_row) f |= flag_per_row;
  return f;
}

bool has_name(std::uint8_t f) { return (f & flag_name) != 0; }
bool has_constant(std::uint8_t f) { return (f & flag_constant) != 0; }
// Both storage bits must be looked at: with 0x60 set the column counts as a constant and takes no
// cell in the rows.
bool is_per_row(std::uint8_t f) { return (f & 0x60) == flag_per_row; }

// The string and data areas while a table is laid out; offsets are counted from each area's start.
struct Areas {
  Bytes strings;
  Bytes data;

  // The offset is the area's size before the text goes in. Equal strings are not merged, so each
  // call gets an offset of its own.
  std::uint32_t add_string(std::string_view text) {
    const auto at = static_cast<std::uint32_t>(strings.size());
    strings.append(text);
    strings.push_back('\0');
    return at;
  }
  std::uint32_t add_block(std::string_view block) {
    const auto at = static_cast<std::uint32_t>(data.size());
    data.append(block);
    return at;
  }
};

// Encodes one value of the type, allocating its string or block in the areas unless the cell names
// its own offset.
void encode(Bytes& out, int type, const UtfCell& cell, Areas& areas) {
  // Raw bytes go out as they are, whatever the type's width, so such a cell can make a row longer
  // or shorter than its natural length.
  if (cell.raw) {
    out.append(*cell.raw);
    return;
  }
  if (type == utf_type::string) {
    // With an offset given, the cell's bytes are not added to the area, and later strings keep the
    // offsets they would have had without it.
    put_be(out, cell.offset ? *cell.offset : areas.add_string(cell.bytes), 4);
  } else if (type == utf_type::data) {
    const std::uint32_t at = cell.offset ? *cell.offset : areas.add_block(cell.bytes);
    put_be(out, at, 4);
    put_be(out, cell.size ? *cell.size : static_cast<std::uint32_t>(cell.bytes.size()), 4);
  } else {
    // The undefined types have width 0 and write nothing, which agrees with what row_length()
    // counts for them.
    const int width = utf_type_width(type);
    if (width > 0) put_be(out, cell.integer, width);
  }
}

}  // namespace

int utf_type_width(int type) {
  switch (type) {
    case 0: case 1: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 8: case 10: return 4;
    case 6: case 7: case 9: case 11: return 8;
    default: return 0;
  }
}

UtfCell int_cell(std::uint64_t value) {
  UtfCell c;
  c.integer = value;
  return c;
}

UtfCell str_cell(std::string_view text) {
  UtfCell c;
  c.bytes = Bytes(text);
  return c;
}

UtfCell data_cell(std::string_view block) { return str_cell(block); }

UtfCell ref_cell(std::uint32_t offset, std::uint32_t size) {
  UtfCell c;
  c.offset = offset;
  c.size = size;
  return c;
}

UtfCell raw_cell(std::string_view bytes) {
  UtfCell c;
  c.raw = Bytes(bytes);
  return c;
}

UtfWriter::UtfWriter(std::string_view table_name) : table_name_(table_name) {}

UtfWriter& UtfWriter::column(UtfColumnSpec column) {
  // The index is taken before the push, so it is the one this column is about to get. The test is
  // the same as in row_length(), which keeps cells and widths in step.
  if (is_per_row(flags_of(column))) per_row_columns_.push_back(columns_.size());
  columns_.push_back(std::move(column));
  return *this;
}

UtfWriter& UtfWriter::per_row(std::string_view name, int type) {
  return column({Bytes(name), type, UtfStorage::per_row, {}, std::nullopt, std::nullopt});
}

UtfWriter& UtfWriter::constant(std::string_view name, int type, UtfCell value) {
  return column({Bytes(name), type, UtfStorage::constant, std::move(value), std::nullopt, std::nullopt});
}

UtfWriter& UtfWriter::valueless(std::string_view name, int type) {
  return column({Bytes(name), type, UtfStorage::none, {}, std::nullopt, std::nullopt});
}

UtfWriter& UtfWriter::unnamed(int type) {
  return column({std::nullopt, type, UtfStorage::per_row, {}, std::nullopt, std::nullopt});
}

UtfWriter& UtfWriter::idle_columns(const UtfIdleColumns& idle) {
  // A per-row column here would raise the number of cells that row() demands.
  if (idle.storage == UtfStorage::per_row) throw std::logic_error("utf writer: idle columns store no row values");
  columns_.reserve(columns_.size() + idle.count);
  for (std::size_t i = 0; i < idle.count; ++i) {
    // The mask keeps the constant within the one byte a u8 takes: column 256 stores 0 again. With
    // storage none the value is not written.
    column({std::nullopt, utf_type::u8, idle.storage, int_cell(i & 0xFF), std::nullopt, std::nullopt});
  }
  return *this;
}

UtfWriter& UtfWriter::row(std::vector<UtfCell> cells) {
  // The check counts the columns added so far, and build() reads one cell for each per-row column,
  // so all of those must be added before the first row.
  if (cells.size() != per_row_columns_.size())
    throw std::logic_error("utf writer: a row needs one cell per per-row column");
  rows_.push_back(std::move(cells));
  return *this;
}

std::uint16_t UtfWriter::row_length() const {
  int total = 0;
  for (const auto& c : columns_)
    if (is_per_row(flags_of(c))) total += utf_type_width(c.type);
  return static_cast<std::uint16_t>(total);
}

Bytes UtfWriter::build(const UtfOverrides& o) const {
  Areas areas;
  // These two strings must go in first and in this order: "<NULL>" and its NUL take 7 bytes, so
  // the table name starts at 7, which utf_long_names_table() relies on.
  areas.add_string("<NULL>");
  const std::uint32_t name_offset = areas.add_string(table_name_);

  Bytes schema;
  for (const auto& c : columns_) {
    const std::uint8_t f = flags_of(c);
    schema.push_back(static_cast<char>(f));
    if (has_name(f)) put_be(schema, c.name_offset ? *c.name_offset : areas.add_string(c.name.value_or(Bytes())), 4);
    if (has_constant(f)) encode(schema, c.type, c.constant, areas);
  }

  const std::uint16_t natural = row_length();
  // Only a declared length above the natural one widens the rows. With a natural length of 5 and 8
  // declared, each row gets 3 zero bytes; with 4 declared, the rows stay at 5 and only the header
  // says 4.
  const std::uint16_t stride = o.pad_rows && o.row_length && *o.row_length > natural ? *o.row_length : natural;
  Bytes rows;
  for (const auto& cells : rows_) {
    const std::size_t start = rows.size();
    std::size_t next = 0;
    // Cells hold per-row values only, so next counts through them while i names the column in the
    // full list.
    for (const std::size_t i : per_row_columns_) encode(rows, columns_[i].type, cells[next++], areas);
    if (rows.size() - start < stride) rows.resize(start + stride, '\0');
  }

  Bytes strings = areas.strings;
  if (o.omit_last_nul && !strings.empty() && strings.back() == '\0') strings.pop_back();

  // 24 is the size of the header fields in the body (2+2+4+4+4+2+2+4). Offsets count from the
  // start of the body, so the magic and the size field are left out.
  const auto rows_offset = static_cast<std::uint32_t>(24 + schema.size());
  const auto after_rows = static_cast<std::uint32_t>(rows_offset + rows.size());
  std::uint32_t strings_offset = after_rows;
  std::uint32_t data_offset = after_rows + static_cast<std::uint32_t>(strings.size());
  if (o.strings_last) {
    data_offset = after_rows;
    strings_offset = after_rows + static_cast<std::uint32_t>(areas.data.size());
  }

  Bytes body;
  put_be(body, o.rows_version, 2);
  put_be(body, o.rows_offset.value_or(rows_offset), 2);
  put_be(body, o.strings_offset.value_or(strings_offset), 4);
  put_be(body, o.data_offset.value_or(data_offset), 4);
  put_be(body, name_offset, 4);
  put_be(body, o.column_count.value_or(static_cast<std::uint16_t>(columns_.size())), 2);
  put_be(body, o.row_length.value_or(natural), 2);
  put_be(body, o.row_count.value_or(static_cast<std::uint32_t>(rows_.size())), 4);
  body += schema;
  body += rows;
  if (o.strings_last) {
    body += areas.data;
    body += strings;
  } else {
    body += strings;
    body += areas.data;
  }

  Bytes out = o.magic.value_or(Bytes("@UTF"));
  put_be(out, o.body_size.value_or(static_cast<std::uint32_t>(body.size())), 4);
  out += body;
  // The cut comes after the size field is written, so a shortened table still declares its full
  // body. Masking follows and covers only the bytes that are left.
  if (o.truncate && *o.truncate < out.size()) out.resize(*o.truncate);
  return o.mask ? utf_mask(out) : out;
}

Bytes utf_long_names_table(std::size_t size, bool distinct_names) {
  constexpr std::size_t column_bytes = 5;  // the flags and the name offset
  // The rows offset, 24 plus the schema, has to fit in 16 bits: (65535 - 24) / 5 = 13102 columns
  // put it at 65534.
  constexpr std::size_t columns = (0xFFFF - 24) / column_bytes;
  // The string area starts with "<NULL>" and its NUL; the text is the table's name after it.
  constexpr std::uint32_t text_at = 7;
  const std::size_t fixed = 8 + 24 + columns * column_bytes + text_at;
  // The text has at least one byte per column, so that the last distinct name, at 7 + 13101, still
  // starts inside it. Above that minimum the text takes what the fixed parts leave, and the table
  // comes out at exactly size bytes.
  UtfWriter writer(Bytes(size > fixed + columns ? size - fixed : columns, 'n'));
  for (std::size_t i = 0; i < columns; ++i) {
    const auto offset = static_cast<std::uint32_t>(distinct_names ? text_at + i : text_at);
    // The given offset keeps the empty name out of the string area. The table's name therefore
    // stays the last string there, and it is its NUL that omit_last_nul drops.
    writer.column({Bytes(), utf_type::u8, UtfStorage::none, {}, std::nullopt, offset});
  }
  UtfOverrides overrides;
  overrides.omit_last_nul = true;
  return writer.build(overrides);
}

Bytes utf_mask(std::string_view bytes) {
  Bytes out(bytes);
  std::uint8_t key = mask_seed;
  for (auto& b : out) {
    b = static_cast<char>(static_cast<std::uint8_t>(b) ^ key);
    // The key depends on the position alone and never on the data, which is why a second pass
    // undoes the first. It wraps at 8 bits: 0x5F * 0x15 = 0x7CB, so the second key is 0xCB.
    key = static_cast<std::uint8_t>(key * mask_factor);
  }
  return out;
}

Bytes utf_chunk(std::string_view tag, std::string_view table, std::optional<std::uint64_t> length) {
  Bytes out(tag);
  // A short tag is filled up with spaces and a long one cut, so the header stays at 16 bytes.
  out.resize(4, ' ');
  // The unused word is not zero in the game's archives; keeping it non-zero shows a reader that
  // takes it for part of the length.
  out += Bytes("\xFF\x00\x00\x00", 4);
  put_le(out, length.value_or(table.size()), 8);
  out += table;
  return out;
}

void put_be(Bytes& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_le(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace ksn::test
