// Adding the English fan patch: finding its folder, the questions, and three files replaced
// together or not at all, with nothing else in the language folder touched.

#include "launcher/english_patch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <vector>

#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "launcher/file_ops.hpp"
#include "launcher/launcher_host.hpp"
#include "launcher/launcher_layout.hpp"
#include "launcher/sha256.hpp"
#include "support/launcher_setup_fixture.hpp"
#include "support/game_folder_writer.hpp"
#include "support/user_entries.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

const std::string added =
    "The English translation was added and chosen. You can switch back in Game files, Language.";
const std::string not_found =
    "No KESTRIN.IMG, SCENARIO.CPK and GRAPH.CPK were found together in that folder. Choose the patch's folder that "
    "holds them (for the NoNpDrm release, its \"repatch\" folder).";
const std::string japanese_question = "Those are the original Japanese files, not the translation. Add them anyway?";
const std::string other_question =
    "Those files are not the English patch this program knows (v1.1). They may be another version. Add them anyway?";

using test::digest_of;

class EnglishPatch : public testing::Test {
 protected:
  test::SetupEnvironment env_;
  test::TempDir dir_{"patch-ü"};
  test::ScriptedDialogs dialogs_;
  test::FaultyFiles files_;
  std::string table_;
  SetupContext setup_{dialogs_, files_, [this] { return parse_known_versions(table_); }};
  std::string root_ = test::write_game_folder(dir_, "Kestrin");

  // The three files of a patch under the relative folder; the image's bytes are returned.
  Bytes write_patch(const std::string& folder, const std::string& image = "english image", bool graph_beside = false) {
    dir_.write(folder + "/KESTRIN.IMG", image);
    dir_.write(folder + "/SCENARIO.CPK", "english scenario");
    dir_.write(folder + (graph_beside ? "/GRAPH.CPK" : "/graph/GRAPH.CPK"), "english graph");
    return image;
  }
  void know_english(const Bytes& image) { table_ += digest_of(image) + " KESTRIN.IMG Halvane+ English v1.1\n"; }
  // The patch of "english image v1" from the folder v1, added once and answered yes.
  bool add_first_patch() {
    know_english(write_patch("v1", "english image v1"));
    dialogs_.answers = {BoxAnswer::ok};
    dialogs_.picks = {dir_.file("v1")};
    return add_english_patch(root_, setup_);
  }
  Bytes installed(const std::string& name) const {
    return test::read_file(path_from_text(root_ + "/lang/en/extracted/" + name));
  }
};

TEST_F(EnglishPatch, AddedFromTheFolderBelowAndAddedAgain) {
  know_english(write_patch("download/Kestrin Halvane+ v1.1/repatch/QXVA70342"));
  dialogs_.answers = {BoxAnswer::ok};
  dialogs_.picks = {dir_.file("download")};
  EXPECT_TRUE(add_english_patch(root_, setup_));
  EXPECT_EQ(dialogs_.boxes.back().text, added);
  EXPECT_EQ(installed("graph/GRAPH.CPK"), "english graph");
  EXPECT_EQ(config_get("lang"), "en");
  EXPECT_GT(dialogs_.off_window_runs, 0);
  EXPECT_TRUE(dialogs_.off_window_thread_differed);

  // Again, from a folder with GRAPH.CPK beside the others and in graph/: the one in graph/ wins.
  config_set("lang", "ja");
  write_patch("second", "english image");
  dir_.write("second/GRAPH.CPK", "beside");
  dialogs_.answers = {BoxAnswer::ok};
  dialogs_.picks = {dir_.file("second")};
  EXPECT_TRUE(add_english_patch(root_, setup_));
  EXPECT_EQ(installed("graph/GRAPH.CPK"), "english graph");
  EXPECT_EQ(config_get("lang"), "en");
  EXPECT_FALSE(fs::exists(path_from_text(root_ + "/lang/en/extracted.new")));
  EXPECT_FALSE(fs::exists(path_from_text(root_ + "/lang/en/extracted.old")));
}

TEST_F(EnglishPatch, RefusalsAndQuestions) {
  // No folder, and a game whose own image is already English: refused before the picker.
  dialogs_.answers = {BoxAnswer::ok};
  EXPECT_FALSE(add_english_patch("", setup_));
  EXPECT_EQ(dialogs_.boxes.back().text, "Choose your game folder first.");
  know_english(*test::complete_game().image);
  dialogs_.answers = {BoxAnswer::ok};
  EXPECT_FALSE(add_english_patch(root_, setup_));
  EXPECT_EQ(dialogs_.boxes.back().text, "Your game folder already has the English translation built in: nothing to add.");
  EXPECT_TRUE(dialogs_.pick_titles.empty());
  table_ = "00 KESTRIN.IMG Halvane+ English v1.1\n";  // a table that knows some other image

  // A cancelled picker says nothing.
  dialogs_.boxes.clear();
  dialogs_.picks = {""};
  EXPECT_FALSE(add_english_patch(root_, setup_));
  EXPECT_TRUE(dialogs_.boxes.empty());

  // Five levels below is found, six are not.
  write_patch("six/1/2/3/4/5/6", "unknown");
  dialogs_.answers = {BoxAnswer::ok};
  dialogs_.picks = {dir_.file("six")};
  EXPECT_FALSE(add_english_patch(root_, setup_));
  EXPECT_EQ(dialogs_.boxes.back().text, not_found);

  write_patch("five/1/2/3/4/5", "unknown");
  dialogs_.answers = {BoxAnswer::no};
  dialogs_.picks = {dir_.file("five")};
  EXPECT_FALSE(add_english_patch(root_, setup_));
  EXPECT_EQ(dialogs_.boxes.back().kind, BoxKind::question);
  EXPECT_EQ(dialogs_.boxes.back().text, other_question);

  // The game folder itself, known as the Japanese original: the first question; Yes copies it.
  table_ = digest_of(*test::complete_game().image) + " KESTRIN.IMG Japanese original\n";
  dialogs_.answers = {BoxAnswer::yes, BoxAnswer::ok};
  dialogs_.picks = {root_};
  EXPECT_TRUE(add_english_patch(root_, setup_));
  EXPECT_EQ(dialogs_.boxes[dialogs_.boxes.size() - 2].text, japanese_question);
  EXPECT_EQ(installed("KESTRIN.IMG"), *test::complete_game().image);
}

TEST_F(EnglishPatch, AFailedCopyLeavesTheOldLanguageFolderAndTheSetting) {
  // Before the fix, a copy that failed on SCENARIO.CPK left the new KESTRIN.IMG beside the old
  // SCENARIO.CPK.
  ASSERT_TRUE(add_first_patch());
  config_set("lang", "ja");

  know_english(write_patch("v2", "english image v2"));
  const std::string failing_source = test::native(dir_.file("v2") + "/SCENARIO.CPK");
  files_.copier = [&](const std::string& from, const std::string& to) -> std::optional<std::string> {
    if (test::native(from) == failing_source) return "disk full";
    return files_.FileOps::copy_file(from, to);
  };
  dialogs_.answers = {BoxAnswer::ok};
  dialogs_.picks = {dir_.file("v2")};
  EXPECT_FALSE(add_english_patch(root_, setup_));
  EXPECT_EQ(dialogs_.boxes.back().kind, BoxKind::error);
  EXPECT_EQ(dialogs_.boxes.back().text, "Could not copy " + failing_source + ":\ndisk full");  // the source as found
  EXPECT_EQ(installed("KESTRIN.IMG"), "english image v1");
  EXPECT_EQ(config_get("lang"), "ja");
  EXPECT_FALSE(fs::exists(path_from_text(root_ + "/lang/en/extracted.new")));

  // The swap itself refused: the old folder is put back.
  files_.copier = nullptr;
  files_.renamer = [&](const std::string& from, const std::string& to) -> std::optional<std::string> {
    if (from.ends_with(".new")) return "in use";
    return files_.FileOps::rename(from, to);
  };
  dialogs_.answers = {BoxAnswer::ok};
  dialogs_.picks = {dir_.file("v2")};
  EXPECT_FALSE(add_english_patch(root_, setup_));
  EXPECT_EQ(installed("KESTRIN.IMG"), "english image v1");
  EXPECT_EQ(installed("SCENARIO.CPK"), "english scenario");
  EXPECT_EQ(config_get("lang"), "ja");
}

TEST_F(EnglishPatch, AFirstAdditionFailedOrUndoneLeavesNoLanguage) {
  // Before the fix, a failed or undone first addition left an empty lang/en/extracted/graph, which
  // the Language list offered as English.
  know_english(write_patch("v1", "english image v1"));
  const std::string failing_source = test::native(dir_.file("v1") + "/SCENARIO.CPK");
  struct Case {
    const char* what;
    bool copy_fails;
  } cases[] = {{"a copy fails", true}, {"the move of GRAPH.CPK fails, and the addition is undone", false}};
  LauncherHost host;
  host.get = [](const std::string&) { return std::string(); };
  for (const Case& c : cases) {
    files_.copier = [&](const std::string& from, const std::string& to) -> std::optional<std::string> {
      if (c.copy_fails && test::native(from) == failing_source) return "disk full";
      return files_.FileOps::copy_file(from, to);
    };
    files_.renamer = [&](const std::string& from, const std::string& to) -> std::optional<std::string> {
      if (!c.copy_fails && from.ends_with("GRAPH.CPK.new")) return "in use";
      return files_.FileOps::rename(from, to);
    };
    dialogs_.answers = {BoxAnswer::ok};
    dialogs_.picks = {dir_.file("v1")};
    EXPECT_FALSE(add_english_patch(root_, setup_)) << c.what;
    EXPECT_EQ(dialogs_.boxes.back().kind, BoxKind::error) << c.what;
    EXPECT_FALSE(fs::exists(path_from_text(root_ + "/lang"))) << c.what;
    EXPECT_EQ(make_option_row("lang", root_, host, false).values, std::vector<std::string>{""}) << c.what;
  }
  // A language folder of the user's stays, and so does the lang folder that holds it.
  dir_.write("Kestrin/lang/fr/extracted/KESTRIN.IMG", "french image");
  dialogs_.answers = {BoxAnswer::ok};
  dialogs_.picks = {dir_.file("v1")};
  EXPECT_FALSE(add_english_patch(root_, setup_));
  EXPECT_FALSE(fs::exists(path_from_text(root_ + "/lang/en")));
  EXPECT_EQ(make_option_row("lang", root_, host, false).values, (std::vector<std::string>{"", "fr"}));
}

TEST_F(EnglishPatch, AFolderWhereAPatchFileGoesIsRefusedAndKept) {
  // A folder of the user's under a patch file's name would be moved aside for good, or leave an
  // undo that can never end; nothing is written instead.
  dir_.write("Kestrin/lang/en/extracted/SCENARIO.CPK/notes.txt", "the user's notes");
  know_english(write_patch("v1", "english image v1"));
  dialogs_.answers = {BoxAnswer::ok};
  dialogs_.picks = {dir_.file("v1")};
  EXPECT_FALSE(add_english_patch(root_, setup_));
  EXPECT_EQ(dialogs_.boxes.back().kind, BoxKind::error);
  EXPECT_NE(dialogs_.boxes.back().text.find("a folder"), std::string::npos) << dialogs_.boxes.back().text;
  EXPECT_EQ(installed("SCENARIO.CPK/notes.txt"), "the user's notes");
  EXPECT_FALSE(fs::exists(path_from_text(root_ + "/lang/en/extracted/KESTRIN.IMG")));
  EXPECT_FALSE(fs::exists(path_from_text(root_ + "/lang/en/extracted/patch-journal.txt")));
  EXPECT_FALSE(fs::exists(path_from_text(root_ + "/patch-journal.txt")));
}

TEST_F(EnglishPatch, AddingAgainReplacesOnlyTheThreeFiles) {
  // Before the fix, adding again swapped the whole language folder and removed the old one, with
  // every other file the user kept there.
  ASSERT_TRUE(add_first_patch());
  const std::string lang = root_ + "/lang/en/extracted";
  dir_.write("Kestrin/lang/en/extracted/notes.txt", "the user's notes");
  dir_.write("Kestrin/lang/en/extracted/graph/mine.png", "the user's picture");
  // A folder of the user's reached through a link inside the language folder.
  const std::string outside = dir_.write("user's own/keep.txt", "kept");
  std::error_code ec;
  fs::create_directory_symlink(path_from_text(dir_.file("user's own")), path_from_text(lang + "/linked"), ec);
  const bool linked = !ec;

  know_english(write_patch("v2", "english image v2"));
  dialogs_.answers = {BoxAnswer::ok};
  dialogs_.picks = {dir_.file("v2")};
  ASSERT_TRUE(add_english_patch(root_, setup_));
  EXPECT_EQ(installed("KESTRIN.IMG"), "english image v2");
  EXPECT_EQ(installed("SCENARIO.CPK"), "english scenario");
  EXPECT_EQ(installed("graph/GRAPH.CPK"), "english graph");
  EXPECT_EQ(installed("notes.txt"), "the user's notes");
  EXPECT_EQ(installed("graph/mine.png"), "the user's picture");
  EXPECT_EQ(test::read_file(path_from_text(outside)), "kept");
  if (linked) {
    EXPECT_TRUE(fs::is_symlink(path_from_text(lang + "/linked")));
  }
  for (const char* leftover : {"/KESTRIN.IMG.new", "/KESTRIN.IMG.old", "/SCENARIO.CPK.old", "/graph/GRAPH.CPK.old"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_from_text(lang + leftover)))) << leftover;
  }
}

TEST_F(EnglishPatch, AMoveRefusedHalfwayPutsTheOldFilesBack) {
  ASSERT_TRUE(add_first_patch());
  config_set("lang", "ja");
  // The third file's move is refused after the first two are in.
  know_english(write_patch("v2", "english image v2"));
  dir_.write("v2/SCENARIO.CPK", "scenario v2");
  files_.renamer = [&](const std::string& from, const std::string& to) -> std::optional<std::string> {
    if (from.ends_with("GRAPH.CPK.new")) return "in use";
    return files_.FileOps::rename(from, to);
  };
  dialogs_.answers = {BoxAnswer::ok};
  dialogs_.picks = {dir_.file("v2")};
  EXPECT_FALSE(add_english_patch(root_, setup_));
  EXPECT_EQ(dialogs_.boxes.back().kind, BoxKind::error);
  EXPECT_EQ(installed("KESTRIN.IMG"), "english image v1");
  EXPECT_EQ(installed("SCENARIO.CPK"), "english scenario");
  EXPECT_EQ(installed("graph/GRAPH.CPK"), "english graph");
  EXPECT_EQ(config_get("lang"), "ja");
  const std::string lang = root_ + "/lang/en/extracted";
  for (const char* leftover : {"/KESTRIN.IMG.new", "/SCENARIO.CPK.new", "/graph/GRAPH.CPK.new", "/KESTRIN.IMG.old"}) {
    EXPECT_FALSE(fs::exists(path_from_text(lang + leftover))) << leftover;
  }
}

// The entries below folder (folders as "name/") that are not among the user's names.
std::set<std::string> entries_besides(const std::string& folder, const std::string& folder_name,
                                      const std::vector<std::string>& user_names) {
  std::set<std::string> out;
  const fs::path base = path_from_text(folder);
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    const std::string name = text_from_path(e.path().lexically_relative(base).generic_string());
    if (std::find(user_names.begin(), user_names.end(), folder_name + "/" + name) != user_names.end()) continue;
    out.insert(e.is_directory() && !e.is_symlink() ? name + "/" : name);
  }
  return out;
}

const std::set<std::string> patch_files_only{"KESTRIN.IMG", "SCENARIO.CPK", "graph/", "graph/GRAPH.CPK"};

TEST_F(EnglishPatch, TheUsersFilesUnderThePatchsNamesAreKept) {
  // Before the fix, adding the patch again removed the user's KESTRIN.IMG.old and SCENARIO.CPK.new,
  // renamed the old archives over graph/GRAPH.CPK.old, and copied through a link of such a name.
  ASSERT_TRUE(add_first_patch());
  const std::string lang_name = "Kestrin/lang/en/extracted";
  const test::UserEntries user(dir_, lang_name, {"KESTRIN.IMG", "SCENARIO.CPK", "graph/GRAPH.CPK"});
  #ifndef _WIN32
  ASSERT_GT(user.links(), 0);  // Wine makes no links from a Windows program
#endif
  const auto before = user.now();
  know_english(write_patch("v2", "english image v2"));
  const std::string failing_source = test::native(dir_.file("v2") + "/SCENARIO.CPK");
  struct Case {
    const char* what;
    bool copy_fails;
    bool move_fails;
  } cases[] = {{"a copy fails", true, false}, {"a move fails", false, true}, {"added", false, false}};
  for (const auto& c : cases) {
    files_.copier = [&](const std::string& from, const std::string& to) -> std::optional<std::string> {
      if (c.copy_fails && test::native(from) == failing_source) return "disk full";
      return files_.FileOps::copy_file(from, to);
    };
    files_.renamer = [&](const std::string& from, const std::string& to) -> std::optional<std::string> {
      if (c.move_fails && from.find("GRAPH.CPK.") != std::string::npos && from.ends_with(".new")) return "in use";
      return files_.FileOps::rename(from, to);
    };
    dialogs_.answers = {BoxAnswer::ok};
    dialogs_.picks = {dir_.file("v2")};
    const bool added = !c.copy_fails && !c.move_fails;
    EXPECT_EQ(add_english_patch(root_, setup_), added) << c.what;
    EXPECT_EQ(user.now(), before) << c.what;
    EXPECT_EQ(installed("KESTRIN.IMG"), added ? "english image v2" : "english image v1") << c.what;
    EXPECT_EQ(entries_besides(dir_.file(lang_name), lang_name, user.names()), patch_files_only) << c.what;
  }
}

TEST_F(EnglishPatch, ReadOnlyPatchFilesAreAddedThreeTimes) {
  // Before the fix, a patch copied from read-only files left read-only copies, whose ".old" files
  // the next addition could not remove (and, on Windows, not rename over either).
  const auto read_only = [](const fs::path& path, bool on) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    on ? fs::perm_options::remove : fs::perm_options::add);
  };
  know_english(write_patch("read-only"));
  const fs::path source = dir_.path() / "read-only";
  const fs::path lang = path_from_text(root_ + "/lang/en/extracted");
  const char* const names[] = {"KESTRIN.IMG", "SCENARIO.CPK", "graph/GRAPH.CPK"};
  for (const char* name : names) read_only(source / name, true);
  ASSERT_EQ(test::UserEntries::describe(source / "KESTRIN.IMG").rfind("read-only file", 0), 0u);
  for (int round = 1; round <= 3; ++round) {
    dialogs_.answers = {BoxAnswer::ok};
    dialogs_.picks = {dir_.file("read-only")};
    EXPECT_TRUE(add_english_patch(root_, setup_)) << round;
    EXPECT_EQ(installed("SCENARIO.CPK"), "english scenario") << round;
    EXPECT_EQ(entries_besides(text_from_path(lang), "", {}), patch_files_only) << round;
    // The copies an earlier version made of read-only files were read-only themselves.
    for (const char* name : names) read_only(lang / name, true);
  }
  for (const char* name : names) {
    read_only(source / name, false);
    read_only(lang / name, false);
  }
}

// ---- A table of known versions that lists nothing judges nothing ----

TEST_F(EnglishPatch, ATableThatListsNothingAsksNoQuestion) {
  // Before the fix, a table without records (what a release ships until a copy's digests are
  // known) asked of every patch, the genuine one included, whether to add files that are not the
  // English patch, with No as the default. A missing or unreadable table still asks.
  const std::string not_compared =
      added + "\n\nThe table of known versions lists no version yet, so the files could not be compared.";
  struct Case {
    const char* what;
    KnownVersionsReader table;
    std::string picked;  // relative to the test's folder; "Kestrin" is the game folder, Japanese files
    std::deque<BoxAnswer> answers;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"a table that lists nothing", [] { return KnownVersions{}; }, "patch", {BoxAnswer::ok}, {not_compared}},
      {"the same, picking the game's own files", [] { return parse_known_versions("# none yet\n"); }, "Kestrin",
       {BoxAnswer::ok}, {not_compared}},
      {"a missing or unreadable table", [] { return std::optional<KnownVersions>(); }, "patch",
       {BoxAnswer::yes, BoxAnswer::ok}, {other_question, added}},
  };
  const Bytes image = write_patch("patch");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetupContext setup{dialogs_, files_, c.table};
    config_set("lang", "ja");
    dialogs_.boxes.clear();
    dialogs_.answers = c.answers;
    dialogs_.picks = {dir_.file(c.picked)};
    EXPECT_TRUE(add_english_patch(root_, setup));
    std::vector<std::string> shown;
    for (const test::ShownBox& box : dialogs_.boxes) shown.push_back(box.text);
    EXPECT_EQ(shown, c.boxes);
    EXPECT_EQ(installed("KESTRIN.IMG"), c.picked == "patch" ? image : *test::complete_game().image);
    EXPECT_EQ(config_get("lang"), "en");
  }
}

TEST(FileOpsRemoval, ATreeIsRemovedWithoutEnteringItsLinks) {
  const test::TempDir dir("remove-all");
  const std::string outside = dir.write("outside/keep.txt", "kept");
  dir.write("tree/a/b.txt", "b");
  std::error_code ec;
  fs::create_directory_symlink(path_from_text(dir.file("outside")), path_from_text(dir.file("tree/a/linked")), ec);
  system_file_ops().remove_all(dir.file("tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_from_text(dir.file("tree")))));
  EXPECT_EQ(test::read_file(path_from_text(outside)), "kept");
}

TEST(PatchFolder, TheWalkIsBounded) {
  const test::TempDir dir("walk");
  for (int i = 0; i < 12; ++i) dir.write("top/a/" + std::to_string(i) + ".txt", "x");
  dir.write("top/b/patch/KESTRIN.IMG", "i");
  dir.write("top/b/patch/SCENARIO.CPK", "s");
  dir.write("top/b/patch/GRAPH.CPK", "g");
  const std::string found = test::native(dir.file("top/b/patch"));
  EXPECT_EQ(test::native(find_patch_folder(dir.file("top"))), found);
  // At most 15 entries are met up to the patch folder: "a", its 12 files, "b" and "patch".
  EXPECT_EQ(test::native(find_patch_folder(dir.file("top"), 15)), found);
  EXPECT_EQ(find_patch_folder(dir.file("top"), 1), "");
}

TEST(PatchFolder, GraphInItsFolderOrBeside) {
  const test::TempDir dir("pf");
  dir.write("a/KESTRIN.IMG", "i");
  dir.write("a/SCENARIO.CPK", "s");
  PatchFiles files;
  EXPECT_FALSE(is_patch_folder(dir.file("a"), files));
  dir.write("a/GRAPH.CPK", "g");
  ASSERT_TRUE(is_patch_folder(dir.file("a"), files));
  EXPECT_EQ(files.graph, text_from_path(path_from_text(dir.file("a")) / "GRAPH.CPK"));
  dir.write("a/graph/GRAPH.CPK", "g");
  ASSERT_TRUE(is_patch_folder(dir.file("a"), files));
  EXPECT_EQ(files.graph, text_from_path(path_from_text(dir.file("a")) / "graph" / "GRAPH.CPK"));
}

}  // namespace
}  // namespace ksn
