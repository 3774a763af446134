// Cue sheets whose tables carry thousands of unnamed columns that a row need not look at: such a
// sheet loads as it would without them, and one whose top table claims rows near what its size
// allows is refused at the cost of its rows, not of its rows times its columns.

#include <gtest/gtest.h>

#include <vector>

#include "data/utf_table.hpp"
#include "sound/sound_system.hpp"
#include "sound_fixture_game.hpp"
#include "support/utf_writer.hpp"

namespace ksn {
namespace {

using test::TempDir;
using test::UtfIdleColumns;
using test::UtfStorage;

const UtfIdleColumns idle_kinds[] = {{60000, UtfStorage::none}, {30000, UtfStorage::constant}};

TEST(CueSheetWideTables, IdleColumnsLoadAsWithoutThem) {
  // 20,000 cues, of which the first two play: the others name cues past the bank's 128.
  std::vector<test::AcbCue> cues = {{1, 2, 0}, {2, 2, 1}};
  for (std::int64_t k = 0; k < 20000; ++k) cues.push_back({1000 + k, 2, 0});
  const Bytes awb = test::afs2_archive({test::effect_vag(3), test::effect_vag(5)});
  TempDir dir;
  for (const UtfIdleColumns& idle : idle_kinds) {
    SCOPED_TRACE(idle.count);
    SeBank bank;
    ASSERT_TRUE(bank.load_acb(dir.write("wide.acb", test::acb_sheet(cues, {{{1, 0}}, {{1, 1}}}, awb, idle))));
    ASSERT_EQ(bank.samples.size(), 2u);
    EXPECT_EQ(bank.ranges[0].low, 1);
    EXPECT_EQ(bank.ranges[1].low, 2);
    EXPECT_EQ(bank.samples[1].samples->size(), 5u * 28);
  }
}

TEST(CueSheetWideTables, TopTableWithManyRowsLoadsOrIsRefused) {
  // The top table's three blocks as constants beside idle columns, so that it may claim any row
  // count: its first row is a whole sheet, but every row repeats the blocks.
  const UtfTable sheet = read_utf_table(test::acb_simple({4}, {test::effect_vag(3)}));
  struct Case {
    std::uint32_t rows;
    bool loads;
  };
  TempDir dir;
  for (const UtfIdleColumns& idle : idle_kinds) {
    for (const Case c : {Case{1, true}, Case{2000, true}, Case{250000, false}}) {
      SCOPED_TRACE(testing::Message() << idle.count << " idle columns, " << c.rows << " rows");
      test::UtfWriter top("Header");
      for (const char* name : {"CueTable", "SynthTable", "AwbFile"}) {
        top.constant(name, test::utf_type::data, test::data_cell(sheet.front().at(name).bytes));
      }
      top.idle_columns(idle);
      test::UtfOverrides o;
      o.rows_version = 1;
      o.row_count = c.rows;
      SeBank bank;
      EXPECT_EQ(bank.load_acb(dir.write("rows.acb", top.build(o))), c.loads);
      EXPECT_EQ(bank.samples.size(), c.loads ? 1u : 0u);
    }
    // Idle columns alone and rows near the budget: the table parses, but names no cue table.
    test::UtfOverrides o;
    o.rows_version = 1;
    o.row_count = 250000;
    SeBank bank;
    EXPECT_FALSE(bank.load_acb(dir.write("idle.acb", test::UtfWriter("Header").idle_columns(idle).build(o))));
    EXPECT_TRUE(bank.samples.empty());
  }
}

}  // namespace
}  // namespace ksn
