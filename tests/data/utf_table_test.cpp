// @UTF tables: a hand-made table, every column type and kind, masking, the chunk wrapper, and the
// damaged tables a reader must reject without stepping outside its buffer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data/utf_table.hpp"
#include "support/exact_buffer.hpp"
#include "support/expect_error.hpp"
#include "support/utf_writer.hpp"

namespace ksn {
namespace {

using test::ExactBuffer;
using test::UtfCell;
using test::UtfOverrides;
using test::UtfWriter;
namespace ut = test::utf_type;

// Parses from an exact-size copy, so that AddressSanitizer sees any read past the end.
UtfTable parse(std::string_view bytes) {
  const ExactBuffer buffer(bytes);
  return parse_utf_table(buffer.view());
}

// Every row with its keys sorted, for comparing and printing whole tables.
std::string describe(const UtfTable& t) {
  std::ostringstream os;
  for (const UtfRow& row : t) {
    std::map<Bytes, UtfValue> sorted;
    for (const auto& [name, v] : row.cells()) sorted.emplace(name, v);
    for (const auto& [name, v] : sorted) {
      os << name << '=' << (v.is_string ? "s" : "") << (v.is_data ? "d" : "") << (v.valid ? "" : "!")
         << v.integer << testing::PrintToString(v.bytes) << ' ';
    }
    os << '\n';
  }
  return os.str();
}

// Written byte by byte from the format's description, so that a misreading shared by the writer
// and the reader cannot pass. Two rows; six columns of five kinds.
const Bytes hand_table = Bytes(
    "@UTF"                  // magic
    "\x00\x00\x00\x7C"      // body size 124
    // body
    "\x00\x00\x00\x34"      // rows offset 52
    "\x00\x00\x00\x56"      // strings offset 86
    "\x00\x00\x00\x77"      // data offset 119
    "\x00\x00\x00\x00"      // table name offset ("T")
    "\x00\x06"              // 6 columns
    "\x00\x11"              // row length 17
    "\x00\x00\x00\x02"      // 2 rows
    // schema
    "\x32\x00\x00\x00\x02\x12\x34"  // "Ver": named constant u16 0x1234
    "\x5A\x00\x00\x00\x06"          // "Name": named per-row string
    "\x55\x00\x00\x00\x0B"          // "Size": named per-row type 5 (4 bytes, no sign extension)
    "\x14\x00\x00\x00\x10"          // "Gap": named, neither constant nor per row
    "\x41"                          // unnamed per-row u8
    "\x5B\x00\x00\x00\x14"          // "Blob": named per-row data
    // row 0
    "\x00\x00\x00\x19"                  // Name -> "one"
    "\xFF\xFF\xFF\xFE"                  // Size 4294967294
    "\x07"                              // unnamed
    "\x00\x00\x00\x00\x00\x00\x00\x03"  // Blob: offset 0, 3 bytes
    // row 1
    "\x00\x00\x00\x1D"                  // Name -> "two"
    "\x00\x00\x00\x2A"                  // Size 42
    "\x08"                              // unnamed
    "\x00\x00\x00\x03\x00\x00\x00\x02"  // Blob: offset 3, 2 bytes
    // string area
    "T\0Ver\0Name\0Size\0Gap\0Blob\0one\0two\0"
    // data area
    "\x01\x02\x03\xAA\xBB",
    8 + 124);

TEST(UtfHandMade, ReadsEveryFieldAsLaidOut) {
  const UtfTable t = parse(hand_table);
  ASSERT_EQ(t.size(), 2u);
  for (const UtfRow& row : t) {
    EXPECT_EQ(row.size(), 5u) << "the unnamed column must not enter the row";
    EXPECT_EQ(utf_int(row, "Ver", -1), 0x1234);
    ASSERT_TRUE(row.contains("Gap"));
    EXPECT_FALSE(row.at("Gap").valid);
    EXPECT_EQ(utf_int(row, "Gap", -7), -7);
  }
  EXPECT_EQ(utf_string(t[0], "Name"), "one");
  EXPECT_EQ(utf_int(t[0], "Size", -1), 4294967294);
  EXPECT_TRUE(t[0].at("Blob").is_data);
  EXPECT_EQ(t[0].at("Blob").bytes, Bytes("\x01\x02\x03"));
  EXPECT_EQ(utf_string(t[1], "Name"), "two");
  EXPECT_EQ(utf_int(t[1], "Size", -1), 42);
  EXPECT_EQ(t[1].at("Blob").bytes, Bytes("\xAA\xBB"));
}

TEST(UtfHandMade, MaskedTableReadsTheSame) {
  // The key stream starts 5F CB A7 B3 (each byte times 0x15): "@UTF" masks to 1F 9E F3 F5.
  const Bytes masked = test::utf_mask(hand_table);
  ASSERT_EQ(masked.substr(0, 4), Bytes("\x1F\x9E\xF3\xF5"));
  const UtfTable t = parse(masked);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(describe(t), describe(parse(hand_table)));
}

// Before the fix, the reader took the first four body bytes as one 32-bit rows offset, so every
// table written by the format's own tools (cue sheets: a 16-bit 1, then the 16-bit offset) failed.
TEST(UtfHandMade, ToolTablesStoreA16BitRowsOffset) {
  const Bytes cue_table = Bytes(
      "@UTF"              // magic
      "\x00\x00\x00\x2C"  // body size 44
      // body
      "\x00\x01"          // 1, as the format's tools write it
      "\x00\x1D"          // rows offset 29
      "\x00\x00\x00\x1F"  // strings offset 31
      "\x00\x00\x00\x2C"  // data offset 44 (no data)
      "\x00\x00\x00\x00"  // table name offset ("Cue")
      "\x00\x01"          // 1 column
      "\x00\x01"          // row length 1
      "\x00\x00\x00\x02"  // 2 rows
      "\x50\x00\x00\x00\x04"  // "CueId": named per-row u8
      "\x07"              // row 0
      "\x09"              // row 1
      "Cue\0CueId\0\0\0\0",   // string area, padded
      8 + 44);
  const UtfTable t = parse(cue_table);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(utf_int(t[0], "CueId", -1), 7);
  EXPECT_EQ(utf_int(t[1], "CueId", -1), 9);

  UtfOverrides tool;
  tool.rows_version = 1;
  const UtfTable w = parse(UtfWriter().per_row("A", ut::u16).row({test::int_cell(513)}).build(tool));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(utf_int(w[0], "A", -1), 513);
}

// Before the fix, tables a few KB long made the reader allocate hundreds of MiB: rows of length 0
// all read the same bytes, constants were copied into every row, and a table without per-row
// columns could claim 2^24 rows. Each now fails before it holds more than its size allows.
TEST(UtfHandMade, TablesThatWouldHoldFarMoreThanTheirSize) {
  struct Case {
    const char* label;
    Bytes table;
    const char* message;
  };
  UtfOverrides stride_zero;
  stride_zero.row_length = 0;
  stride_zero.pad_rows = false;
  UtfWriter one_byte;
  one_byte.per_row("A", ut::u8).per_row("B", ut::string);
  for (int k = 0; k < 4; ++k) one_byte.row({test::int_cell(k), test::str_cell("s")});

  // A 16 KiB constant block beside one byte per row: 16,384 rows of 16 KiB each.
  UtfWriter blob_rows;
  blob_rows.constant("Blob", ut::data, test::data_cell(Bytes(16384, 'b'))).per_row("I", ut::u8);
  for (int k = 0; k < 16384; ++k) blob_rows.row({test::int_cell(k & 0xFF)});

  // Every row's string points at the same 16 KiB text.
  const Bytes long_text(16384, 't');
  UtfWriter shared_text;
  shared_text.constant("Pad", ut::string, test::str_cell(long_text)).per_row("S", ut::string);
  const Bytes no_rows = shared_text.build();  // the string area before the rows' own strings
  const auto text_at = static_cast<std::uint32_t>(no_rows.find(long_text) - 8 - read_be32(no_rows, 12));
  for (int k = 0; k < 16384; ++k) shared_text.row({test::ref_cell(text_at)});

  UtfOverrides many;
  many.row_count = 1u << 21;
  const Bytes constants_only = UtfWriter().constant("C", ut::u32, test::int_cell(1)).build(many);

  const Case cases[] = {
      {"row length 0", one_byte.build(stride_zero), "cpk: UTF row length shorter than its columns"},
      {"row length shorter than its columns", [&] {
         UtfOverrides o = stride_zero;
         o.row_length = 4;
         return one_byte.build(o);
       }(), "cpk: UTF row length shorter than its columns"},
      {"constant block copied into every row", blob_rows.build(), "cpk: UTF table holds more than its size allows"},
      {"every row naming one long string", shared_text.build(), "cpk: UTF table holds more than its size allows"},
      {"2^21 rows of constants", constants_only, "cpk: UTF table holds more than its size allows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KSN_EXPECT_ERROR(parse(c.table), c.message);
  }
  // The same shapes at a sensible size still parse.
  UtfWriter few;
  few.constant("Blob", ut::data, test::data_cell(Bytes(16384, 'b'))).per_row("I", ut::u8);
  for (int k = 0; k < 64; ++k) few.row({test::int_cell(k)});
  const UtfTable t = parse(few.build());
  ASSERT_EQ(t.size(), 64u);
  EXPECT_EQ(t[63].at("Blob").bytes.size(), 16384u);
  // The constant block is held once, whatever the number of rows.
  EXPECT_EQ(t[0].at("Blob").bytes.data(), t[63].at("Blob").bytes.data());
  UtfOverrides five;
  five.row_count = 5;
  EXPECT_EQ(parse(UtfWriter().constant("C", ut::u32, test::int_cell(1)).build(five)).size(), 5u);
}

// Thousands of columns that a row need not look at (unnamed, storing nothing or a constant) beside
// a row count near what the table's size allows: each row once visited every column, so a 64 KB
// table of this shape took minutes before it was accepted. Each case now parses or fails with the
// row count it claims, at the cost of its rows.
TEST(UtfWideTables, IdleColumnsCostNothingPerRow) {
  struct Case {
    const char* label;
    UtfWriter writer;
    std::uint32_t rows;
    const char* message;  // nullptr: the table parses
  };
  const test::UtfIdleColumns nothing{60000, test::UtfStorage::none};
  const test::UtfIdleColumns constants{30000, test::UtfStorage::constant};
  UtfWriter named_constant;
  named_constant.constant("C", ut::u8, test::int_cell(7)).idle_columns(nothing);
  std::vector<Case> cases = {
      {"unnamed columns that store nothing", UtfWriter().idle_columns(nothing), 250000, nullptr},
      {"unnamed constant columns", UtfWriter().idle_columns(constants), 250000, nullptr},
      {"the same past the budget", UtfWriter().idle_columns(nothing), 400000,
       "cpk: UTF table holds more than its size allows"},
      {"beside a named constant", named_constant, 100000, nullptr},
      {"beside a named constant past the budget", named_constant, 250000,
       "cpk: UTF table holds more than its size allows"},
      {"more rows than any table", UtfWriter().idle_columns(nothing), (1u << 24) + 1,
       "cpk: UTF row count exceeds the table"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    UtfOverrides o;
    o.row_count = c.rows;
    const Bytes table = c.writer.build(o);
    if (c.message) {
      KSN_EXPECT_ERROR(parse(table), c.message);
      continue;
    }
    const UtfTable t = parse(table);
    ASSERT_EQ(t.size(), c.rows);
    const bool has_c = t[0].contains("C");
    EXPECT_EQ(t[c.rows - 1].size(), has_c ? 1u : 0u);
    if (has_c) {
      EXPECT_EQ(utf_int(t[c.rows - 1], "C", -1), 7);
    }
  }

  // One byte per row for the one column that is read, as many rows as the body holds beside the
  // idle columns: the rows are read, the idle columns skipped, and a wrong value still fails.
  UtfWriter stored;
  stored.per_row("V", ut::u8).idle_columns(nothing);
  for (int k = 0; k < 60000; ++k) stored.row({test::int_cell(k & 0xFF)});
  const UtfTable t = parse(stored.build());
  ASSERT_EQ(t.size(), 60000u);
  EXPECT_EQ(utf_int(t[59999], "V", -1), 59999 & 0xFF);
  UtfWriter strings;
  strings.per_row("S", ut::string).idle_columns(constants);
  for (int k = 0; k < 20000; ++k) strings.row({k == 19999 ? test::ref_cell(0xFFFFFF) : test::str_cell("s")});
  KSN_EXPECT_ERROR(parse(strings.build()), "cpk: UTF string offset out of range");
}

// As many name-only columns as a schema can hold, every name running to the end of one text
// without a NUL: finding the duplicates hashed each whole name, so a 16 MB table of this shape took
// 40 s before it was refused (with no rows, the rows' budget was never charged). The names are now
// charged to that budget before they are hashed or compared; as many short names still parse.
TEST(UtfWideTables, NamesArePaidForBeforeTheyAreCompared) {
  for (const bool distinct : {false, true}) {
    for (const std::size_t size : {std::size_t{1} << 20, std::size_t{4} << 20, std::size_t{16} << 20}) {
      SCOPED_TRACE(testing::Message() << (distinct ? "distinct" : "equal") << " names, " << size << " bytes");
      const Bytes table = test::utf_long_names_table(size, distinct);
      ASSERT_GE(table.size(), size - 16);
      KSN_EXPECT_ERROR(parse(table), "cpk: UTF table holds more than its size allows");
    }
  }
  UtfWriter short_names;
  for (int i = 0; i < 13102; ++i) short_names.valueless("n" + std::to_string(i % 10000), ut::u8);
  UtfOverrides one_row;
  one_row.row_count = 1;
  const UtfTable t = parse(short_names.build(one_row));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].size(), 10000u);
  EXPECT_TRUE(t[0].contains("n9999"));
  EXPECT_FALSE(t[0].at("n0").valid);
}

// Rows and values outlive the table they came from, so that taking one from a temporary table is
// safe: AddressSanitizer reports any read of the freed bytes.
TEST(UtfLifetime, RowsAndValuesOfATemporaryTableStayValid) {
  const UtfRow row = parse(hand_table).front();
  const UtfValue name = parse(hand_table).front().at("Name");
  const std::optional<UtfValue> blob = parse(hand_table)[1].find("Blob");
  const auto cells = parse(hand_table).front().cells();
  const UtfTable::iterator second = ++parse(hand_table).begin();
  EXPECT_EQ(row.at("Name").bytes, "one");
  EXPECT_EQ(utf_string(row, "Name"), "one");
  EXPECT_EQ(name.bytes, "one");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->bytes, Bytes("\xAA\xBB"));
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[0].first, "Ver");
  EXPECT_EQ(cells[1].second.bytes, "one");
  EXPECT_EQ((*second).at("Name").bytes, "two");
}

// ---- column types ----

struct TypeCase {
  const char* label;
  int type;
  UtfCell cell;
  bool is_string;
  bool is_data;
  bool valid;
  std::int64_t integer;
  Bytes bytes;
};

std::ostream& operator<<(std::ostream& os, const TypeCase& c) { return os << c.label; }

const TypeCase type_cases[] = {
    {"u8", ut::u8, test::int_cell(0xFE), false, false, true, 0xFE, ""},
    {"s8 not sign-extended", ut::s8, test::int_cell(0xFF), false, false, true, 255, ""},
    {"u16", ut::u16, test::int_cell(0xBEEF), false, false, true, 0xBEEF, ""},
    {"s16 0xFFFF is 65535", ut::s16, test::int_cell(0xFFFF), false, false, true, 65535, ""},
    {"u32", ut::u32, test::int_cell(0x89ABCDEF), false, false, true, 0x89ABCDEF, ""},
    {"s32 not sign-extended", ut::s32, test::int_cell(0xFFFFFFFF), false, false, true, 4294967295, ""},
    {"u64 keeps its bits", ut::u64, test::int_cell(0x8000000000000001), false, false, true,
     std::numeric_limits<std::int64_t>::min() + 1, ""},
    {"s64 minus one", ut::s64, test::int_cell(~0ull), false, false, true, -1, ""},
    {"f32 is skipped", ut::f32, test::int_cell(0x3F800000), false, false, false, 0, ""},
    {"f64 is skipped", ut::f64, test::int_cell(0x3FF0000000000000), false, false, false, 0, ""},
    {"string", ut::string, test::str_cell("h\xC3\xA9llo"), true, false, true, 0, "h\xC3\xA9llo"},
    {"empty string", ut::string, test::str_cell(""), true, false, true, 0, ""},
    {"data", ut::data, test::data_cell(Bytes("\x00\x01\x00\xFF", 4)), false, true, true, 0, Bytes("\x00\x01\x00\xFF", 4)},
    {"empty data", ut::data, test::data_cell(""), false, true, true, 0, ""},
};

class UtfTypes : public testing::TestWithParam<TypeCase> {};

// Each value is followed by a marker column, so a wrong width shows as a wrong marker.
TEST_P(UtfTypes, ReadsValueAndAdvancesPastIt) {
  const TypeCase& c = GetParam();
  for (const bool per_row : {true, false}) {
    SCOPED_TRACE(per_row ? "per row" : "constant in the schema");
    UtfWriter w;
    if (per_row) {
      w.per_row("V", c.type).per_row("After", ut::u8).row({c.cell, test::int_cell(0x5A)});
    } else {
      w.constant("V", c.type, c.cell).constant("After", ut::u8, test::int_cell(0x5A)).row({});
    }
    const UtfTable t = parse(w.build());
    ASSERT_EQ(t.size(), 1u);
    const UtfValue& v = t[0].at("V");
    EXPECT_EQ(v.is_string, c.is_string);
    EXPECT_EQ(v.is_data, c.is_data);
    EXPECT_EQ(v.valid, c.valid);
    EXPECT_EQ(v.integer, c.integer);
    EXPECT_EQ(v.bytes, c.bytes);
    EXPECT_EQ(utf_int(t[0], "After", -1), 0x5A);
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, UtfTypes, testing::ValuesIn(type_cases));

// Types 12 to 15 fail only when a value of theirs is read.
TEST(UtfUndefinedTypes, FailWhenTheirValueIsRead) {
  for (int type = 12; type <= 15; ++type) {
    SCOPED_TRACE(type);
    const std::string message = "cpk: unsupported UTF column type " + std::to_string(type);
    KSN_EXPECT_ERROR(parse(UtfWriter().per_row("Bad", type).row({test::raw_cell("")}).build()), message);
    KSN_EXPECT_ERROR(parse(UtfWriter().constant("Bad", type, test::raw_cell("")).build()), message);
    // No row reads the per-row value, and a column without storage has none to read.
    EXPECT_TRUE(parse(UtfWriter().per_row("Bad", type).build()).empty());
    const UtfTable t = parse(UtfWriter().valueless("Bad", type).per_row("X", ut::u8).row({test::int_cell(3)}).build());
    ASSERT_EQ(t.size(), 1u);
    EXPECT_FALSE(t[0].at("Bad").valid);
    EXPECT_EQ(utf_int(t[0], "X", -1), 3);
  }
}

// ---- column kinds ----

TEST(UtfColumns, KindsNamesAndDuplicates) {
  UtfWriter w;
  w.per_row("Id", ut::u16)
      .unnamed(ut::u32)                               // read, then dropped
      .valueless("Missing", ut::u32)                  // in every row, not valid
      .constant("Kind", ut::string, test::str_cell("fixed"))
      .per_row("Dup", ut::u8)
      .constant("Dup", ut::u8, test::int_cell(99))    // the later column wins
      .constant("Dup2", ut::u8, test::int_cell(1))
      .per_row("Dup2", ut::u8)                        // also when the later one is per row
      .per_row("Tail", ut::string);
  for (std::uint64_t k = 0; k < 3; ++k) {
    w.row({test::int_cell(100 + k), test::int_cell(0xDEADBEEF), test::int_cell(k), test::int_cell(50 + k),
           test::str_cell("row" + std::to_string(k))});
  }
  const UtfTable t = parse(w.build());
  ASSERT_EQ(t.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const UtfRow& row = t[k];
    EXPECT_EQ(row.size(), 6u);  // Id, Missing, Kind, Dup, Dup2, Tail
    EXPECT_EQ(utf_int(row, "Id", -1), static_cast<std::int64_t>(100 + k));
    ASSERT_TRUE(row.contains("Missing"));
    EXPECT_FALSE(row.at("Missing").valid);
    EXPECT_EQ(utf_int(row, "Missing", 1234), 1234);
    EXPECT_EQ(utf_string(row, "Kind"), "fixed");
    EXPECT_EQ(utf_int(row, "Dup", -1), 99);
    EXPECT_EQ(utf_int(row, "Dup2", -1), static_cast<std::int64_t>(50 + k));
    EXPECT_EQ(utf_string(row, "Tail"), "row" + std::to_string(k));
  }
}

// A column is constant whenever 0x20 is set, whatever 0x40 says; per row for 0x40 without 0x20;
// with neither it has no value.
TEST(UtfColumns, FlagCombinations) {
  struct Case {
    std::uint8_t flags;
    bool constant;
    bool per_row;
  };
  for (const Case c : {Case{0x70, true, false}, Case{0x30, true, false}, Case{0x50, false, true},
                       Case{0x10, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    UtfWriter w;
    test::UtfColumnSpec column;
    column.name = "V";
    column.type = ut::u16;
    column.constant = test::int_cell(0x0102);
    column.flags = static_cast<std::uint8_t>(c.flags | ut::u16);
    w.column(column).per_row("After", ut::u8);
    std::vector<UtfCell> cells;
    if (c.per_row) cells.push_back(test::int_cell(0x0304));
    cells.push_back(test::int_cell(0x77));
    w.row(cells);
    const UtfTable t = parse(w.build());
    ASSERT_EQ(t.size(), 1u);
    const UtfValue& v = t[0].at("V");
    EXPECT_EQ(v.valid, c.constant || c.per_row);
    EXPECT_EQ(v.integer, c.constant ? 0x0102 : c.per_row ? 0x0304 : 0);
    EXPECT_EQ(utf_int(t[0], "After", -1), 0x77);
  }
}

TEST(UtfColumns, ZeroRowsAndZeroColumns) {
  EXPECT_TRUE(parse(UtfWriter().per_row("A", ut::u32).build()).empty());

  UtfOverrides five;
  five.row_count = 5;
  const UtfTable t = parse(UtfWriter().build(five));
  ASSERT_EQ(t.size(), 5u);
  for (const UtfRow& row : t) EXPECT_TRUE(row.empty());

  five.rows_offset = 28;
  KSN_EXPECT_ERROR(parse(UtfWriter().build(five)), "cpk: UTF schema does not end where the rows start");
}

// The declared row length is the stride, whatever the columns add up to.
TEST(UtfColumns, RowLengthIsTheStride) {
  UtfWriter w;
  w.per_row("A", ut::u16).per_row("B", ut::u8);
  for (std::uint64_t k = 0; k < 4; ++k) w.row({test::int_cell(1000 + k), test::int_cell(k)});
  UtfOverrides padded;
  padded.row_length = 7;
  const UtfTable t = parse(w.build(padded));
  ASSERT_EQ(t.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(utf_int(t[k], "A", -1), static_cast<std::int64_t>(1000 + k));
    EXPECT_EQ(utf_int(t[k], "B", -1), static_cast<std::int64_t>(k));
  }
}

// ---- body size, strings and data ----

TEST(UtfBody, DeclaredSizeLargerThanTheBufferIsCut) {
  UtfWriter w;
  w.per_row("S", ut::string).row({test::str_cell("alpha")}).row({test::str_cell("beta")});
  UtfOverrides big;
  big.body_size = 0x7FFFFFF0;
  const UtfTable t = parse(w.build(big));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(utf_string(t[1], "S"), "beta");
}

// With the string area last, cutting the body cuts the last string, which then has no NUL.
TEST(UtfBody, StringsEndAtTheEndOfTheBody) {
  UtfWriter w;
  w.per_row("S", ut::string).row({test::str_cell("first")}).row({test::str_cell("lastword")});
  UtfOverrides o;
  o.strings_last = true;
  const Bytes whole = w.build(o);
  const auto body_size = static_cast<std::uint32_t>(whole.size() - 8);

  o.body_size = body_size - 3;  // drops "rd" and the NUL
  UtfTable t = parse(w.build(o));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(utf_string(t[0], "S"), "first");
  EXPECT_EQ(utf_string(t[1], "S"), "lastwo");

  // No NUL at all after the last string: the text runs to the end of the body.
  UtfOverrides no_nul;
  no_nul.strings_last = true;
  no_nul.omit_last_nul = true;
  t = parse(w.build(no_nul));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(utf_string(t[1], "S"), "lastword");
}

TEST(UtfBody, DataBlockIsCutAtTheEndOfTheBody) {
  UtfWriter w;
  w.per_row("Whole", ut::data).per_row("Over", ut::data);
  w.row({test::data_cell("0123456789"), test::ref_cell(4, 1000)});
  const UtfTable t = parse(w.build());  // the data area is the end of the body
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].at("Whole").bytes, "0123456789");
  EXPECT_EQ(t[0].at("Over").bytes, "456789");
  EXPECT_TRUE(t[0].at("Over").is_data);
}

TEST(UtfBody, NotATable) {
  const Bytes good = UtfWriter().per_row("A", ut::u8).row({test::int_cell(1)}).build();
  const Bytes cases[] = {
      "",
      "@UT",
      Bytes("@UTF\x00\x00\x00", 7),  // too short for the body size
      "@UTX" + good.substr(4),       // unmasks to noise
      test::utf_mask("@UTF"),        // masked, but only four bytes
  };
  for (const Bytes& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    KSN_EXPECT_ERROR(parse(c), "cpk: not a UTF table");
  }
}

// ---- damaged tables: each must fail with a runtime error and stay inside the buffer ----

struct DamageCase {
  const char* label;
  UtfOverrides overrides;
  const char* message;  // empty: any runtime error
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.label; }

UtfOverrides with(void (*edit)(UtfOverrides&)) {
  UtfOverrides o;
  edit(o);
  return o;
}

const DamageCase damage_cases[] = {
    {"rows offset one past the schema", with([](UtfOverrides& o) { o.rows_offset = 24 + 5 + 5 + 1; }),
     "cpk: UTF schema does not end where the rows start"},
    {"rows offset inside the schema", with([](UtfOverrides& o) { o.rows_offset = 30; }),
     "cpk: UTF schema does not end where the rows start"},
    {"body too small for the rows", with([](UtfOverrides& o) { o.body_size = 24 + 10 + 6; }), ""},
    {"body too small for the header", with([](UtfOverrides& o) { o.body_size = 20; }), ""},
    {"buffer cut inside the header", with([](UtfOverrides& o) { o.truncate = 8 + 12; }), ""},
    {"buffer cut inside the schema", with([](UtfOverrides& o) { o.truncate = 8 + 24 + 3; }), ""},
    {"buffer cut inside the last value", with([](UtfOverrides& o) { o.truncate = 8 + 56; }), ""},
    {"row count far beyond the body", with([](UtfOverrides& o) { o.row_count = 1000; }), ""},
    {"row count 2^28", with([](UtfOverrides& o) { o.row_count = 1u << 28; }), ""},
    {"row count 2^32 - 1", with([](UtfOverrides& o) { o.row_count = 0xFFFFFFFF; }), ""},
    {"row length past the body", with([](UtfOverrides& o) {
       o.row_length = 0xFFFF;
       o.pad_rows = false;
     }), ""},
    {"column count beyond the body", with([](UtfOverrides& o) { o.column_count = 0xFFFF; }), ""},
    // Added in 32 bits, these would wrap round to offsets inside the body.
    {"strings offset beyond the body", with([](UtfOverrides& o) { o.strings_offset = 0xFFFFFFFF; }), ""},
    {"data offset beyond the body", with([](UtfOverrides& o) { o.data_offset = 0xFFFFFFFC; }), ""},
};

class UtfDamaged : public testing::TestWithParam<DamageCase> {};

// Two per-row columns, a string name each (schema 10 bytes, rows offset 34), two rows of 8-byte
// data values and 4-byte strings.
TEST_P(UtfDamaged, FailsWithARuntimeError) {
  const DamageCase& c = GetParam();
  UtfWriter w;
  w.per_row("Blob", ut::data).per_row("Name", ut::string);
  w.row({test::data_cell("abcd"), test::str_cell("x")}).row({test::data_cell("efgh"), test::str_cell("y")});
  ASSERT_EQ(parse(w.build()).size(), 2u) << "the undamaged table must parse";
  for (const bool mask : {false, true}) {
    UtfOverrides o = c.overrides;
    o.mask = mask;
    if (*c.message) {
      KSN_EXPECT_ERROR(parse(w.build(o)), c.message);
    } else {
      KSN_EXPECT_RUNTIME_ERROR(parse(w.build(o)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UtfDamaged, testing::ValuesIn(damage_cases));

TEST(UtfDamagedValues, OffsetsPastTheBody) {
  test::UtfColumnSpec far_name;
  far_name.name = "N";
  far_name.type = ut::u8;
  far_name.name_offset = 0x10000;
  KSN_EXPECT_RUNTIME_ERROR(parse(UtfWriter().column(far_name).row({test::int_cell(1)}).build()));
  KSN_EXPECT_RUNTIME_ERROR(parse(UtfWriter().per_row("S", ut::string).row({test::ref_cell(0x10000)}).build()));
  KSN_EXPECT_RUNTIME_ERROR(parse(UtfWriter().per_row("D", ut::data).row({test::ref_cell(0x10000, 1)}).build()));
  KSN_EXPECT_RUNTIME_ERROR(
      parse(UtfWriter().constant("S", ut::string, test::ref_cell(0xFFFFFFFF)).build()));
}

// ---- the smaller entries ----

TEST(UtfValueReads, ReadUtfValueAdvancesAndStaysInside) {
  // body: u16 0x0102, f64 (skipped), u32 at the very end cut to 3 bytes
  const Bytes raw("\x01\x02" "\x3F\xF0\x00\x00\x00\x00\x00\x00" "\xAA\xBB\xCC", 13);
  const ExactBuffer body(raw);
  std::uint64_t pos = 0;
  EXPECT_EQ(read_utf_value(body.view(), pos, ut::u16, 0, 0).integer, 0x0102);
  EXPECT_EQ(pos, 2u);
  EXPECT_FALSE(read_utf_value(body.view(), pos, ut::f64, 0, 0).valid);
  EXPECT_EQ(pos, 10u);
  KSN_EXPECT_RUNTIME_ERROR(read_utf_value(body.view(), pos, ut::u32, 0, 0));
  std::uint64_t far = std::numeric_limits<std::uint64_t>::max() - 1;
  KSN_EXPECT_RUNTIME_ERROR(read_utf_value(body.view(), far, ut::u16, 0, 0));
  std::uint64_t start = 0;
  KSN_EXPECT_ERROR(read_utf_value(body.view(), start, 13, 0, 0), "cpk: unsupported UTF column type 13");
}

TEST(UtfValueReads, CstringAndLookups) {
  const ExactBuffer body(Bytes("ab\0cd", 5));
  EXPECT_EQ(utf_cstring(body.view(), 0), "ab");
  EXPECT_EQ(utf_cstring(body.view(), 3), "cd");  // no NUL: to the end
  KSN_EXPECT_RUNTIME_ERROR(utf_cstring(body.view(), 6));

  const UtfTable table = parse(UtfWriter()
                                  .constant("T", ut::string, test::str_cell("words"))
                                  .per_row("N", ut::u8)
                                  .valueless("I", ut::u32)
                                  .row({test::int_cell(17)})
                                  .build());
  ASSERT_EQ(table.size(), 1u);
  const UtfRow row = table[0];
  EXPECT_EQ(utf_int(row, "T", -1), 0);
  EXPECT_EQ(utf_int(row, "N", -1), 17);
  EXPECT_EQ(utf_int(row, "I", -1), -1);
  EXPECT_EQ(utf_int(row, "absent", -2), -2);
  EXPECT_EQ(utf_string(row, "T"), "words");
  EXPECT_EQ(utf_string(row, "N"), "");
  EXPECT_EQ(utf_string(row, "absent"), "");
}

// ---- chunks ----

TEST(UtfChunk, ReadsTheTableAtAnOffset) {
  const Bytes table = UtfWriter().per_row("A", ut::u32).row({test::int_cell(77)}).build();
  for (const bool mask : {false, true}) {
    const Bytes t = mask ? test::utf_mask(table) : table;
    std::istringstream s(Bytes(100, '\x55') + test::utf_chunk("ANY?", t) + "trailing");
    const UtfTable got = read_utf_chunk(s, 100);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(utf_int(got[0], "A", -1), 77);
  }
}

TEST(UtfChunk, EmptyOrMissingChunk) {
  const Bytes table = UtfWriter().per_row("A", ut::u32).row({test::int_cell(77)}).build();
  std::istringstream zero(test::utf_chunk("CPK ", table, 0));
  KSN_EXPECT_ERROR(read_utf_chunk(zero, 0), "cpk: not a UTF table");
  std::istringstream empty("");
  KSN_EXPECT_ERROR(read_utf_chunk(empty, 0), "cpk: not a UTF table");
  std::istringstream short_stream(test::utf_chunk("CPK ", table));
  KSN_EXPECT_ERROR(read_utf_chunk(short_stream, 5000), "cpk: not a UTF table");
}

TEST(UtfChunk, LengthBeyondTheStreamFails) {
  const Bytes table = UtfWriter().per_row("A", ut::u32).row({test::int_cell(77)}).build();
  for (const std::uint64_t length :
       {std::uint64_t{table.size() + 1}, std::uint64_t{1} << 40, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
    SCOPED_TRACE(length);
    std::istringstream s(test::utf_chunk("CPK ", table, length));
    KSN_EXPECT_RUNTIME_ERROR(read_utf_chunk(s, 0));
  }
}

}  // namespace
}  // namespace ksn
