// Adding the English patch cut short at every step: this program started again as the copy that
// adds it, ending itself before its Nth change to the file system, then the launcher's next start,
// then the next addition.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/process.hpp"
#include "data/text_path.hpp"
#include "launcher/english_patch.hpp"
#include "launcher/file_ops.hpp"
#include "support/crash_child.hpp"
#include "support/install_journals.hpp"
#include "support/launcher_setup_fixture.hpp"
#include "support/user_entries.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

// folder, kill_at, fail_graph_move, fail_journal_write
constexpr const char* crash_variable = "KSN_TEST_PATCH_CRASH";

// The real operations, ending the process before the chosen change (no destructor, no flush), and
// refusing the move of GRAPH.CPK's copy into place when asked, so that the addition undoes itself.
class CrashingOps final : public FileOps {
 public:
  test::CrashCounter crash;
  bool fail_graph_move = false;
  int fail_journal_write = 0;  // the journal's nth write fails; 0: none
  int pause_at = 0;            // before this change the copy tells its marker and waits; 0: never
  std::string pause_marker;

  std::optional<std::string> rename(const std::string& from, const std::string& to) override {
    if (!change("rename")) return frozen;
    if (fail_graph_move && from.find("GRAPH.CPK.") != std::string::npos && from.ends_with(".new")) return "in use";
    return FileOps::rename(from, to);
  }
  std::optional<std::string> move_aside(const std::string& from, const std::string& to) override {
    if (!change("move aside")) return frozen;
    return FileOps::move_aside(from, to);
  }
  std::optional<std::string> copy_file(const std::string& from, const std::string& to) override {
    if (!change("copy")) return frozen;
    return FileOps::copy_file(from, to);
  }
  void clear_read_only(const std::string& path) override {
    if (change("clear read-only")) FileOps::clear_read_only(path);
  }
  void remove(const std::string& path) override {
    if (change("remove")) FileOps::remove(path);
  }
  void create_folders(const std::string& folder) override {
    if (change("create folders")) FileOps::create_folders(folder);
  }
  bool write_atomically(const std::string& path, std::string_view bytes) override {
    return change("write atomically") && ++journal_writes != fail_journal_write && FileOps::write_atomically(path, bytes);
  }

 private:
  bool change(std::string_view kind) {
    if (pause_at != 0 && crash.changes + 1 == pause_at) test::stay_with_marker(pause_marker, "paused");
    return crash.change(kind);
  }
  const std::string frozen = "the disk is frozen";
  int journal_writes = 0;
};

// The three versions of the patch, known as English, so that no question is asked.
std::string known_patches() {
  std::string table;
  for (const char* version : {"1", "2", "3"}) {
    table += test::digest_of("english image v" + std::string(version)) + " KESTRIN.IMG Halvane+ English v1.1\n";
  }
  return table;
}

// A game folder with the first patch added, a second patch to add, and the user's files under
// every name the addition may give its copies and its journal.
struct PatchedGame {
  test::TempDir dir{"patch-crash-\xC3\xBC"};
  std::unique_ptr<test::UserEntries> user;

  // patched: with the first patch added and the user's files in its language folder; else a game
  // folder that has no language folder yet.
  bool patched;

  explicit PatchedGame(bool patched = true) : patched(patched) {
    dir.write("Game/KESTRIN.IMG", "japanese image");
    dir.write("Game/sound/VOICE.IDX", "the game's own");
    dir.write("Game/patch-journal.txt", "the user's notes");
    write_patch("v1", "1");
    write_patch("v2", "2");
    if (!patched) {
      user = std::make_unique<test::UserEntries>(dir, "Game", std::vector<std::string>{"patch-journal.txt"});
      return;
    }
    add("v1");
    user = std::make_unique<test::UserEntries>(
        dir, "Game/lang/en/extracted",
        std::vector<std::string>{"KESTRIN.IMG", "SCENARIO.CPK", "graph/GRAPH.CPK", "patch-journal.txt"});
    dir.write("Game/lang/en/extracted/patch-journal.txt", "the user's notes");
    dir.write("Game/lang/en/extracted/notes.txt", "the user's notes");
  }
  void write_patch(const std::string& folder, const std::string& version) const {
    dir.write(folder + "/KESTRIN.IMG", "english image v" + version);
    dir.write(folder + "/SCENARIO.CPK", "english scenario v" + version);
    dir.write(folder + "/graph/GRAPH.CPK", "english graph v" + version);
  }
  std::string root() const { return dir.file("Game"); }
  bool add(const std::string& patch, FileOps& ops = system_file_ops()) const {
    test::ScriptedDialogs dialogs;
    dialogs.answers = {BoxAnswer::ok};
    dialogs.picks = {dir.file(patch)};
    SetupContext setup{dialogs, ops, test::table_of(known_patches())};
    return add_english_patch(root(), setup);
  }
  // Everything in the game folder that is not the user's planted entries.
  std::map<std::string, std::string> installers_view() const {
    std::map<std::string, std::string> out;
    const fs::path base = path_from_text(root());
    for (const auto& e : fs::recursive_directory_iterator(base)) {
      const std::string name = text_from_path(e.path().lexically_relative(base).generic_string());
      const auto& names = user->names();
      if (std::find(names.begin(), names.end(), "Game/" + name) != names.end()) continue;
      out[name] = e.is_directory() ? "folder" : test::UserEntries::describe(e.path());
    }
    return out;
  }
  // The game folder as the game left it, with the empty lock of the additions when one was made.
  std::map<std::string, std::string> unpatched() const {
    std::map<std::string, std::string> out{{"KESTRIN.IMG", "file: japanese image"},
                                           {"sound", "folder"},
                                           {"sound/VOICE.IDX", "file: the game's own"},
                                           {"patch-journal.txt", "file: the user's notes"}};
    if (fs::exists(path_from_text(root() + "/lang.lock"))) out["lang.lock"] = "file: ";
    return out;
  }
  std::map<std::string, std::string> patch_version(const std::string& version) const {
    std::map<std::string, std::string> out{{"KESTRIN.IMG", "file: japanese image"},
                                           {"sound", "folder"},
                                           {"sound/VOICE.IDX", "file: the game's own"},
                                           {"patch-journal.txt", "file: the user's notes"},
                                           {"lang.lock", "file: "},
                                           {"lang", "folder"},
                                           {"lang/en", "folder"},
                                           {"lang/en/extracted", "folder"},
                                           {"lang/en/extracted/graph", "folder"},
                                           {"lang/en/extracted/notes.txt", "file: the user's notes"},
                                           {"lang/en/extracted/patch-journal.txt", "file: the user's notes"}};
    out["lang/en/extracted/KESTRIN.IMG"] = "file: english image v" + version;
    out["lang/en/extracted/SCENARIO.CPK"] = "file: english scenario v" + version;
    out["lang/en/extracted/graph/GRAPH.CPK"] = "file: english graph v" + version;
    if (!patched) {
      out.erase("lang/en/extracted/notes.txt");
      out.erase("lang/en/extracted/patch-journal.txt");
    }
    return out;
  }
};

TEST(EnglishPatchCrash, ChildStays) {
  if (!env_value(test::stay_variable)) GTEST_SKIP() << "only run as a child of the crash and lock tests";
  test::stay_when_asked("KSN_TEST_PATCH_LOCK");
}

TEST(EnglishPatchCrash, ChildAddsUntilItIsKilled) {
  const std::optional<std::string> job = env_value(crash_variable);
  if (!job) GTEST_SKIP() << "only run as a child of EnglishPatchCrash.EveryStepCutShortIsSettled";
  const std::vector<std::string> fields = test::job_fields(*job);
  CrashingOps ops;
  ops.crash.kill_at = std::stoi(fields.at(1));
  ops.fail_graph_move = fields.at(2) == "1";
  ops.fail_journal_write = std::stoi(fields.at(3));
  test::ScriptedDialogs dialogs;
  dialogs.answers = {BoxAnswer::ok};
  const std::string& folder = fields.at(0);
  dialogs.picks = {folder + "/v2"};
  SetupContext setup{dialogs, ops, test::table_of(known_patches())};
  add_english_patch(folder + "/Game", setup);
}

TEST(EnglishPatchCrash, EveryStepCutShortIsSettled) {
  // Before the fix, an addition cut short left a language file missing or the files of two
  // versions, and its copies and old files (hundreds of MB each) stayed for good.
  const test::SetupEnvironment env;
  struct Case {
    const char* what;
    bool fail_graph_move;
    int fail_journal_write;
  } cases[] = {{"adding", false, 0},
               {"adding and its undo", true, 0},
               {"adding and its undo, which could not be written down", true, 3}};
  // Before the fix, a journal whose process id was that of a running process was taken for another
  // copy's, still adding, and left for good with its copies.
  test::StayingCopy live("EnglishPatchCrash.ChildStays", env.local().file("live"));
  ASSERT_EQ(live.state(), "free");
  for (const auto& c : cases) {
    std::vector<std::string> kinds;
    {
      const PatchedGame game;
      CrashingOps ops;
      ops.fail_graph_move = c.fail_graph_move;
      ops.fail_journal_write = c.fail_journal_write;
      EXPECT_EQ(game.add("v2", ops), !c.fail_graph_move) << c.what;
      EXPECT_EQ(game.installers_view(), game.patch_version(c.fail_graph_move ? "1" : "2")) << c.what;
      kinds = ops.crash.kinds;
    }
    ASSERT_GT(kinds.size(), 8u) << c.what;
    for (int kill_at : test::kill_points(kinds)) {
      const std::string at = std::string(c.what) + ", killed before change " + std::to_string(kill_at);
      const PatchedGame game;
      const auto users = game.user->now();
      ASSERT_EQ(test::run_child(crash_variable,
                                {game.dir.text(), std::to_string(kill_at), c.fail_graph_move ? "1" : "0",
                                 std::to_string(c.fail_journal_write)},
                                "EnglishPatchCrash.ChildAddsUntilItIsKilled"),
                test::killed_exit_code)
          << at;
      test::give_journals_process(path_from_text(game.root()), "tidewell patch journal 2", "patch-journal", live.id());
      // The launcher's next starts cut short too, each a change later, until one runs to its end.
      for (int cut_at = 1; cut_at < 100; ++cut_at) {
        CrashingOps cut;
        cut.crash.freeze_from = cut_at;
        settle_english_patch(game.root(), cut);
        if (cut.crash.changes < cut_at) break;
      }
      settle_english_patch(game.root(), system_file_ops());
      const auto settled = game.installers_view();
      EXPECT_TRUE(settled == game.patch_version("1") || settled == game.patch_version("2")) << at;
      EXPECT_EQ(game.user->now(), users) << at;
      // And the next addition leaves exactly the new patch.
      game.write_patch("v3", "3");
      EXPECT_TRUE(game.add("v3")) << at;
      EXPECT_EQ(game.installers_view(), game.patch_version("3")) << at;
      EXPECT_EQ(game.user->now(), users) << at;
    }
  }
}

// While the copy that makes an addition holds the installer's lock, its journal is left alone, and
// another addition says that a copy is installing; once that copy has ended, the launcher's next
// start settles the addition.
TEST(EnglishPatchCrash, AnAdditionWhoseWriterHoldsItsLockIsLeftAlone) {
  const test::SetupEnvironment env;
  const PatchedGame game;
  CrashingOps cut;
  cut.crash.freeze_from = 5;  // the journal and two copies written
  game.add("v2", cut);
  const std::string lang = game.root() + "/lang/en/extracted";
  const auto cut_short = game.installers_view();
  ASSERT_NE(cut_short, game.patch_version("1"));
  {
    const test::ScopedEnv lock_folder("KSN_TEST_PATCH_LOCK", lang);
    const test::ScopedEnv lock_file("KSN_TEST_PATCH_LOCK_FILE", game.root() + "/lang");
    test::StayingCopy writer("EnglishPatchCrash.ChildStays", env.local().file("holding"));
    ASSERT_EQ(writer.state(), "held");
    settle_english_patch(game.root(), system_file_ops());
    EXPECT_EQ(game.installers_view(), cut_short);
    test::ScriptedDialogs dialogs;
    dialogs.answers = {BoxAnswer::ok};
    dialogs.picks = {game.dir.file("v2")};
    SetupContext setup{dialogs, system_file_ops(), test::table_of(known_patches())};
    EXPECT_FALSE(add_english_patch(game.root(), setup));
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.back().text, "Another copy of the program is adding the English patch.");
    EXPECT_EQ(game.installers_view(), cut_short);
  }
  settle_english_patch(game.root(), system_file_ops());
  EXPECT_EQ(game.installers_view(), game.patch_version("1"));
  EXPECT_TRUE(game.add("v2"));
  EXPECT_EQ(game.installers_view(), game.patch_version("2"));
}

constexpr const char* pause_variable = "KSN_TEST_PATCH_PAUSE";  // folder, first, pause_at

TEST(EnglishPatchCrash, ChildAddsUntilItPauses) {
  const std::optional<std::string> job = env_value(pause_variable);
  const std::optional<std::string> marker = env_value(test::stay_variable);
  if (!job || !marker) GTEST_SKIP() << "only run as a child of EnglishPatchCrash.AnAdditionInProgressIsLeftAlone";
  const std::vector<std::string> fields = test::job_fields(*job);
  CrashingOps ops;
  ops.pause_at = std::stoi(fields.at(2));
  ops.pause_marker = *marker;
  test::ScriptedDialogs dialogs;
  dialogs.answers = {BoxAnswer::ok};
  dialogs.picks = {fields.at(0) + (fields.at(1) == "1" ? "/v1" : "/v2")};
  SetupContext setup{dialogs, ops, test::table_of(known_patches())};
  add_english_patch(fields.at(0) + "/Game", setup);
  test::stay_with_marker(*marker, "done");
}

// Before the fix, the lock was had after the first folder was made and each install of the program
// kept its own: a second install's start removed the copies the first was writing, and a refused
// addition removed the folder the holder was copying into. Another copy, of this install or
// another, that holds the lock at any step of a first addition or a later one keeps every other
// copy's start and addition off its files.
TEST(EnglishPatchCrash, AnAdditionInProgressIsLeftAlone) {
  const test::SetupEnvironment env;
  const test::TempDir other_install("other install");
  const struct {
    bool first;          // the holder makes the first addition, else a later one
    bool other_install;  // the holder is another install of the program, with data folders of its own
  } cases[] = {{true, false}, {false, true}};
  for (const auto& [first, other] : cases) {
    std::vector<std::string> kinds;
    {
      const PatchedGame game(!first);
      CrashingOps ops;
      EXPECT_TRUE(game.add(first ? "v1" : "v2", ops));
      kinds = ops.crash.kinds;
    }
    ASSERT_GT(kinds.size(), 6u);
    for (int pause_at : test::kill_points(kinds)) {
      const std::string at = std::string(first ? "first" : "later") + " addition" +
                             (other ? " of another install" : "") + ", paused before change " +
                             std::to_string(pause_at);
      const PatchedGame game(!first);
      const auto users = game.user->now();
      const test::ScopedEnv job(pause_variable,
                                game.dir.text() + "\t" + (first ? "1" : "0") + "\t" + std::to_string(pause_at));
      std::optional<test::ScopedEnv> roaming;
      std::optional<test::ScopedEnv> local;
      if (other) {
        roaming.emplace("APPDATA", other_install.file("roaming"));
        local.emplace("LOCALAPPDATA", other_install.file("local"));
      }
      test::StayingCopy holder("EnglishPatchCrash.ChildAddsUntilItPauses", env.local().file(at));
      roaming.reset();
      local.reset();
      ASSERT_EQ(holder.state(), "paused") << at;
      const auto holders = game.installers_view();
      // A journal the holder marked finished is settled: what is left of it is only the old files
      // and the journal, which the holder removes next, whichever copy gets there first.
      bool finished = false;
      for (const auto& found : install_detail::find_journals(
               system_install_files(), path_from_text(game.root()),
               {"tidewell patch journal 2", "patch-journal", ".txt", [](std::string_view) { return true; }})) {
        finished = finished || found.journal.state == install_detail::Journal::State::finished;
      }
      settle_english_patch(game.root(), system_file_ops());
      const auto after_start = game.installers_view();
      EXPECT_TRUE(after_start == holders || (finished && after_start == game.patch_version(first ? "1" : "2"))) << at;
      game.write_patch("v3", "3");
      test::ScriptedDialogs dialogs;
      dialogs.answers = {BoxAnswer::ok};
      dialogs.picks = {game.dir.file("v3")};
      SetupContext setup{dialogs, system_file_ops(), test::table_of(known_patches())};
      EXPECT_FALSE(add_english_patch(game.root(), setup)) << at;
      ASSERT_FALSE(dialogs.boxes.empty()) << at;
      EXPECT_EQ(dialogs.boxes.back().text, "Another copy of the program is adding the English patch.") << at;
      EXPECT_EQ(game.installers_view(), after_start) << at;
      EXPECT_EQ(game.user->now(), users) << at;
      // The holder ends there, as a crash would end it; the next start settles what it left.
      holder.end();
      settle_english_patch(game.root(), system_file_ops());
      const auto settled = game.installers_view();
      if (first) {
        EXPECT_TRUE(settled == game.unpatched() || settled == game.patch_version("1")) << at;
      } else {
        EXPECT_TRUE(settled == game.patch_version("1") || settled == game.patch_version("2")) << at;
      }
      EXPECT_EQ(game.user->now(), users) << at;
    }
  }
}

TEST(EnglishPatchCrash, AFirstAdditionCutShortLeavesNoFolder) {
  // Before the fix, a first addition killed after it made the language folder left an empty
  // lang/en/extracted, which no later start removed.
  const test::SetupEnvironment env;
  std::vector<std::string> kinds;
  {
    const PatchedGame game(false);
    CrashingOps ops;
    EXPECT_TRUE(game.add("v2", ops));
    kinds = ops.crash.kinds;
  }
  for (int kill_at : test::kill_points(kinds)) {
    const std::string at = "killed before change " + std::to_string(kill_at);
    const PatchedGame game(false);
    const auto users = game.user->now();
    ASSERT_EQ(test::run_child(crash_variable, {game.dir.text(), std::to_string(kill_at), "0", "0"},
                              "EnglishPatchCrash.ChildAddsUntilItIsKilled"),
              test::killed_exit_code)
        << at;
    settle_english_patch(game.root(), system_file_ops());
    const auto settled = game.installers_view();
    EXPECT_TRUE(settled == game.unpatched() || settled == game.patch_version("2")) << at;
    EXPECT_EQ(game.user->now(), users) << at;
  }
}

}  // namespace
}  // namespace ksn
