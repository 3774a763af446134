// The importer's plan and its copy loop: progress, a second run, cancel, a full disk, failing files
// and renames, a source that changes while it is copied; a second folder's copy replacing the
// first, and a copy killed before each of its steps; the source reached by every spelling, a copy
// folder that is a link, and two running copies importing at once.

#include "launcher/importer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "data/executable.hpp"
#include "data/process.hpp"
#include "data/text_path.hpp"
#include "launcher/checker.hpp"
#include "launcher/launcher_tree.hpp"
#include "support/launcher_setup_fixture.hpp"
#include "support/crash_child.hpp"
#include "support/folder_spelling.hpp"
#include "support/game_folder_writer.hpp"
#include "support/sample_data.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> destinations(const std::vector<ImportItem>& plan) {
  std::vector<std::string> out;
  for (const ImportItem& item : plan) out.push_back(item.destination);
  return out;
}

// The relative names of the regular files below folder, sorted.
std::vector<std::string> files_below(const std::string& folder) {
  std::vector<std::string> out;
  const fs::path base = path_from_text(folder);
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    if (entry.is_regular_file()) out.push_back(text_from_path(entry.path().lexically_relative(base).generic_u8string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A reader that delivers the first limit bytes of the real file and then nothing.
class ShortReader : public FileReader {
 public:
  ShortReader(std::unique_ptr<FileReader> real, std::size_t limit) : real_(std::move(real)), left_(limit) {}
  std::size_t read(std::span<char> out) override {
    const std::size_t n = real_->read(out.first(std::min(out.size(), left_)));
    left_ -= n;
    return n;
  }

 private:
  std::unique_ptr<FileReader> real_;
  std::size_t left_;
};

// A writer whose disk fills up after limit bytes.
class FullDiskWriter : public FileWriter {
 public:
  FullDiskWriter(std::unique_ptr<FileWriter> real, std::size_t limit) : real_(std::move(real)), left_(limit) {}
  bool write(std::span<const char> bytes) override {
    if (bytes.size() > left_) return false;
    left_ -= bytes.size();
    return real_->write(bytes);
  }
  bool close() override { return real_->close(); }

 private:
  std::unique_ptr<FileWriter> real_;
  std::size_t left_;
};

class Importer : public testing::Test {
 protected:
  test::SetupEnvironment env_;
  test::TempDir dir_{"import-ü"};
  test::ScriptedDialogs dialogs_;
  test::FaultyFiles files_;

  std::string copy() const { return dir_.file("copy/ゲーム"); }
};

TEST_F(Importer, PlanTakesEachNameOnceFromTheFirstPlace) {
  dir_.write("g/extracted/KESTRIN.IMG", "i");
  dir_.write("g/KESTRIN.IMG", "not this one");
  dir_.write("g/extracted/SCENARIO.CPK", "s");
  dir_.write("g/extracted/graph/GRAPH.CPK", "gr");
  dir_.write("g/patch/QXVA70342/sound/VOICE.CPK", "patched voice");
  dir_.write("g/sound/VOICE.CPK", "own voice");
  dir_.write("g/sound/bgm/ü.at9", "m");
  dir_.write("g/extracted/sound/voice/a/1.bin", "v");
  dir_.write("g/extracted/sound_wav/se0/1.wav", "w");
  dir_.write("g/lang/en/extracted/KESTRIN.IMG", "never copied");
  dir_.write("g/sound/MUSIC.CPK.part", "a cut-short copy's file, when the program's own copy is the source");
  const std::vector<ImportItem> plan = plan_import(dir_.file("g"));
  EXPECT_EQ(destinations(plan), (std::vector<std::string>{"KESTRIN.IMG", "SCENARIO.CPK", "graph/GRAPH.CPK",
                                                          "sound/VOICE.CPK", "sound/bgm/ü.at9", "sound/voice/a/1.bin",
                                                          "extracted/sound_wav/se0/1.wav"}));
  EXPECT_EQ(test::native(plan[0].source), test::native(dir_.file("g") + "/extracted/KESTRIN.IMG"));
  EXPECT_EQ(test::native(plan[3].source), test::native(dir_.file("g") + "/patch/QXVA70342/sound/VOICE.CPK"));
  EXPECT_EQ(plan[3].size, 13u);
  EXPECT_EQ(import_size(dir_.file("g")), 1u + 1 + 2 + 13 + 1 + 1 + 1);
}

TEST_F(Importer, ExecutableDestination) {
  const std::pair<const char*, const char*> cases[] = {
      {"extracted/eboot_decrypted.elf", "extracted/eboot_decrypted.elf"},
      {"eboot_decrypted.elf", "extracted/eboot_decrypted.elf"},
      {"eboot.elf", "eboot.bin"},
      {"eboot.bin", "eboot.bin"},
      {"app/QXVA70342/eboot.bin", "eboot.bin"},
      {"patch/QXVA70342/eboot.bin", "eboot.bin"},
  };
  int n = 0;
  for (const auto& [where, destination] : cases) {
    const std::string folder = "e" + std::to_string(n++);
    dir_.write(folder + "/" + where, "elf");
    dir_.write(folder + "/sce_sys/icon0.png", "png");
    EXPECT_EQ(destinations(plan_import(dir_.file(folder))), (std::vector<std::string>{destination, "sce_sys/icon0.png"}))
        << where;
  }
  fs::create_directories(path_from_text(dir_.file("nothing")));
  EXPECT_TRUE(plan_import(dir_.file("nothing")).empty());
}

TEST_F(Importer, CopiesWithProgressThenFindsEverythingThere) {
  test::GameFolderParts parts = test::complete_game();
  parts.scenario = test::random_bytes(9 << 20, 3);  // three pieces of the copy buffer
  const std::string game = test::write_game_folder(dir_, "spiel", parts);
  const std::vector<std::string> planned = destinations(plan_import(game));

  const ImportResult first = import_game(game, copy(), dialogs_, files_);
  EXPECT_EQ(first.message, "");
  EXPECT_FALSE(first.quit);
  std::vector<std::string> sorted = planned;
  sorted.emplace_back(import_source_record);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(files_below(copy()), sorted);  // no ".part" left
  EXPECT_EQ(test::read_file(path_from_text(copy() + "/SCENARIO.CPK")), *parts.scenario);
  EXPECT_EQ(dialogs_.windows_opened, 1);
  EXPECT_EQ(dialogs_.windows_closed, 1);
  EXPECT_TRUE(std::is_sorted(dialogs_.percents.begin(), dialogs_.percents.end()));
  EXPECT_EQ(dialogs_.percents.back(), 100);
  EXPECT_EQ(dialogs_.progress_texts.front(), "KESTRIN.IMG\n0.00 of 0.01 GB");

  dialogs_.progress_texts.clear();
  files_.reads_opened = 0;
  EXPECT_EQ(import_game(game, copy(), dialogs_, files_).message, "");
  EXPECT_EQ(files_.reads_opened, 0);
  ASSERT_EQ(dialogs_.progress_texts.size(), planned.size());
  EXPECT_EQ(dialogs_.progress_texts.back(), planned.back() + " (already there)\n0.01 of 0.01 GB");

  // Before the fix, a file of the planned size counted as copied whatever it held. This one was
  // left by another program an hour before the source was last written (a rewrite within the same
  // clock tick as the source would carry the same time, as rsync and robocopy accept too).
  const fs::path stale = path_from_text(dir_.write("copy/ゲーム/KESTRIN.IMG", Bytes(parts.image->size(), 'x')));
  fs::last_write_time(stale, fs::last_write_time(path_from_text(game + "/KESTRIN.IMG")) - std::chrono::hours(1));
  dir_.write("copy/ゲーム/graph/GRAPH.CPK", "short");
  EXPECT_EQ(import_game(game, copy(), dialogs_, files_).message, "");
  EXPECT_EQ(files_.reads_opened, 2);
  EXPECT_EQ(test::read_file(path_from_text(copy() + "/KESTRIN.IMG")), *parts.image);
  EXPECT_EQ(test::read_file(path_from_text(copy() + "/graph/GRAPH.CPK")), *parts.graph);
}

TEST_F(Importer, FreeSpaceNeedsTheTotalAndAMargin) {
  const std::string game = test::write_game_folder(dir_, "spiel");
  const std::uint64_t total = import_size(game);
  files_.space = [&](const std::string&) { return total + import_space_margin - 1; };
  // Before the fix, a game of a few MB was said to need "about 1 GB", the margin left out: the
  // figure is what the check asks for, rounded up, in MB below 1 GB.
  const std::string message = import_game(game, copy(), dialogs_, files_).message;
  const std::string start = "There is not enough free space for the game's files (about ";
  ASSERT_EQ(message.rfind(start, 0), 0u) << message;
  const std::uint64_t megabytes = std::stoull(message.substr(start.size()));
  EXPECT_EQ(message, start + std::to_string(megabytes) + " MB needed) in " + copy() + ".");
  EXPECT_GE(megabytes * 1'000'000, total + import_space_margin);
  EXPECT_LT((megabytes - 1) * 1'000'000, total + import_space_margin);
  EXPECT_EQ(dialogs_.windows_opened, 0);
  EXPECT_TRUE(fs::is_directory(path_from_text(copy())));
  EXPECT_TRUE(files_below(copy()).empty());

  files_.space = [&](const std::string&) { return total + import_space_margin; };
  EXPECT_EQ(import_game(game, copy(), dialogs_, files_).message, "");
  files_.space = [](const std::string&) { return std::nullopt; };  // an unknown answer does not stop it
  EXPECT_EQ(import_game(game, copy(), dialogs_, files_).message, "");

  // From 1 GB on, whole GB, rounded up: 2 GB of files (a sparse one) and the margin need about 3.
  fs::resize_file(path_from_text(game + "/KESTRIN.IMG"), 2'000'000'000);
  files_.space = [](const std::string&) { return 0; };
  EXPECT_EQ(import_game(game, copy(), dialogs_, files_).message,
            "There is not enough free space for the game's files (about 3 GB needed) in " + copy() + ".");
}

TEST_F(Importer, EmptyPlanStillOpensAndClosesTheWindow) {
  fs::create_directories(path_from_text(dir_.file("leer")));
  EXPECT_EQ(import_game(dir_.file("leer"), copy(), dialogs_, files_).message, "");
  EXPECT_EQ(dialogs_.windows_opened, 1);
  EXPECT_EQ(dialogs_.windows_closed, 1);
}

TEST_F(Importer, FailuresKeepFinishedFilesAndLeaveNoPartFile) {
  test::GameFolderParts parts = test::complete_game();
  parts.scenario = test::random_bytes(9 << 20, 3);
  parts.sound = false;
  parts.icon = false;
  const std::string game = test::write_game_folder(dir_, "spiel", parts);

  struct Case {
    const char* what;
    std::function<void(test::FaultyFiles&, test::ScriptedDialogs&)> fault;
    std::string message;
    bool quit = false;
  };
  const auto on_scenario = [](const std::string& path) { return path.find("SCENARIO.CPK") != std::string::npos; };
  const Case cases[] = {
      {"closed half-way",
       [](test::FaultyFiles&, test::ScriptedDialogs& d) {
         d.request = [](int n) { return n == 2 ? ProgressRequest::cancel : ProgressRequest::none; };
       },
       "Cancelled."},
      {"asked to quit",
       [](test::FaultyFiles&, test::ScriptedDialogs& d) {
         d.request = [](int n) { return n == 1 ? ProgressRequest::quit : ProgressRequest::none; };
       },
       "Cancelled.", true},
      {"disk full",
       [&](test::FaultyFiles& f, test::ScriptedDialogs&) {
         f.writer = [&](const std::string& path) -> std::unique_ptr<FileWriter> {
           auto real = f.FileOps::open_write(path);
           if (!on_scenario(path)) return real;
           return std::make_unique<FullDiskWriter>(std::move(real), 5 << 20);
         };
       },
       "Could not write SCENARIO.CPK (is the disk full?)."},
      {"a file that stops reading",
       [&](test::FaultyFiles& f, test::ScriptedDialogs&) {
         f.reader = [&](const std::string& path) -> std::unique_ptr<FileReader> {
           auto real = f.FileOps::open_read(path);
           if (!on_scenario(path)) return real;
           return std::make_unique<ShortReader>(std::move(real), 6 << 20);
         };
       },
       "Could not read SCENARIO.CPK from your copy. If the copy is damaged, copy the game's files again."},
      {"a file that cannot be opened",
       [&](test::FaultyFiles& f, test::ScriptedDialogs&) {
         f.reader = [&](const std::string& path) -> std::unique_ptr<FileReader> {
           return on_scenario(path) ? nullptr : f.FileOps::open_read(path);
         };
       },
       "Could not copy SCENARIO.CPK. Check that your folder can be read and that the disk has room, then try again."},
      {"a refused rename",
       [&](test::FaultyFiles& f, test::ScriptedDialogs&) {
         f.renamer = [&](const std::string& from, const std::string& to) -> std::optional<std::string> {
           return on_scenario(to) ? std::optional<std::string>("denied") : f.FileOps::rename(from, to);
         };
       },
       "Could not finish SCENARIO.CPK. Check that the disk has room and that no other program is using the folder, "
       "then try again."},
      {"a source that grows while it is copied",
       [&](test::FaultyFiles& f, test::ScriptedDialogs&) {
         f.reader = [&](const std::string& path) -> std::unique_ptr<FileReader> {
           if (on_scenario(path)) std::ofstream(path_from_text(path), std::ios::binary | std::ios::app) << "more";
           return f.FileOps::open_read(path);
         };
       },
       "SCENARIO.CPK changed while it was being copied. Close the programs that use your copy of the game, then try "
       "again."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FaultyFiles files;
    test::ScriptedDialogs dialogs;
    c.fault(files, dialogs);
    const std::string target = dir_.file("copy" + std::to_string(n++));
    const ImportResult result = import_game(game, target, dialogs, files);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.quit, c.quit);
    // KESTRIN.IMG is copied before SCENARIO.CPK and stays; nothing else is there but the record,
    // which names an unfinished copy.
    EXPECT_EQ(files_below(target), (std::vector<std::string>{"KESTRIN.IMG", std::string(import_source_record)}));
    EXPECT_EQ(read_copy_record(target), (CopyRecord{game, CopyState::copying}));
    EXPECT_EQ(dialogs.windows_closed, dialogs.windows_opened);
  }
}

TEST_F(Importer, SecondImportMeanwhileIsRefused) {
  const std::string game = test::write_game_folder(dir_, "spiel");
  std::string nested;
  dialogs_.request = [&](int n) {
    if (n == 0) nested = import_game(game, dir_.file("other"), dialogs_, files_).message;
    return ProgressRequest::none;
  };
  EXPECT_EQ(import_game(game, copy(), dialogs_, files_).message, "");
  EXPECT_EQ(nested, "The game is already being copied.");
  EXPECT_FALSE(fs::exists(path_from_text(dir_.file("other"))));
}

// The planned destinations of root, the record and the extra names, sorted as files_below gives them.
std::vector<std::string> copy_of(const std::string& root, std::vector<std::string> extra = {}) {
  std::vector<std::string> out = destinations(plan_import(root));
  out.emplace_back(import_source_record);
  out.insert(out.end(), extra.begin(), extra.end());
  std::sort(out.begin(), out.end());
  return out;
}

// A complete copy whose executable lies as extracted/eboot_decrypted.elf, and one with an eboot.bin,
// other archives and no icon; without sound, both are small.
struct TwoGameFolders {
  std::string first;
  std::string second;
};
TwoGameFolders write_two_game_folders(const test::TempDir& dir, bool sound = true) {
  test::GameFolderParts first = test::complete_game();
  first.executable = std::nullopt;
  first.sound = sound;
  TwoGameFolders folders;
  folders.first = test::write_game_folder(dir, "first", first);
  dir.write("first/extracted/eboot_decrypted.elf", test::game_executable_bytes());
  test::GameFolderParts second = test::complete_game();
  second.scenario = test::game_archive_bytes(7);
  second.graph = test::game_archive_bytes(8);
  second.icon = false;
  second.sound = sound;
  folders.second = test::write_game_folder(dir, "second", second);
  // Folders written within one tick of a coarse clock (as under Wine) carry the same times: a file
  // of the same name and size in the other folder's copy must still not pass for this one's.
  for (const char* name : {"KESTRIN.IMG", "SCENARIO.CPK", "graph/GRAPH.CPK"}) {
    const fs::path from = path_from_text(folders.first + "/" + name);
    fs::last_write_time(path_from_text(folders.second + "/" + name), fs::last_write_time(from));
  }
  return folders;
}

TEST_F(Importer, ASecondFolderReplacesTheFirstCopy) {
  // Before the fix, the second folder's files were copied over the first's and the first's others
  // stayed: the game ran the first copy's extracted/eboot_decrypted.elf with the second's archives.
  const TwoGameFolders folders = write_two_game_folders(dir_);
  const std::vector<std::string> first_files = files_below(folders.first);
  const std::vector<std::string> second_files = files_below(folders.second);
  ASSERT_EQ(import_game(folders.first, copy(), dialogs_, files_).message, "");
  ASSERT_EQ(test::native(find_executable(copy())), test::native(copy() + "/extracted/eboot_decrypted.elf"));
  // What the English patch and a copy cut short leave in the copy folder, and the player's own files.
  dir_.write("copy/ゲーム/lang/en/extracted/KESTRIN.IMG", "english image");
  dir_.write("copy/ゲーム/lang/en/extracted/graph/GRAPH.CPK", "english graph");
  dir_.write("copy/ゲーム/sound/VOICE.CPK.part", "half");
  dir_.write("copy/ゲーム/notes.txt", "kept");
  dir_.write("copy/ゲーム/graph/mine.png", "kept");
  // A folder of the user's reached through a link inside the copy folder.
  const std::string outside = dir_.write("user's own/keep.txt", "kept");
  std::error_code ec;
  fs::create_directory_symlink(path_from_text(dir_.file("user's own")), path_from_text(copy() + "/sound/linked"), ec);

  ASSERT_EQ(import_game(folders.second, copy(), dialogs_, files_).message, "");
  const std::vector<std::string> kept = {"lang/en/extracted/KESTRIN.IMG", "lang/en/extracted/graph/GRAPH.CPK",
                                         "notes.txt", "graph/mine.png"};
  EXPECT_EQ(files_below(copy()), copy_of(folders.second, kept));
  for (const ImportItem& item : plan_import(folders.second)) {
    EXPECT_EQ(test::read_file(path_from_text(copy() + "/" + item.destination)),
              test::read_file(path_from_text(item.source)))
        << item.destination;
  }
  EXPECT_EQ(test::native(find_executable(copy())), test::native(copy() + "/eboot.bin"));
  EXPECT_FALSE(fs::exists(path_from_text(copy() + "/extracted")));  // emptied folders go too
  EXPECT_EQ(import_size(copy()), import_size(folders.second));  // the size the launcher shows
  EXPECT_EQ(test::read_file(path_from_text(copy() + "/lang/en/extracted/KESTRIN.IMG")), "english image");
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_from_text(copy() + "/sound/linked"))));
  EXPECT_EQ(test::read_file(path_from_text(outside)), "kept");
  // The user's folders are only read.
  EXPECT_EQ(files_below(folders.first), first_files);
  EXPECT_EQ(files_below(folders.second), second_files);

  // And back: the first folder's copy keeps nothing of the second's.
  ASSERT_EQ(import_game(folders.first, copy(), dialogs_, files_).message, "");
  EXPECT_EQ(files_below(copy()), copy_of(folders.first, kept));
}

TEST_F(Importer, ACopyCutShortContinuesOnlyForTheFolderItsRecordNames) {
  test::GameFolderParts parts = test::complete_game();
  parts.scenario = test::random_bytes(9 << 20, 3);
  const std::string game = test::write_game_folder(dir_, "spiel", parts);
  const int planned = static_cast<int>(plan_import(game).size());
  struct Case {
    const char* what;
    std::optional<std::string> record;  // written over the record after the cut; nullopt removes it
    int reads;                          // sources read by the next import
    bool own_folder = false;            // in the program's own copy folder
  };
  const Case cases[] = {
      {"the same folder", game + "\n", planned - 1},  // all but KESTRIN.IMG, which was complete
      {"another folder", dir_.file("other") + "\n", planned},
      // Without a record only the program's own copy folder is taken for an earlier version's copy.
      {"no record (an earlier program's copy)", std::nullopt, planned, true},
      {"a record cut short", game.substr(0, game.size() - 1), planned},
      {"a record that names more", game + "\n" + game + "\n", planned},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = c.own_folder ? env_.copy_folder() : dir_.file("copy" + std::to_string(n++));
    test::ScriptedDialogs cancelling;
    cancelling.request = [](int shown) { return shown == 1 ? ProgressRequest::cancel : ProgressRequest::none; };
    ASSERT_EQ(import_game(game, target, cancelling, files_).message, "Cancelled.");
    ASSERT_EQ(files_below(target), (std::vector<std::string>{"KESTRIN.IMG", std::string(import_source_record)}));
    const std::string record = target + "/" + std::string(import_source_record);
    if (c.record) {
      std::ofstream(path_from_text(record), std::ios::binary) << *c.record;
    } else {
      fs::remove(path_from_text(record));
    }
    // What a crash leaves: a ".part" file, and a file that the folder no longer has (its
    // executable was replaced by another kind meanwhile).
    std::ofstream(path_from_text(target + "/SCENARIO.CPK.part"), std::ios::binary) << "half";
    fs::create_directories(path_from_text(target + "/extracted"));
    std::ofstream(path_from_text(target + "/extracted/eboot_decrypted.elf"), std::ios::binary) << "an older executable";

    files_.reads_opened = 0;
    EXPECT_EQ(import_game(game, target, dialogs_, files_).message, "");
    EXPECT_EQ(files_.reads_opened, c.reads);
    EXPECT_EQ(files_below(target), copy_of(game));
    EXPECT_EQ(test::read_text(path_from_text(record)), game + "\nfinished\n");
  }
}

TEST_F(Importer, ACopyFolderWithinTheSourceOrHoldingItLosesNothing) {
  // The launcher may offer the program's own copy for copying.
  const std::string game = test::write_game_folder(dir_, "spiel");
  ASSERT_EQ(import_game(game, copy(), dialogs_, files_).message, "");
  dir_.write("copy/ゲーム/lang/en/extracted/KESTRIN.IMG", "english image");
  dir_.write("copy/ゲーム/notes.txt", "kept");
  const std::vector<std::string> before = files_below(copy());
  for (const std::string& source : {copy(), dir_.file("copy"), dir_.text()}) {
    SCOPED_TRACE(source);
    files_.reads_opened = 0;
    EXPECT_EQ(import_game(source, copy(), dialogs_, files_).message, "");
    EXPECT_EQ(files_.reads_opened, 0);
    EXPECT_EQ(files_below(copy()), before);
  }
}

TEST_F(Importer, ACopyFolderThatCannotBeClearedIsNotCopiedInto) {
  const TwoGameFolders folders = write_two_game_folders(dir_);
  ASSERT_EQ(import_game(folders.first, copy(), dialogs_, files_).message, "");
  const int windows = dialogs_.windows_opened;

  // A file of the first copy that cannot be removed (a program still has it open).
  files_.pruner = [](const std::string&, const TreeKeep&) {
    return std::optional<std::string>("extracted/eboot_decrypted.elf");
  };
  files_.reads_opened = 0;
  EXPECT_EQ(import_game(folders.second, copy(), dialogs_, files_).message,
            "Could not finish extracted/eboot_decrypted.elf. Check that the disk has room and that no other program is "
            "using the folder, then try again.");
  EXPECT_EQ(files_.reads_opened, 0);
  EXPECT_EQ(dialogs_.windows_opened, windows);
  files_.pruner = nullptr;
  // What a clearing cut short leaves is the second folder's unfinished copy, whatever of the first
  // it still holds.
  EXPECT_EQ(read_copy_record(copy()), (CopyRecord{folders.second, CopyState::replacing}));
  EXPECT_EQ(import_game(folders.first, copy(), dialogs_, files_).message, "");
  EXPECT_EQ(files_below(copy()), copy_of(folders.first));

  // The record cannot be written: nothing is removed, nothing of the second folder copied beside a
  // record that names the first.
  files_.atomic_writer = [](const std::string&, std::string_view) { return false; };
  files_.reads_opened = 0;
  EXPECT_EQ(import_game(folders.second, copy(), dialogs_, files_).message,
            "Could not write copied-from.txt (is the disk full?).");
  EXPECT_EQ(files_.reads_opened, 0);
  EXPECT_EQ(files_below(copy()), copy_of(folders.first));
  EXPECT_EQ(read_copy_record(copy()), (CopyRecord{folders.first, CopyState::finished}));
  // Nor can the copy be marked finished: it stays unfinished and is not reported as copied.
  files_.atomic_writer = [&](const std::string& path, std::string_view bytes) {
    return !bytes.ends_with("finished\n") && files_.FileOps::write_atomically(path, bytes);
  };
  EXPECT_EQ(import_game(folders.second, copy(), dialogs_, files_).message,
            "Could not write copied-from.txt (is the disk full?).");
  EXPECT_EQ(read_copy_record(copy()), (CopyRecord{folders.second, CopyState::copying}));
  files_.atomic_writer = nullptr;
  EXPECT_EQ(import_game(folders.second, copy(), dialogs_, files_).message, "");
  EXPECT_EQ(files_below(copy()), copy_of(folders.second));
}

// ---- A copy killed at every step ----

// The child's job: the step before which it ends, the source folder and the copy folder.
constexpr const char* import_crash_variable = "KSN_TEST_IMPORT_CRASH";

// A writer that is told before each write and before it closes.
class SteppingWriter : public FileWriter {
 public:
  SteppingWriter(std::unique_ptr<FileWriter> real, std::function<void(std::string_view)> step)
      : real_(std::move(real)), step_(std::move(step)) {}
  bool write(std::span<const char> bytes) override {
    step_("write");
    return real_->write(bytes);
  }
  bool close() override {
    step_("close");
    return real_->close();
  }

 private:
  std::unique_ptr<FileWriter> real_;
  std::function<void(std::string_view)> step_;
};

// The real operations, each of the import's steps counted by crash first: each write of the
// record, each entry the clearing meets, each file opened for writing, each write, each close and
// each rename is one step.
void count_import_steps(test::FaultyFiles& files, test::CrashCounter& crash) {
  const std::function<void(std::string_view)> next_step = [&crash](std::string_view kind) { crash.change(kind); };
  files.pruner = [&files, next_step](const std::string& folder, const TreeKeep& keep) {
    return files.FileOps::prune(folder, [&](const std::string& relative, TreeEntry kind) {
      next_step("clear");
      return keep(relative, kind);
    });
  };
  files.writer = [&files, next_step](const std::string& path) -> std::unique_ptr<FileWriter> {
    next_step("open");
    std::unique_ptr<FileWriter> real = files.FileOps::open_write(path);
    return real ? std::make_unique<SteppingWriter>(std::move(real), next_step) : nullptr;
  };
  files.renamer = [&files, next_step](const std::string& from, const std::string& to) {
    next_step("rename");
    return files.FileOps::rename(from, to);
  };
  files.atomic_writer = [&files, next_step](const std::string& path, std::string_view bytes) {
    next_step("write the record");
    return files.FileOps::write_atomically(path, bytes);
  };
}

// The child's part, run only in a child the test below starts: the import of the source into the
// copy folder, ended at once (as by a kill or a power cut, without unwinding or flushing) before its
// step.
TEST(ImportCrash, ChildImportsUntilItsStep) {
  const std::optional<std::string> job = env_value(import_crash_variable);
  if (!job) GTEST_SKIP() << "only run as a child of ACopyKilledAtEveryStepLeavesOneFoldersFiles";
  const std::vector<std::string> fields = test::job_fields(*job);
  ASSERT_EQ(fields.size(), 3u);
  test::CrashCounter crash;
  crash.kill_at = std::stoi(fields[0]);
  test::FaultyFiles files;
  count_import_steps(files, crash);
  test::ScriptedDialogs dialogs;
  EXPECT_EQ(import_game(fields[1], fields[2], dialogs, files).message, "");
}

// Whether every file of the copy (besides the language folder, the record and unfinished ".part"
// files, which the game never reads) holds what root's plan puts under its name.
bool holds_only_files_of(const std::string& copy, const std::string& root) {
  std::map<std::string, std::string> planned;
  for (const ImportItem& item : plan_import(root)) planned[item.destination] = item.source;
  for (const std::string& name : files_below(copy)) {
    if (name.starts_with("lang/") || name == import_source_record || name.ends_with(".part")) continue;
    const auto it = planned.find(name);
    if (it == planned.end() ||
        test::read_file(path_from_text(copy + "/" + name)) != test::read_file(path_from_text(it->second))) {
      return false;
    }
  }
  return true;
}

TEST_F(Importer, ACopyKilledAtEveryStepLeavesOneFoldersFiles) {
  // The copy folder holds the first folder's copy; the second folder's import is killed before
  // its steps in turn (each kind of step after each kind before it). What is left is part of one folder's copy, never a mix; the next
  // start's check calls it ready only when it is one folder's whole copy, and otherwise names the
  // second folder as the one to choose again; that import leaves exactly its copy, the language
  // folder kept.
  const TwoGameFolders folders = write_two_game_folders(dir_, false);
  // The second folder's import over the first one's copy, its steps counted once without a kill.
  std::vector<std::string> kinds;
  {
    const std::string target = dir_.file("copy0");
    ASSERT_EQ(import_game(folders.first, target, dialogs_, files_).message, "");
    dir_.write("copy0/lang/en/extracted/KESTRIN.IMG", "english image");
    test::CrashCounter crash;
    test::FaultyFiles files;
    count_import_steps(files, crash);
    ASSERT_EQ(import_game(folders.second, target, dialogs_, files).message, "");
    kinds = crash.kinds;
  }
  // Then one step past the last: the child's import goes through.
  std::vector<int> steps = test::kill_points(kinds);
  steps.push_back(static_cast<int>(kinds.size()) + 1);
  for (const int step : steps) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    const std::string name = "copy" + std::to_string(step);
    const std::string target = dir_.file(name);
    ASSERT_EQ(import_game(folders.first, target, dialogs_, files_).message, "");
    dir_.write(name + "/lang/en/extracted/KESTRIN.IMG", "english image");
    const int exit_code = test::run_child(import_crash_variable, {std::to_string(step), folders.second, target},
                                          "ImportCrash.ChildImportsUntilItsStep");
    ASSERT_EQ(exit_code, step <= static_cast<int>(kinds.size()) ? test::killed_exit_code : 0);
    EXPECT_TRUE(holds_only_files_of(target, folders.first) || holds_only_files_of(target, folders.second))
        << testing::PrintToString(files_below(target));
    const std::vector<CheckRow> look = check_game_folder_with(target, test::no_table);
    const std::vector<std::string> whole_first = copy_of(folders.first, {"lang/en/extracted/KESTRIN.IMG"});
    const std::vector<std::string> whole_second = copy_of(folders.second, {"lang/en/extracted/KESTRIN.IMG"});
    if (rows_ready(look)) {
      EXPECT_TRUE((files_below(target) == whole_first && holds_only_files_of(target, folders.first)) ||
                  (exit_code == 0 && files_below(target) == whole_second))
          << testing::PrintToString(files_below(target));
    } else {
      ASSERT_FALSE(look.empty());
      EXPECT_EQ(look.back().message, test::unfinished_copy_message(folders.second));
    }

    ASSERT_EQ(import_game(folders.second, target, dialogs_, files_).message, "");
    EXPECT_EQ(files_below(target), copy_of(folders.second, {"lang/en/extracted/KESTRIN.IMG"}));
    EXPECT_TRUE(holds_only_files_of(target, folders.second));
    EXPECT_EQ(test::read_file(path_from_text(target + "/lang/en/extracted/KESTRIN.IMG")), "english image");
  }
}

// Every file below folder with what it holds.
std::map<std::string, Bytes> contents_below(const std::string& folder) {
  std::map<std::string, Bytes> out;
  for (const std::string& name : files_below(folder)) out[name] = test::read_file(path_from_text(folder + "/" + name));
  return out;
}

TEST_F(Importer, TheSourceKeepsEveryFileWhateverWayItIsWritten) {
  // Before the fix the copy folder and the source were compared by what the standard library calls
  // equivalent, which under Wine answers false for one folder reached by two drive letters: the
  // clearing removed the source, the program's own copy when that was offered for copying, or the
  // player's folder within the copy folder. The player's folder lies in the copy's "sound" folder
  // here, where every name is one a copy gives its files.
  const TwoGameFolders folders = write_two_game_folders(dir_, false);
  ASSERT_EQ(import_game(folders.first, copy(), dialogs_, files_).message, "");
  test::GameFolderParts parts = test::complete_game();
  parts.sound = false;
  const std::string inside = "/sound/player's game";
  const std::string player = test::write_game_folder(dir_, "copy/ゲーム" + inside, parts);
  dir_.write("copy/ゲーム/notes.txt", "kept");

  struct Spelling {
    const char* name;
    std::optional<std::string> copy;  // the copy folder written this way; nullopt where there is none
  };
  const std::string slash = path_from_text("/").make_preferred().string();
  std::vector<Spelling> spellings = {
      {"as written", copy()},
      {"another way (Wine: the other drive; natively: a link)", test::other_spelling(dir_, "copy/ゲーム")},
      {"a short name", test::short_spelling(copy())},
      {"trailing separators", copy() + "/" + slash},
      {"dot dot", copy() + "/sound/.."},
  };
#ifdef _WIN32
  spellings.push_back({"case", test::case_swapped(copy())});
#endif
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.name);
    if (!spelling.copy) continue;  // this system gives no such spelling
    // The program's own copy as the source: nothing is done.
    const std::map<std::string, Bytes> copy_before = contents_below(copy());
    files_.reads_opened = 0;
    EXPECT_EQ(import_game(*spelling.copy, copy(), dialogs_, files_).message, "");
    EXPECT_EQ(files_.reads_opened, 0);
    EXPECT_EQ(contents_below(copy()), copy_before);

    // The player's folder within the copy folder: copied, and every file of it kept.
    const std::string source = *spelling.copy + (spelling.copy->ends_with(slash) ? inside.substr(1) : inside);
    const std::map<std::string, Bytes> player_before = contents_below(player);
    EXPECT_EQ(import_game(source, copy(), dialogs_, files_).message, "");
    EXPECT_EQ(contents_below(player), player_before);
    EXPECT_EQ(test::read_file(path_from_text(copy() + "/KESTRIN.IMG")), *parts.image);
    EXPECT_FALSE(fs::exists(path_from_text(copy() + "/extracted")));  // nothing of the first folder's copy
    EXPECT_EQ(test::read_text(path_from_text(copy() + "/notes.txt")), "kept");
  }
}

TEST_F(Importer, ACopyFolderThatIsALinkLeavesWhatItLeadsTo) {
  // Before the fix the clearing went through a copy folder that was a link, into the player's own
  // folder. Now the link leads the copy only into a copy of the program's (one moved to another
  // disk); any other folder is left as it is and the link alone makes way for a folder of the
  // program's own.
  const TwoGameFolders folders = write_two_game_folders(dir_, false);
  dir_.write("player's/notes.txt", "kept");
  dir_.write("player's/KESTRIN.IMG", "the player's own");
  dir_.write("player's/sound/mine.at9", "mine");
  fs::create_directories(path_from_text(dir_.file("copy")));
  std::error_code ec;
  fs::create_directory_symlink(path_from_text(dir_.file("player's")), path_from_text(copy()), ec);
  if (ec) GTEST_SKIP() << "no links here: " << ec.message();
  const std::map<std::string, Bytes> player_before = contents_below(dir_.file("player's"));
  ASSERT_EQ(import_game(folders.first, copy(), dialogs_, files_).message, "");
  EXPECT_EQ(contents_below(dir_.file("player's")), player_before);
  EXPECT_FALSE(fs::is_symlink(path_from_text(copy())));
  EXPECT_EQ(files_below(copy()), copy_of(folders.first));

  // The copy moved elsewhere, a link left at its place, and a file of the player's put beside it.
  fs::rename(path_from_text(copy()), path_from_text(dir_.file("moved")));
  fs::create_directory_symlink(path_from_text(dir_.file("moved")), path_from_text(copy()));
  dir_.write("moved/notes.txt", "kept");
  ASSERT_EQ(import_game(folders.second, copy(), dialogs_, files_).message, "");
  EXPECT_TRUE(fs::is_symlink(path_from_text(copy())));
  EXPECT_EQ(files_below(dir_.file("moved")), copy_of(folders.second, {"notes.txt"}));
  EXPECT_EQ(test::read_file(path_from_text(dir_.file("moved/eboot.bin"))), test::game_executable_bytes());
  EXPECT_EQ(test::read_text(path_from_text(dir_.file("moved/notes.txt"))), "kept");
}

// ---- Two running copies of the program copying at once ----

// The other copy's job: its letter, the source, the copy folder, the log of changes, the file it
// makes just before it starts its import, and the file it leaves its result in.
constexpr const char* import_race_variable = "KSN_TEST_IMPORT_RACE";

// The real operations, each change to the copy folder noted as the copy's letter at the end of a
// log that both copies write.
class LoggedFiles : public test::FaultyFiles {
 public:
  LoggedFiles(std::string log, char letter) : log_(std::move(log)), letter_(letter) {}
  std::unique_ptr<FileWriter> open_write(const std::string& path) override {
    note();
    return FaultyFiles::open_write(path);
  }
  std::optional<std::string> rename(const std::string& from, const std::string& to) override {
    note();
    return FaultyFiles::rename(from, to);
  }
  void remove(const std::string& path) override {
    note();
    FaultyFiles::remove(path);
  }
  void remove_all(const std::string& path) override {
    note();
    FaultyFiles::remove_all(path);
  }
  std::optional<std::string> prune(const std::string& folder, const TreeKeep& keep) override {
    return FaultyFiles::prune(folder, [&](const std::string& relative, TreeEntry kind) {
      note();
      return keep(relative, kind);
    });
  }

 private:
  void note() { std::ofstream(path_from_text(log_), std::ios::binary | std::ios::app) << letter_; }

  std::string log_;
  char letter_;
};

// The other copy's part, run only in a child the test below starts.
TEST(ImportRace, ChildImportsAtOnce) {
  const std::optional<std::string> job = env_value(import_race_variable);
  if (!job) GTEST_SKIP() << "only run as a child of TwoRunningCopiesNeverCopyAtOnce";
  const std::vector<std::string> fields = test::job_fields(*job);
  ASSERT_EQ(fields.size(), 6u);
  LoggedFiles files(fields[3], fields[0][0]);
  test::ScriptedDialogs dialogs;
  std::ofstream(path_from_text(fields[4])).put('1');
  const ImportResult result = import_game(fields[1], fields[2], dialogs, files);
  std::ofstream(path_from_text(fields[5]), std::ios::binary) << (result.message.empty() ? "copied" : result.message);
}

TEST_F(Importer, TwoRunningCopiesNeverCopyAtOnce) {
  // Before the fix only a flag inside one process kept two imports apart: two running copies of the
  // program each cleared and filled the copy folder, and one reported success over a mix of two
  // folders' files. The other copy starts its import at one point of this copy's run in each round:
  // before it, at each step of it (this copy goes on once the other has changed something or ended),
  // and after it. The two never change the copy folder at the same time, one started meanwhile is
  // refused, and what a copy that succeeded left is its folder's whole copy.
  const TwoGameFolders folders = write_two_game_folders(dir_, false);
  const std::string refused = "Another copy of the program is copying the game. Wait for it to finish.";
  const std::string log = dir_.file("changes.log");
  // The progress step at which the other copy starts: -1 before this copy's import, 1000 after it;
  // the first folder's copy has five steps, the second's four.
  const int start_at[] = {-1, 0, 1, 2, 3, 3, 0, 1000};
  std::vector<long long> offsets;  // when the other copy's import started, after its round began
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool even = round % 2 == 0;
    const std::string& mine = even ? folders.first : folders.second;
    const std::string& theirs = even ? folders.second : folders.first;
    const std::string started = dir_.file("started" + std::to_string(round));
    const std::string outcome = dir_.file("outcome" + std::to_string(round));
    fs::remove(path_from_text(log));
    std::unique_ptr<test::ChildProcess> other;
    const auto begun = std::chrono::steady_clock::now();
    const auto start_other = [&] {
      const test::ScopedEnv job(import_race_variable,
                                "b\t" + theirs + "\t" + copy() + "\t" + log + "\t" + started + "\t" + outcome);
      other = std::make_unique<test::ChildProcess>(
          std::vector<std::string>{"--gtest_filter=ImportRace.ChildImportsAtOnce"});
      test::spin_until([&] { return fs::exists(path_from_text(started)) || other->ended(); });
      offsets.push_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count());
      // Until the other has changed something or ended: two imports at once then always overlap,
      // however slowly either one starts.
      test::spin_until([&] { return other->ended() || test::read_text(path_from_text(log)).find('b') != std::string::npos; });
    };
    test::ScriptedDialogs dialogs;
    bool during = false;  // the other copy started while this one's import ran
    dialogs.request = [&](int shown) {
      if (shown == start_at[round]) {
        during = true;
        start_other();
      }
      return ProgressRequest::none;
    };
    LoggedFiles files(log, 'a');
    if (start_at[round] < 0) start_other();
    const ImportResult result = import_game(mine, copy(), dialogs, files);
    if (!other) start_other();
    ASSERT_EQ(other->wait(), 0);
    const std::string mine_said = result.message.empty() ? "copied" : result.message;
    const std::string theirs_said = test::read_text(path_from_text(outcome));

    const std::string changes = test::read_text(path_from_text(log));
    int turns = 0;  // from one copy's changes to the other's
    for (std::size_t i = 1; i < changes.size(); ++i) turns += changes[i] != changes[i - 1];
    EXPECT_LE(turns, 1) << changes;
    for (const auto& [said, letter] : {std::pair{mine_said, 'a'}, {theirs_said, 'b'}}) {
      EXPECT_TRUE(said == "copied" || said == refused) << said;
      if (said == refused) {
        EXPECT_EQ(changes.find(letter), std::string::npos) << changes;
      }
    }
    ASSERT_TRUE(mine_said == "copied" || theirs_said == "copied");
    if (during) {
      EXPECT_EQ(theirs_said, refused);
    }
    const bool theirs_last = theirs_said == "copied" && (mine_said != "copied" || (!changes.empty() && changes.back() == 'b'));
    const std::string& last = theirs_last ? theirs : mine;
    EXPECT_EQ(files_below(copy()), copy_of(last));
    EXPECT_TRUE(holds_only_files_of(copy(), last));
  }
  std::string figures;
  for (const long long ms : offsets) figures += std::to_string(ms) + " ";
  std::printf("the other copy's import started, in ms after each round began: %s\n", figures.c_str());
}

TEST(PruneTree, KeepsWhatItIsToldAndNeverEntersALink) {
  const test::TempDir dir("prune");
  dir.write("tree/kept/a.txt", "a");
  dir.write("tree/sub/kept.txt", "k");
  dir.write("tree/sub/gone.txt", "g");
  dir.write("tree/emptied/gone.txt", "g");
  dir.write("tree/top.txt", "t");
  const std::string outside = dir.write("outside/keep.txt", "kept");
  std::error_code ec;
  fs::create_directory_symlink(path_from_text(dir.file("outside")), path_from_text(dir.file("tree/sub/linked")), ec);
  const bool linked = !ec;
  std::vector<std::string> met;
  const auto keep = [&](const std::string& relative, TreeEntry kind) {
    met.push_back(relative + (kind == TreeEntry::link ? " (link)" : kind == TreeEntry::folder ? "/" : ""));
    return relative == "kept" || relative == "sub/kept.txt";
  };
  const std::optional<std::string> stayed = prune_tree(dir.file("tree"), keep);
  EXPECT_EQ(stayed, std::nullopt);
  EXPECT_EQ(files_below(dir.file("tree")), (std::vector<std::string>{"kept/a.txt", "sub/kept.txt"}));
  EXPECT_FALSE(fs::exists(path_from_text(dir.file("tree/emptied"))));
  EXPECT_EQ(test::read_file(path_from_text(outside)), "kept");
  std::sort(met.begin(), met.end());
  std::vector<std::string> expected = {"emptied/",      "emptied/gone.txt", "kept/",        "sub/",
                                       "sub/gone.txt", "sub/kept.txt",     "top.txt"};
  if (linked) expected.insert(expected.begin() + 6, "sub/linked (link)");
  EXPECT_EQ(met, expected);  // a kept folder is not entered
}

TEST(ImportProgress, Figures) {
  EXPECT_EQ(import_percent(0, 0), 100);
  EXPECT_EQ(import_percent(1, 3), 33);
  EXPECT_EQ(import_percent(4'000'000'000ull, 8'000'000'000ull), 50);
  EXPECT_EQ(import_progress_text(1'234'000'000, 2'500'000'000, "graph/GRAPH.CPK"), "graph/GRAPH.CPK\n1.23 of 2.50 GB");
  EXPECT_EQ(import_progress_title(42), "Kestrin: importing the game, 42 %");
}

}  // namespace
}  // namespace ksn
