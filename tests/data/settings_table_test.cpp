// The settings table: stored values, stepping, resetting and the tabs.

#include "data/settings_table.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <set>
#include <string>

#include "support/setting_hooks.hpp"

namespace ksn {
namespace {

// Checks the settings table through its free functions, finding rows by key so that the tests name
// a setting instead of its position. Most tests that read or write a stored value first create a
// MapSettingHooks, whose map supplies what setting_value reads and receives what step_setting and
// reset_setting write. The test without hooks needs both global hooks empty and goes through the
// values kept in memory. Positions from row_of serve for setting_rows and setting_choices alike,
// so both must keep the same order; a key that is not found records a failure and gives -1.
int row_of(std::string_view key) {
  const auto& rows = setting_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].key == key) return static_cast<int>(i);
  }
  ADD_FAILURE() << "no row " << key;
  return -1;
}

TEST(SettingsTable, RowsAndTabsAreConsistent) {
  const auto& rows = setting_rows();
  ASSERT_EQ(rows.size(), 15u);
  for (const SettingRow& row : rows) {
    SCOPED_TRACE(std::string(row.key));
    EXPECT_EQ(row.value_labels.size(), row.values.size());
    // Japanese labels may be left out as a whole, but never for only some of the values.
    EXPECT_TRUE(row.ja_value_labels.empty() || row.ja_value_labels.size() == row.values.size());
    EXPECT_GE(row.default_index, 0);
    EXPECT_LT(static_cast<std::size_t>(row.default_index), row.values.size());
    EXPECT_EQ(std::set<std::string_view>(row.values.begin(), row.values.end()).size(), row.values.size());
  }
  // Every row sits in exactly one tab.
  std::multiset<int> placed;
  ASSERT_EQ(tab_count(), 3);
  for (int tab = 0; tab < tab_count(); ++tab) {
    for (int column = 0; column < tab_row_count(tab); ++column) placed.insert(tab_row(tab, column));
  }
  // The multiset keeps repeats, so a row missing from the tabs counts 0 and one placed twice
  // counts 2.
  for (int row = 0; row < 15; ++row) EXPECT_EQ(placed.count(row), 1u) << rows[static_cast<std::size_t>(row)].key;
}

TEST(SettingsTable, TabIndices) {
  struct Case {
    int tab, column, row;
  };
  // Tab order is not table order: the first column of tab 0 is row 7. Tab 0 has eight columns, so
  // column 8 is the first one past its end.
  for (const Case c : {Case{0, 0, 7}, Case{2, 3, 14}, Case{1, 3, -1}, Case{1, 0, 4}, Case{3, 0, -1}, Case{-1, 0, -1},
                       Case{0, -1, -1}, Case{0, 8, -1}, Case{INT_MIN, INT_MAX, -1}}) {
    EXPECT_EQ(tab_row(c.tab, c.column), c.row) << c.tab << "," << c.column;
  }
  EXPECT_EQ(tab_row_count(0), 8);
  EXPECT_EQ(tab_row_count(3), 0);
  EXPECT_EQ(tab_row_count(-1), 0);
}

TEST(SettingsTable, UnknownStoredValuesReadAsTheDefault) {
  test::MapSettingHooks hooks;
  const SettingRow& uiscale = setting_rows()[static_cast<std::size_t>(row_of("uiscale"))];
  const SettingRow& brightness = setting_rows()[static_cast<std::size_t>(row_of("brightness"))];
  hooks.values = {{"uiscale", "75"}, {"brightness", "130 "}};
  EXPECT_EQ(setting_value(uiscale), "100");
  EXPECT_EQ(setting_index(uiscale), 0);
  EXPECT_EQ(setting_value(brightness), "100");  // not byte for byte one of the values
  EXPECT_EQ(setting_index(brightness), 2);
  // The row is the same object as before, so the new index shows that the stored value is read
  // again on each call.
  hooks.values["brightness"] = "130";
  EXPECT_EQ(setting_index(brightness), 5);
}

struct StepCase {
  const char* key;
  const char* stored;
  int n;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StepCase.
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.key << " " << c.stored << " " << c.n; }

class StepSetting : public testing::TestWithParam<StepCase> {};

TEST_P(StepSetting, WrapsAround) {
  const StepCase& c = GetParam();
  test::MapSettingHooks hooks;
  hooks.values[c.key] = c.stored;
  step_setting(row_of(c.key), c.n);
  EXPECT_EQ(hooks.values[c.key], c.expected);
}

// An unknown stored value steps from the default: "75" counts as index 0 of uiscale, and one step
// gives "90". The render cases fit a cycle of five with auto at 0 and 4 at index 4: (4 + 7) mod 5
// is 1, and INT_MIN brought into 0 to 4 is 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepSetting,
    testing::Values(StepCase{"uiscale", "75", 1, "90"}, StepCase{"render", "auto", -1, "4"},
                    StepCase{"render", "4", 7, "1"}, StepCase{"fps", "on", 1, "off"},
                    StepCase{"filter", "sharp", -13, "smooth"}, StepCase{"vsync", "", 0, "on"},
                    // Counts from a script can be anything: n + index must not overflow.
                    StepCase{"render", "4", INT_MAX, "1"}, StepCase{"render", "auto", INT_MIN, "2"},
                    StepCase{"brightness", "130", INT_MAX, "80"}));

TEST(SettingsTable, ResetAndIgnoredRows) {
  test::MapSettingHooks hooks;
  reset_setting(row_of("brightness"));
  reset_setting(row_of("gamma"));
  EXPECT_EQ(hooks.values["brightness"], "100");
  EXPECT_EQ(hooks.values["gamma"], "1.0");
  // The two resets above have stored values, so the count starts again for the rows that must be
  // ignored.
  hooks.stores = 0;
  for (const int row : {-1, 15, INT_MIN, INT_MAX}) {
    step_setting(row, 1);
    reset_setting(row);
  }
  EXPECT_EQ(hooks.stores, 0);
}

TEST(SettingsTable, WithoutHooksTheValuesStayInMemory) {
  ASSERT_FALSE(setting_getter);
  ASSERT_FALSE(setting_setter);
  const SettingRow& filter = setting_rows()[static_cast<std::size_t>(row_of("filter"))];
  store_setting("filter", "lanczos");
  EXPECT_EQ(setting_value(filter), "lanczos");
  step_setting(row_of("filter"), 1);
  EXPECT_EQ(setting_value(filter), "sharpen");
  // "none" is no filter value, so the default is read; had the store been dropped, "sharpen" would
  // still be there.
  store_setting("filter", "none");
  EXPECT_EQ(setting_value(filter), "smooth");
}

TEST(SettingsTable, ChoicesCarryTheCurrentIndex) {
  test::MapSettingHooks hooks;
  hooks.values = {{"aspect", "whole"}, {"window", "fullscreen"}};
  const std::vector<SettingChoice> choices = setting_choices();
  ASSERT_EQ(choices.size(), 15u);
  const SettingChoice& aspect = choices[static_cast<std::size_t>(row_of("aspect"))];
  EXPECT_EQ(aspect.key, "aspect");
  EXPECT_EQ(aspect.label, "Screen shape");
  EXPECT_EQ(aspect.index, 3);
  EXPECT_EQ(aspect.value_labels[4], "Fit, blurred edges");
  EXPECT_EQ(choices[static_cast<std::size_t>(row_of("window"))].index, 1);
  // Nothing is stored for gamma, so its choice carries the default index.
  EXPECT_EQ(choices[static_cast<std::size_t>(row_of("gamma"))].index, 2);
}

}  // namespace
}  // namespace ksn
