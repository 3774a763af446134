// The memory card's files: what the card reports, and a slot save that fails half-way.

#include "data/memory_card.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "data/atomic_file.hpp"
#include "data/save_file.hpp"
#include "data/text_path.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

TEST(CardStatus, ForcedByTheEnvironment) {
  test::TempDir dir;
  dir.write("vita_system.bin", "");
  const struct {
    const char* text;
    int status;
  } cases[] = {
      {"3", 3}, {"3abc", 3}, {"abc", 0}, {"", 0}, {"-2", -2}, {" 7", 7}, {"99999999999999999999", 2147483647},
  };
  for (const auto& c : cases) {
    const test::ScopedEnv forced("KSN_CARD_STATUS", c.text);
    EXPECT_EQ(card_status(dir.text()), c.status) << '"' << c.text << '"';
  }
}

TEST(CardStatus, AnyEntryNamedLikeTheSystemFileCounts) {
  const test::ScopedEnv unforced("KSN_CARD_STATUS", std::nullopt);
  test::TempDir dir("card-\xE3\x82\xAB");  // a non-ASCII folder name
  EXPECT_EQ(card_status(dir.text()), 6);
  EXPECT_EQ(card_status(dir.file("missing/folder")), 6);
  dir.write("vita_system.bin", "damaged");
  EXPECT_EQ(card_status(dir.text()), 2);

  test::TempDir other;
  other.write("vita_system.bin/inside", "");
  EXPECT_EQ(card_status(other.text()), 2);
}

struct Card {
  test::TempDir dir;

  Bytes load(std::int64_t slot) const {
    Bytes out = "(unread)";
    const int result = load_slot(dir.text(), slot, out);
    return result == 0 ? out : "code " + std::to_string(result);
  }
  Bytes heads() const {
    Bytes out;
    const int result = load_slot_heads(dir.text(), out);
    return result == 0 ? out : "code " + std::to_string(result);
  }
  // A folder where the file must go: nothing can be moved onto it.
  void block(std::string_view name) const {
    fs::remove(dir.path() / name);
    dir.write(std::string(name) + "/inside", "");
  }
};

TEST(SaveSlot, WritesBodyAndSlotList) {
  Card card;
  ASSERT_EQ(save_slot(card.dir.text(), "list", "body three", 3), 0);
  EXPECT_EQ(card.load(3), "body three");
  EXPECT_EQ(card.heads(), "list");
  EXPECT_EQ(card.load(4), "code -1");
}

TEST(SaveSlot, SlotOutsideTheCardTouchesNothing) {
  Card card;
  for (const std::int64_t slot : {std::int64_t{20}, std::int64_t{-1}, std::int64_t{1} << 32}) {
    EXPECT_EQ(save_slot(card.dir.text(), "list", "body", slot), -4) << slot;
    EXPECT_EQ(card.load(slot), "code -4") << slot;
  }
  EXPECT_TRUE(fs::is_empty(card.dir.path()));
}

// Before the fix a slot list that could not be written after the body left the new body in the
// slot, described by the old list.
TEST(SaveSlot, SlotListThatCannotBeWrittenPutsTheOldBodyBack) {
  Card card;
  ASSERT_EQ(save_slot(card.dir.text(), "old list", "old body", 3), 0);
  card.block("vita_heads.bin");
  EXPECT_EQ(save_slot(card.dir.text(), "new list", "new body", 3), -3);
  EXPECT_EQ(card.load(3), "old body");
  // A slot that was empty is empty again.
  EXPECT_EQ(save_slot(card.dir.text(), "new list", "new body", 4), -3);
  EXPECT_EQ(card.load(4), "code -1");
}

TEST(SaveSlot, BodyThatCannotBeWrittenLeavesTheSlotList) {
  Card card;
  ASSERT_EQ(save_slot(card.dir.text(), "old list", "old body", 5), 0);
  card.block("vita_slot05.body");
  EXPECT_EQ(save_slot(card.dir.text(), "new list", "new body", 5), -3);
  EXPECT_EQ(card.heads(), "old list");
  EXPECT_TRUE(fs::exists(card.dir.path() / "vita_slot05.body" / "inside"));
}

TEST(SystemData, RoundTripAndFailedWrite) {
  Card card;
  ASSERT_EQ(save_system_data(card.dir.text(), "system"), 0);
  Bytes out;
  ASSERT_EQ(load_system_data(card.dir.text(), out), 0);
  EXPECT_EQ(out, "system");

  card.block("vita_system.bin");
  EXPECT_EQ(save_system_data(card.dir.text(), "new"), -3);
  out = "untouched";
  EXPECT_EQ(load_system_data(card.dir.text(), out), -1);
  EXPECT_EQ(out, "untouched");
}

// Before the fix a temporary file that an ended process of the same id left under the name of
// the next write failed the save (-3), and the game reported a failed save.
TEST(MemoryCardSave, LeftoverTemporaryFileDoesNotFailTheSave) {
  test::TempDir dir("card-leftover");
  const fs::path system = path_from_text(save_file_path(dir.text(), "system.bin"));
  dir.write(text_from_path(next_temporary_path(system).filename()), "half a save");
  EXPECT_EQ(save_system_data(dir.text(), "saved"), 0);
  Bytes payload;
  EXPECT_EQ(load_system_data(dir.text(), payload), 0);
  EXPECT_EQ(payload, "saved");
  EXPECT_EQ(test::entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace ksn
