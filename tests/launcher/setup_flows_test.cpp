// The folder question, dropped folders, the copy offer and the start without the launcher, with
// scripted dialogs and a settings file of the test's own.

#include "launcher/setup_flows.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "data/executable.hpp"
#include "data/settings_store.hpp"
#include "data/text_convert.hpp"
#include "data/text_path.hpp"
#include "launcher/checker.hpp"
#include "launcher/game_folder.hpp"
#include "launcher/importer.hpp"
#include "support/launcher_setup_fixture.hpp"
#include "support/folder_spelling.hpp"
#include "support/game_folder_writer.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

// Two tests compare the first box with this text word for word, so a change to the program's
// wording has to be made here as well.
const std::string first_run_text =
    "This program needs your own copy of the game: the PS Vita version of Kestrin (QXVA70342), already decrypted. "
    "Choose its folder next.";

// The googletest framework builds this fixture anew for each test, so scripted answers and
// recorded boxes never carry over. The tests fill dialogs_ after setup_ was built and setup_ sees
// it, so setup_ has to be declared after the two members it is built from.
class SetupFlows : public testing::Test {
 protected:
  test::SetupEnvironment env_;
  test::TempDir dir_{"wahl-選択"};
  test::ScriptedDialogs dialogs_;
  test::FaultyFiles files_;
  SetupContext setup_{dialogs_, files_};

  std::string game(const std::string& name) { return test::write_game_folder(dir_, name); }
  // Writing the readme creates the folder too, which gives a folder that exists but holds none of
  // the game's files.
  std::string not_a_game(const std::string& name) {
    dir_.write(name + "/readme.txt", "x");
    return dir_.file(name);
  }
};

// The picked folder is two levels above the game, and the answer is the game's own folder, not the
// picked one. One OK and one pick are enough: a find below the pick brings no further question.
TEST_F(SetupFlows, AskSearchesBelowThePickedFolder) {
  const std::string deep = game("dump/ux0/Kestrin");
  dialogs_.answers = {BoxAnswer::ok};
  dialogs_.picks = {dir_.file("dump")};
  // Paths found by searching are compared through test::native, while a folder taken as given is
  // compared as it stands.
  EXPECT_EQ(test::native(ask_game_folder("", setup_)), deep);
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].kind, BoxKind::information);
  EXPECT_EQ(dialogs_.boxes[0].text, first_run_text);
  EXPECT_EQ(dialogs_.pick_titles, std::vector<std::string>{"Choose the folder of your PS Vita copy of Kestrin (the one "
                                                           "with KESTRIN.IMG and SCENARIO.CPK)"});
}

TEST_F(SetupFlows, AskAgainAfterARefusedFolder) {
  const std::string good = game("good");
  const std::string bad = not_a_game("bad");
  // The expected text is built from the validator's own message, so only the appended question is
  // fixed here.
  const std::string refusal = validate_game_folder(bad) + "\n\nChoose another folder?";

  // OK closes the first-run box and yes answers the refusal, which opens the picker a second time.
  // That makes two boxes and two picks before the good folder ends the loop.
  dialogs_.answers = {BoxAnswer::ok, BoxAnswer::yes};
  dialogs_.picks = {bad, good};
  EXPECT_EQ(ask_game_folder("", setup_), good);
  ASSERT_EQ(dialogs_.boxes.size(), 2u);
  EXPECT_EQ(dialogs_.boxes[1].kind, BoxKind::warning_question);
  EXPECT_EQ(dialogs_.boxes[1].text, refusal);
  EXPECT_EQ(dialogs_.pick_titles.size(), 2u);

  // Each further case gets its own dialogs, so its counts start at zero.
  test::ScriptedDialogs refuse;
  SetupContext setup{refuse, files_};
  refuse.answers = {BoxAnswer::no};
  EXPECT_EQ(ask_game_folder(bad, setup), "");  // a start folder skips the first-run box and the picker
  EXPECT_EQ(refuse.boxes.size(), 1u);
  EXPECT_TRUE(refuse.pick_titles.empty());

  // A valid start folder comes straight back, so no answers are scripted.
  test::ScriptedDialogs quiet;
  SetupContext quiet_setup{quiet, files_};
  EXPECT_EQ(ask_game_folder(good, quiet_setup), good);
  EXPECT_TRUE(quiet.boxes.empty());

  test::ScriptedDialogs cancel;
  SetupContext cancel_setup{cancel, files_};
  cancel.answers = {BoxAnswer::ok};
  // An empty pick stands for a cancelled picker. It ends the question with an empty result instead
  // of asking again.
  cancel.picks = {""};
  EXPECT_EQ(ask_game_folder("", cancel_setup), "");
}

// A dropped file and a dropped folder without a game are refused alike. The box is a plain warning
// without the "Choose another folder?" question of ask_game_folder, and nothing is stored.
TEST_F(SetupFlows, DroppedFolderThatIsNoGame) {
  for (const std::string& dropped : {dir_.write("a-file.txt", "x"), not_a_game("other")}) {
    test::ScriptedDialogs dialogs;
    SetupContext setup{dialogs, files_};
    dialogs.answers = {BoxAnswer::ok};
    EXPECT_EQ(use_dropped_folder(dropped, setup), "");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, BoxKind::warning);
    EXPECT_EQ(dialogs.boxes[0].text, validate_game_folder(dropped));
  }
  EXPECT_EQ(config_get("root"), "");
}

// The three answers run one after another on the same settings and dialogs, so later expectations
// include what the earlier steps left behind.
TEST_F(SetupFlows, OfferAnswers) {
  const std::string folder = game("Kestrin");
  // A marker value: only a finished copy may replace it, so it shows that answering no leaves the
  // source alone.
  config_set("source", "earlier");

  dialogs_.answers = {BoxAnswer::cancel};
  // The drop is the parent of the game folder, so the offer appears only after the search below it
  // has found the game. Cancel stores nothing.
  EXPECT_EQ(use_dropped_folder(dir_.text(), setup_), "");
  EXPECT_EQ(config_get("root"), "");
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].kind, BoxKind::offer);
  // The fixture's game is so small that its size rounds to 0.0.
  EXPECT_EQ(dialogs_.boxes[0].text,
            "Copy the game into this program's own folder (about 0.0 GB)? Then you can delete or move your original "
            "copy afterwards.\n\nYes: copy it.   No: run it from where it is.");

  dialogs_.answers = {BoxAnswer::no};
  EXPECT_EQ(offer_game_copy(folder, setup_), folder);
  EXPECT_EQ(config_get("root"), folder);
  EXPECT_EQ(config_get("source"), "earlier");
  // The root noted at the shortcut offer is already the new folder, so the setting has to be
  // written before the shortcut is offered.
  EXPECT_EQ(dialogs_.root_at_shortcut, std::vector<std::string>{folder});

  dialogs_.answers = {BoxAnswer::yes};
  // After a copy the root is the program's own folder and the source is the folder it was copied
  // from.
  EXPECT_EQ(offer_game_copy(folder, setup_), env_.copy_folder());
  EXPECT_EQ(config_get("root"), env_.copy_folder());
  EXPECT_EQ(config_get("source"), folder);
  // Both offers are listed because dialogs_ was not reset: the first from answering no, the second
  // from answering yes.
  EXPECT_EQ(dialogs_.shortcut_offers, (std::vector<std::string>{folder, env_.copy_folder()}));
  EXPECT_EQ(dialogs_.root_at_shortcut.back(), env_.copy_folder());
  EXPECT_TRUE(validate_game_folder_full(env_.copy_folder()).empty());
}

// Both folders are copied into the same place but keep their executable in different spots, so a
// file left over from the first copy could be picked up in the second.
TEST_F(SetupFlows, ASecondFolderCopiedReplacesTheFirstCopy) {
  // Before the fix, the first copy's extracted/eboot_decrypted.elf stayed beside the second's
  // eboot.bin and was the one the game ran, after the player had been told the original could go.
  test::GameFolderParts parts = test::complete_game();
  // Without this part the first folder gets no eboot.bin. Its only executable is the one written
  // under extracted below.
  parts.executable = std::nullopt;
  const std::string first = test::write_game_folder(dir_, "first", parts);
  dir_.write("first/extracted/eboot_decrypted.elf", test::game_executable_bytes());
  const std::string second = game("second");
  const std::string copy = env_.copy_folder();
  for (const std::string& folder : {first, second}) {
    dialogs_.answers = {BoxAnswer::yes};
    ASSERT_EQ(offer_game_copy(folder, setup_), copy);
  }
  EXPECT_EQ(config_get("source"), second);
  EXPECT_EQ(test::native(find_executable(copy)), test::native(copy + "/eboot.bin"));
  EXPECT_FALSE(fs::exists(path_from_text(copy + "/extracted/eboot_decrypted.elf")));
  // Clearing the old copy must not reach into the player's own folder, so the first original keeps
  // its file.
  EXPECT_TRUE(fs::exists(path_from_text(first + "/extracted/eboot_decrypted.elf")));
  EXPECT_TRUE(validate_game_folder_full(copy).empty());

  // The launcher offers the copy it finds in the program's own folder: it is used where it is, under
  // any spelling, with no offer to copy it into itself, and it is never recorded as the source.
  std::vector<std::string> spellings = {copy};
  // Where the system offers no second spelling of the path, only the plain one is tried.
  if (const std::optional<std::string> other = test::other_spelling(env_.local(), "tidewell/game")) {
    spellings.push_back(*other);
  }
  for (const std::string& found : spellings) {
    SCOPED_TRACE(found);
    // The root is set back in each round, so every spelling has to store the copy itself and
    // cannot pass on the previous round's result.
    config_set("root", second);
    const std::size_t boxes = dialogs_.boxes.size();
    // Whatever spelling was dropped, the result and the stored root are the one usual form of the
    // copy's path.
    EXPECT_EQ(use_dropped_folder(found, setup_), copy);
    EXPECT_EQ(dialogs_.boxes.size(), boxes);
    EXPECT_EQ(config_get("root"), copy);
    EXPECT_EQ(config_get("source"), second);
  }
  EXPECT_EQ(test::native(find_executable(copy)), test::native(copy + "/eboot.bin"));
  EXPECT_TRUE(validate_game_folder_full(copy).empty());
}

// Each round makes a full copy of the first folder, cancels the second at one particular progress
// show, then copies the second again to the end. The rounds together cover each show at which a
// cancel can arrive.
TEST_F(SetupFlows, ACancelledSecondCopyIsNotReadyUntilItsFolderIsChosenAgain) {
  // Before the fix, the checker called half of the second folder's copy ready.
  const std::string first = game("first");
  test::GameFolderParts parts = test::complete_game();
  // A different scenario file makes the two games differ, so an interrupted second copy is not
  // simply the first one again.
  parts.scenario = test::game_archive_bytes(7);
  const std::string second = test::write_game_folder(dir_, "second", parts);
  const std::string copy = env_.copy_folder();
  int shows = 0;  // one chunk a file of the small fixture
  // Empty files are left out of the count, as they bring no progress show. With three files that
  // have content, the loop cancels at shows 0, 1 and 2.
  for (const ImportItem& item : plan_import(second)) shows += item.size > 0 ? 1 : 0;
  for (int cancel_at = 0; cancel_at < shows; ++cancel_at) {
    SCOPED_TRACE("cancelled at show " + std::to_string(cancel_at));
    dialogs_.answers = {BoxAnswer::yes};
    dialogs_.request = [](int) { return ProgressRequest::none; };
    ASSERT_EQ(offer_game_copy(first, setup_), copy);
    ASSERT_TRUE(rows_ready(check_game_folder_with(copy, test::no_table)));

    // Yes starts the copy and OK closes the box that reports the cancel.
    dialogs_.answers = {BoxAnswer::yes, BoxAnswer::ok};
    const int before = static_cast<int>(dialogs_.percents.size());
    // The show number runs on over the life of dialogs_, so the shows before this copy are
    // subtracted. With 6 earlier shows and cancel_at 2, the cancel comes at n = 8. The lambda
    // refers to this round's locals and is replaced before the round ends.
    dialogs_.request = [&](int n) { return n - before == cancel_at ? ProgressRequest::cancel : ProgressRequest::none; };
    EXPECT_EQ(offer_game_copy(second, setup_), "");
    EXPECT_EQ(dialogs_.boxes.back().text, "Cancelled.");
    const std::vector<CheckRow> rows = check_game_folder_with(copy, test::no_table);
    EXPECT_FALSE(rows_ready(rows));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().message, test::unfinished_copy_message(second));
    // The source changes only once a copy is complete, so it still names the first folder.
    EXPECT_EQ(config_get("source"), first);

    dialogs_.answers = {BoxAnswer::yes};
    dialogs_.request = [](int) { return ProgressRequest::none; };
    // Choosing the same folder again finishes the copy and makes it ready, with no cleaning up by
    // hand.
    ASSERT_EQ(offer_game_copy(second, setup_), copy);
    EXPECT_TRUE(rows_ready(check_game_folder_with(copy, test::no_table)));
    EXPECT_EQ(config_get("source"), second);
  }
}

// The very first progress show cancels. The error box follows the offer, the root stays unset and
// no shortcut is offered.
TEST_F(SetupFlows, CancelledCopyShowsTheImportersMessage) {
  const std::string folder = game("Kestrin");
  dialogs_.answers = {BoxAnswer::yes, BoxAnswer::ok};
  dialogs_.request = [](int) { return ProgressRequest::cancel; };
  EXPECT_EQ(offer_game_copy(folder, setup_), "");
  ASSERT_EQ(dialogs_.boxes.size(), 2u);
  EXPECT_EQ(dialogs_.boxes[1].kind, BoxKind::error);
  EXPECT_EQ(dialogs_.boxes[1].text, "Cancelled.");
  EXPECT_EQ(config_get("root"), "");
  EXPECT_TRUE(dialogs_.shortcut_offers.empty());

  // Asked to quit meanwhile: no box holds up the exit.
  test::ScriptedDialogs quitting;
  SetupContext setup{quitting, files_};
  quitting.answers = {BoxAnswer::yes};
  // Quit ends the copy with the same empty result as cancel, but only the offer has been shown, so
  // one scripted answer is enough.
  quitting.request = [](int) { return ProgressRequest::quit; };
  EXPECT_EQ(offer_game_copy(folder, setup), "");
  EXPECT_EQ(quitting.boxes.size(), 1u);
}

TEST_F(SetupFlows, WithoutALocalDataFolderTheFolderIsUsedAsItIs) {
  // With the variable removed there is no place for a copy, so the offer is skipped. The folder is
  // returned without being stored as the root.
  test::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  const std::string folder = game("Kestrin");
  EXPECT_EQ(offer_game_copy(folder, setup_), folder);
  EXPECT_TRUE(dialogs_.boxes.empty());
  EXPECT_EQ(config_get("root"), "");
}

TEST(CopyOffer, Gigabytes) {
  // A gigabyte is 10^9 bytes here: 2,345,678,901 gives 2.3, while units of 2^30 would give 2.2.
  EXPECT_EQ(format_gigabytes(2'345'678'901), "2.3");
  EXPECT_EQ(format_gigabytes(0), "0.0");
}

// The steps build on each other: the stored root changes on the way, and the boxes add up in
// dialogs_.
TEST_F(SetupFlows, StartRoot) {
  const std::string good = game("good");
  const std::string other = game("other");
  const std::string bad = not_a_game("bad");
  config_set("root", other);

  // A valid --root wins over the setting and is returned as given.
  EXPECT_EQ(resolve_start_root(good, "", false, setup_), good);
  // An invalid --root searches below it and offers no copy.
  const std::string below = game("bad/inner/Kestrin");
  // The folder given still has no game files of its own. Only the one nested two levels down is
  // valid, and that is returned.
  EXPECT_EQ(test::native(resolve_start_root(bad, "", false, setup_)), below);
  EXPECT_TRUE(dialogs_.boxes.empty());
  // The stored root.
  EXPECT_EQ(resolve_start_root("", "", false, setup_), other);
  // --import asks about the given folder and offers the copy.
  dialogs_.answers = {BoxAnswer::no};
  EXPECT_EQ(resolve_start_root("", good, false, setup_), good);
  EXPECT_EQ(dialogs_.boxes.back().kind, BoxKind::offer);
  EXPECT_EQ(config_get("root"), good);
  // --reimport alone starts with the first-run box; a cancelled picker ends it.
  dialogs_.answers = {BoxAnswer::ok};
  dialogs_.picks = {""};
  // The stored root is valid at this point, yet the reimport flag passes over it and asks afresh.
  EXPECT_EQ(resolve_start_root("", "", true, setup_), "");
  EXPECT_EQ(dialogs_.boxes.back().text, first_run_text);
}

// No root is stored and no folder is given, so the working folder is tried last. It comes back as
// "." and not as its full path.
TEST_F(SetupFlows, StartRootFallsBackToTheWorkingFolder) {
  const std::string good = game("work");
  const fs::path before = fs::current_path();
  fs::current_path(path_from_text(good));
  const std::string result = resolve_start_root("", "", false, setup_);
  // The working folder belongs to the whole process, so it is put back before the result is
  // checked.
  fs::current_path(before);
  EXPECT_EQ(result, ".");
  EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(SetupFlows, OneFolderIsStoredOneWay) {
  if (ansi_code_page() == code_page_utf8) GTEST_SKIP() << "narrow paths are UTF-8 here";
  // A folder whose whole path the ANSI code page can write: a picker working in that code page
  // gives it in that form, a drop in UTF-8.
  const test::TempDir ansi_dir("ansi");
  const std::string folder = test::write_game_folder(ansi_dir, "Café");
  const std::string ansi = wide_to_code_page(ansi_code_page(), to_wide(folder));
  // If both forms were the same bytes, the test would prove nothing. The é, for one, takes two
  // bytes in UTF-8 and a single one in Windows-1252.
  ASSERT_NE(ansi, folder);
  // OK closes the first-run box, and no declines the copy, so the picked folder itself is stored.
  dialogs_.answers = {BoxAnswer::ok, BoxAnswer::no};
  dialogs_.picks = {ansi};
  EXPECT_EQ(choose_game_folder(setup_), folder);
  EXPECT_EQ(config_get("root"), folder);
  dialogs_.answers = {BoxAnswer::no};
  EXPECT_EQ(use_dropped_folder(folder, setup_), folder);
  EXPECT_EQ(config_get("root"), folder);
}

}  // namespace
}  // namespace ksn
