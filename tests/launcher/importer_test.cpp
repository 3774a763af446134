// The importer's plan and its copy loop: progress, a second run, cancel, a full disk, failing files
// and renames, a source that changes while it is copied; a second folder's copy replacing the
// first, and a copy killed before each of its steps; the source reached by every spelling, a copy
// folder that is a link, and two running copies importing at once.

#include "launcher/importer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
#include "data/write_error.hpp"
#include "launcher/checker.hpp"
#include "launcher/english_patch.hpp"
#include "launcher/launcher_tree.hpp"
#include "launcher/game_folder.hpp"
#include "launcher/setup_dialogs.hpp"
#include "launcher/setup_flows.hpp"
#include "data/settings_store.hpp"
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

// Every file below folder with what it holds.
std::map<std::string, Bytes> contents_below(const std::string& folder) {
  std::map<std::string, Bytes> out;
  for (const std::string& name : files_below(folder)) out[name] = test::read_file(path_from_text(folder + "/" + name));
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
    if (bytes.size() > left_) {
      set_last_write_error(error_);
      return false;
    }
    left_ -= bytes.size();
    return real_->write(bytes);
  }
  bool close() override { return real_->close(); }
  // The error the failed write leaves: a full disk unless told otherwise.
  std::error_code error_ = disk_full_error();

 private:
  std::unique_ptr<FileWriter> real_;
  std::size_t left_;
};

// The planned destinations of root, the record and the extra names, sorted as files_below gives them.
std::vector<std::string> copy_of(const std::string& root, std::vector<std::string> extra = {}) {
  std::vector<std::string> out = destinations(plan_import(root));
  out.emplace_back(import_source_record);
  out.insert(out.end(), extra.begin(), extra.end());
  std::sort(out.begin(), out.end());
  return out;
}

// The player's own files in a copy folder, beside and inside the folders a copy makes.
const std::pair<const char*, const char*> players_files[] = {
    {"notes.txt", "notes"},
    {"sound/my music.ogg", "music"},
    {"sound/mods/voice.txt", "a mod"},
    {"extracted/sound_wav/mine/1.wav", "a voice"},
    {"graph/mine.png", "a picture"},
};

void write_players_files(const test::TempDir& dir, const std::string& copy) {
  for (const auto& [name, text] : players_files) dir.write(copy + "/" + name, text);
}

void expect_players_files(const std::string& copy) {
  for (const auto& [name, text] : players_files) {
    EXPECT_EQ(test::read_text(path_from_text(copy + "/" + name)), text) << name;
  }
}

std::vector<std::string> players_names() {
  std::vector<std::string> names;
  for (const auto& entry : players_files) names.push_back(entry.first);
  return names;
}

// Whether every file of the copy (besides the language folder, the record, unfinished ".part"
// files, which the game never reads, and the player's files above) holds what root's plan puts
// under its name.
bool holds_only_files_of(const std::string& copy, const std::string& root) {
  const std::vector<std::string> players = players_names();
  std::map<std::string, std::string> planned;
  for (const ImportItem& item : plan_import(root)) planned[item.destination] = item.source;
  for (const std::string& name : files_below(copy)) {
    if (name.starts_with("lang/") || name == import_source_record || name.ends_with(".part") ||
        std::ranges::find(players, name) != players.end()) {
      continue;
    }
    const auto it = planned.find(name);
    if (it == planned.end() ||
        test::read_file(path_from_text(copy + "/" + name)) != test::read_file(path_from_text(it->second))) {
      return false;
    }
  }
  return true;
}

// The record's source and state, or nothing when no record of the program's stands there.
std::optional<std::pair<std::string, CopyState>> state_of(const std::string& copy) {
  const std::optional<CopyRecord> record = read_copy_record(copy);
  if (!record) return std::nullopt;
  return std::pair{record->source, record->state};
}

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
  parts.scenario = test::game_archive_bytes(3, 9 << 19);  // three pieces of the copy buffer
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
  // What the copy adds beside what stands there is what counts: a copy that is complete adds nothing.
  files_.space = [](const std::string&) { return import_space_margin; };
  EXPECT_EQ(import_game(game, copy(), dialogs_, files_).message, "");

  // From 1 GB on, whole GB, rounded up: 2 GB of files (a sparse one) and the margin need about 3.
  fs::resize_file(path_from_text(game + "/KESTRIN.IMG"), 2'000'000'000);
  files_.space = [](const std::string&) { return 0; };
  EXPECT_EQ(import_game(game, copy(), dialogs_, files_).message,
            "There is not enough free space for the game's files (about 3 GB needed) in " + copy() + ".");
}

TEST_F(Importer, AFolderWithoutTheGameIsRefusedWithTheCheckersReason) {
  // Before the fix an empty plan was copied and called finished.
  fs::create_directories(path_from_text(dir_.file("leer")));
  EXPECT_EQ(import_game(dir_.file("leer"), copy(), dialogs_, files_).message, validate_game_folder(dir_.file("leer")));
  EXPECT_FALSE(validate_game_folder(dir_.file("leer")).empty());
  EXPECT_EQ(dialogs_.windows_opened, 0);
  EXPECT_FALSE(fs::exists(path_from_text(copy())));
}

TEST_F(Importer, FailuresKeepFinishedFilesAndTheNextImportGoesOn) {
  test::GameFolderParts parts = test::complete_game();
  parts.scenario = test::game_archive_bytes(3, 9 << 19);
  parts.sound = false;
  parts.icon = false;
  const std::string game = test::write_game_folder(dir_, "spiel", parts);
  const int planned = static_cast<int>(plan_import(game).size());

  struct Case {
    const char* what;
    std::function<void(test::FaultyFiles&, test::ScriptedDialogs&)> fault;
    std::string message;
    bool quit = false;
    // What stays besides the record, its state, and the sources the next import reads.
    std::vector<std::string> left = {"KESTRIN.IMG.part"};
    CopyState state = CopyState::copying;
    int reads_after = -1;  // -1: all but KESTRIN.IMG
  };
  const auto on_scenario = [](const std::string& path) { return path.find("SCENARIO.CPK") != std::string::npos; };
  const auto full_after = [&](std::error_code error) {
    return [&, error](test::FaultyFiles& f, test::ScriptedDialogs&) {
      f.writer = [&, error](const std::string& path) -> std::unique_ptr<FileWriter> {
        auto real = f.FileOps::open_write(path);
        if (!on_scenario(path)) return real;
        auto writer = std::make_unique<FullDiskWriter>(std::move(real), 5 << 20);
        writer->error_ = error;
        return writer;
      };
    };
  };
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
      // Before the fix every write failure asked whether the disk was full, and none said that the
      // copy goes on.
      {"disk full", full_after(disk_full_error()),
       "Could not write SCENARIO.CPK: the disk is full. Make room, then choose the same folder again: the copy goes on "
       "from where it stopped."},
      {"a folder that cannot be written", full_after(std::make_error_code(std::errc::permission_denied)),
       "Could not write SCENARIO.CPK. Check that the program's folder can be written, then choose the same folder "
       "again: the copy goes on from where it stopped."},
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
      // Every file was complete: the next import only moves the rest into place.
      {"a refused rename",
       [&](test::FaultyFiles& f, test::ScriptedDialogs&) {
         f.renamer = [&](const std::string& from, const std::string& to) -> std::optional<std::string> {
           return on_scenario(to) ? std::optional<std::string>("denied") : f.FileOps::rename(from, to);
         };
       },
       "Could not finish SCENARIO.CPK. Check that the disk has room and that no other program is using the folder, "
       "then try again.",
       false, {"KESTRIN.IMG", "SCENARIO.CPK.part", "eboot.bin.part", "graph/GRAPH.CPK.part"}, CopyState::replacing, 0},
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
    const std::string& source = game;
    test::FaultyFiles files;
    test::ScriptedDialogs dialogs;
    c.fault(files, dialogs);
    const std::string target = dir_.file("copy" + std::to_string(n++));
    const ImportResult result = import_game(source, target, dialogs, files);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.quit, c.quit);
    // KESTRIN.IMG is copied before SCENARIO.CPK and stays, noted in the record as complete.
    std::vector<std::string> left = c.left;
    left.emplace_back(import_source_record);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files_below(target), left);
    EXPECT_EQ(state_of(target), std::pair(source, c.state));
    EXPECT_FALSE(check_game_folder_with(target, test::no_table).empty());
    EXPECT_EQ(check_game_folder_with(target, test::no_table).back().message, test::unfinished_copy_message(source));
    EXPECT_EQ(dialogs.windows_closed, dialogs.windows_opened);

    files_.reads_opened = 0;
    EXPECT_EQ(import_game(source, target, dialogs_, files_).message, "");
    EXPECT_EQ(files_.reads_opened, c.reads_after < 0 ? planned - 1 : c.reads_after);
    EXPECT_EQ(files_below(target), copy_of(source));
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
  // The player's link is no file of the copy's: it stays, and nothing behind it is touched.
  if (!ec) {
    EXPECT_TRUE(fs::is_symlink(path_from_text(copy() + "/sound/linked")));
  }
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
  parts.scenario = test::game_archive_bytes(3, 9 << 19);
  const std::string game = test::write_game_folder(dir_, "spiel", parts);
  const int planned = static_cast<int>(plan_import(game).size());
  struct Case {
    const char* what;
    std::optional<std::string> record;  // an earlier version's record written after the cut; nullopt removes it
    int reads;                          // sources read by the next import
    bool own_folder = false;            // in the program's own copy folder
  };
  const Case cases[] = {
      {"this version's record", std::nullopt, planned - 1},  // all but KESTRIN.IMG, which was complete
      // An earlier version kept its complete files in place, with the source's times.
      {"an earlier version's record of the same folder", game + "\n", planned - 1},
      {"an earlier version's record of another folder", dir_.file("other") + "\n", planned},
      {"the last version's record of the same folder", game + "\ncopying\n", planned - 1},
      // Without a record only the program's own copy folder is taken for an earlier version's copy.
      {"no record (an earlier program's copy)", "", planned, true},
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
    ASSERT_EQ(files_below(target), (std::vector<std::string>{"KESTRIN.IMG.part", std::string(import_source_record)}));
    const std::string record = target + "/" + std::string(import_source_record);
    if (c.record) {
      // What an earlier version's copy cut short by a crash leaves: its complete file in place, a
      // ".part" file, and a file that the folder no longer has (its executable was replaced by
      // another kind meanwhile).
      fs::rename(path_from_text(target + "/KESTRIN.IMG.part"), path_from_text(target + "/KESTRIN.IMG"));
      if (c.record->empty()) {
        fs::remove(path_from_text(record));
      } else {
        std::ofstream(path_from_text(record), std::ios::binary) << *c.record;
      }
      fs::create_directories(path_from_text(target + "/extracted"));
      std::ofstream(path_from_text(target + "/extracted/eboot_decrypted.elf"), std::ios::binary) << "an older executable";
    }
    std::ofstream(path_from_text(target + "/SCENARIO.CPK.part"), std::ios::binary) << "half";

    files_.reads_opened = 0;
    EXPECT_EQ(import_game(game, target, dialogs_, files_).message, "");
    EXPECT_EQ(files_.reads_opened, c.reads);
    EXPECT_EQ(files_below(target), copy_of(game));
    EXPECT_TRUE(holds_only_files_of(target, game));
    EXPECT_EQ(state_of(target), std::pair(game, CopyState::finished));
  }
}

TEST_F(Importer, ACopyFolderWithinTheSourceOrHoldingItLosesNothing) {
  // The copy folder as its own source, a folder above it and one above that: each is read like any
  // other folder, and none loses a file. Before the fix a copy folder within the source was never
  // cleared of the earlier copy's files.
  const std::string game = test::write_game_folder(dir_, "spiel");
  ASSERT_EQ(import_game(game, copy(), dialogs_, files_).message, "");
  dir_.write("copy/ゲーム/lang/en/extracted/KESTRIN.IMG", "english image");
  dir_.write("copy/ゲーム/notes.txt", "kept");
  // Every file but the record, which names the latest source.
  const auto files_of_copy = [&] {
    std::map<std::string, Bytes> files = contents_below(copy());
    files.erase(std::string(import_source_record));
    return files;
  };
  const std::map<std::string, Bytes> before = files_of_copy();
  for (const std::string& source : {dir_.file("copy"), dir_.text(), copy()}) {
    SCOPED_TRACE(source);
    // The folders above hold no game: refused with the checker's reason.
    EXPECT_EQ(import_game(source, copy(), dialogs_, files_).message, validate_game_folder(source));
    EXPECT_EQ(files_of_copy(), before);
    EXPECT_EQ(state_of(copy()), std::pair(source == copy() ? copy() : game, CopyState::finished));
  }

  // The program unpacked into the game's own folder: the copy folder lies within the source.
  // Its earlier copy, of a folder whose executable is extracted/eboot_decrypted.elf, which the game
  // would look up before the new eboot.bin.
  test::GameFolderParts elf = test::complete_game();
  elf.executable = std::nullopt;
  const std::string elf_game = test::write_game_folder(dir_, "elf", elf);
  dir_.write("elf/extracted/eboot_decrypted.elf", test::game_executable_bytes());
  const std::string holder = test::write_game_folder(dir_, "holder");
  const std::string inner = dir_.file("holder/portable-data/game");
  ASSERT_EQ(import_game(elf_game, inner, dialogs_, files_).message, "");
  dir_.write("holder/portable-data/game/notes.txt", "kept");
  const std::map<std::string, Bytes> holder_before = contents_below(holder);
  ASSERT_EQ(import_game(holder, inner, dialogs_, files_).message, "");
  EXPECT_EQ(files_below(inner), copy_of(holder, {"notes.txt"}));
  EXPECT_TRUE(holds_only_files_of(inner, holder));
  EXPECT_EQ(test::native(find_executable(inner)), test::native(inner + "/eboot.bin"));
  for (const auto& [name, bytes] : holder_before) {
    if (name.starts_with("portable-data/")) continue;
    EXPECT_EQ(test::read_file(path_from_text(holder + "/" + name)), bytes) << name;
  }
}

TEST_F(Importer, ACopyFolderThatCannotBeClearedIsNotCalledFinished) {
  const TwoGameFolders folders = write_two_game_folders(dir_);
  ASSERT_EQ(import_game(folders.first, copy(), dialogs_, files_).message, "");

  // A file of the first copy that cannot be removed (a program still has it open): the second copy
  // stands complete beside it and is not called finished; the next import finishes the change.
  files_.remover = [](const std::string& path) { return path.find("eboot_decrypted.elf") == std::string::npos; };
  EXPECT_EQ(import_game(folders.second, copy(), dialogs_, files_).message,
            "Could not finish extracted/eboot_decrypted.elf. Check that the disk has room and that no other program is "
            "using the folder, then try again.");
  files_.remover = nullptr;
  EXPECT_EQ(state_of(copy()), std::pair(folders.second, CopyState::replacing));
  EXPECT_EQ(check_game_folder_with(copy(), test::no_table).back().message,
            test::unfinished_copy_message(folders.second));
  EXPECT_EQ(settle_game_copy(copy(), files_), "");
  EXPECT_EQ(files_below(copy()), copy_of(folders.second));
  EXPECT_EQ(state_of(copy()), std::pair(folders.second, CopyState::finished));
  ASSERT_EQ(import_game(folders.first, copy(), dialogs_, files_).message, "");
  EXPECT_EQ(files_below(copy()), copy_of(folders.first));

  // The record cannot be written: nothing is copied beside a record that names the first.
  files_.atomic_writer = [](const std::string&, std::string_view) { return false; };
  files_.reads_opened = 0;
  const std::string not_written =
      "Could not write copied-from.txt. Check that the program's folder can be written, then choose the same folder "
      "again: the copy goes on from where it stopped.";
  EXPECT_EQ(import_game(folders.second, copy(), dialogs_, files_).message, not_written);
  EXPECT_EQ(files_.reads_opened, 0);
  EXPECT_EQ(files_below(copy()), copy_of(folders.first));
  EXPECT_EQ(state_of(copy()), std::pair(folders.first, CopyState::finished));
  // Nor can the copy be marked finished: it stays unfinished and is not reported as copied.
  files_.atomic_writer = [&](const std::string& path, std::string_view bytes) {
    return bytes.find("\nfinished\n") == std::string_view::npos && files_.FileOps::write_atomically(path, bytes);
  };
  EXPECT_EQ(import_game(folders.second, copy(), dialogs_, files_).message, not_written);
  EXPECT_EQ(state_of(copy()), std::pair(folders.second, CopyState::replacing));
  files_.atomic_writer = nullptr;
  files_.reads_opened = 0;
  EXPECT_EQ(import_game(folders.second, copy(), dialogs_, files_).message, "");
  EXPECT_EQ(files_.reads_opened, 0);
  EXPECT_EQ(files_below(copy()), copy_of(folders.second));
}

TEST_F(Importer, ASourceGoneOrEmptiedAtTheOfferBoxLeavesTheEarlierCopyWhole) {
  // Before the fix the plan was made after the offer box and an empty one was accepted: with the
  // folder gone by Yes, the earlier copy was cleared, the record said finished and root named the
  // emptied copy.
  const TwoGameFolders folders = write_two_game_folders(dir_, false);
  const std::string copy = env_.copy_folder();
  ASSERT_EQ(import_game(folders.first, copy, dialogs_, files_).message, "");
  config_set("root", copy);
  const std::map<std::string, Bytes> before = contents_below(copy);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"gone", [](const std::string& folder) { fs::remove_all(path_from_text(folder)); }},
      {"emptied",
       [](const std::string& folder) {
         for (const auto& entry : fs::directory_iterator(path_from_text(folder))) fs::remove_all(entry.path());
       }},
      {"without KESTRIN.IMG", [](const std::string& folder) { fs::remove(path_from_text(folder + "/KESTRIN.IMG")); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dropped = test::write_game_folder(dir_, "dropped" + std::to_string(n++));
    test::ScriptedDialogs dialogs;
    dialogs.answers = {BoxAnswer::yes, BoxAnswer::ok};
    dialogs.on_box = [&](const test::ShownBox& box) {
      if (box.kind == BoxKind::offer) c.change(dropped);
    };
    SetupContext setup{dialogs, files_};
    EXPECT_EQ(offer_game_copy(dropped, setup), "");
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].kind, BoxKind::error);
    EXPECT_EQ(dialogs.boxes[1].text, validate_game_folder(dropped));
    EXPECT_FALSE(dialogs.boxes[1].text.empty());
    EXPECT_EQ(dialogs.windows_opened, 0);
    EXPECT_EQ(contents_below(copy), before);
    EXPECT_EQ(state_of(copy), std::pair(folders.first, CopyState::finished));
    EXPECT_EQ(config_get("root"), copy);
  }
}

TEST_F(Importer, ThePlayersFilesStayThroughEveryChangeOfTheCopy) {
  // Before the fix every name under the copy's sound and extracted/sound_wav folders was taken for
  // the program's: a second copy and Delete copy removed the player's files there, and Delete copy
  // every other file of theirs too.
  const TwoGameFolders folders = write_two_game_folders(dir_);
  test::GameFolderParts kept_game = test::complete_game();
  kept_game.sound = false;
  struct Case {
    const char* what;
    std::function<std::string(const std::string& copy)> change;  // the message it gives
    bool deleted = false;
  };
  const Case cases[] = {
      {"a second copy", [&](const std::string& copy) { return import_game(folders.second, copy, dialogs_, files_).message; }},
      {"a cancelled copy",
       [&](const std::string& copy) {
         test::ScriptedDialogs cancelling;
         cancelling.request = [](int) { return ProgressRequest::cancel; };
         return import_game(folders.second, copy, cancelling, files_).message;
       }},
      {"Delete copy", [&](const std::string& copy) { return delete_game_copy(copy, files_); }, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "copy" + std::to_string(n++);
    const std::string copy = dir_.file(name);
    ASSERT_EQ(import_game(folders.first, copy, dialogs_, files_).message, "");
    write_players_files(dir_, name);
    const std::string player_game = test::write_game_folder(dir_, name + "/sound/player's game", kept_game);
    const std::map<std::string, Bytes> player_game_before = contents_below(player_game);
    dir_.write(name + "/lang/en/extracted/KESTRIN.IMG", "english image");

    const std::string message = c.change(copy);
    expect_players_files(copy);
    EXPECT_EQ(contents_below(player_game), player_game_before);
    if (c.deleted) {
      EXPECT_EQ(message, "The copy of the game was deleted. The files in " + copy +
                             " that this program did not put there were kept.");
      std::vector<std::string> left = players_names();
      for (const auto& [file, bytes] : player_game_before) left.push_back("sound/player's game/" + file);
      std::sort(left.begin(), left.end());
      EXPECT_EQ(files_below(copy), left);  // the record, the copy's files and the patch's are gone
    } else {
      // The second folder's copy when it went through, else the first's whole.
      const std::string& whole = message.empty() ? folders.second : folders.first;
      for (const ImportItem& item : plan_import(whole)) {
        EXPECT_EQ(test::read_file(path_from_text(copy + "/" + item.destination)),
                  test::read_file(path_from_text(item.source)))
            << item.destination;
      }
    }
  }
}

TEST_F(Importer, AFileOfThePlayersWhereTheCopyWritesStopsIt) {
  // A file of the player's under a name the copy writes, or an executable of theirs beside the
  // copy's, which the game could run instead: the copy leaves it and changes nothing.
  const TwoGameFolders folders = write_two_game_folders(dir_, false);
  const std::string elf = "extracted/eboot_decrypted.elf";
  int n = 0;
  for (const std::string& source : {folders.first, folders.second}) {
    SCOPED_TRACE(source);
    const std::string name = "copy" + std::to_string(n++);
    ASSERT_EQ(import_game(folders.second, dir_.file(name), dialogs_, files_).message, "");
    dir_.write(name + "/" + elf, "the player's own build");
    const std::map<std::string, Bytes> before = contents_below(dir_.file(name));
    EXPECT_EQ(import_game(source, dir_.file(name), dialogs_, files_).message,
              elf + " in " + dir_.file(name) +
                  " was not put there by this program, so it is left as it is. Move it elsewhere, then try again.");
    EXPECT_EQ(contents_below(dir_.file(name)), before);
  }
}

TEST_F(Importer, DeleteCopyRemovesOnlyWhatTheProgramPutThere) {
  const TwoGameFolders folders = write_two_game_folders(dir_);
  struct Case {
    const char* what;
    std::function<void(const std::string& name)> make;  // the copy folder "copy<n>" as it stands
    std::vector<std::string> left = {};                  // what stays in it; nothing: it goes too
  };
  const Case cases[] = {
      // The addition's lock stays, as every lock file of the program does, and is no file of the
      // player's: no box follows.
      {"a finished copy with the English patch",
       [&](const std::string& name) {
         ASSERT_EQ(import_game(folders.first, dir_.file(name), dialogs_, files_).message, "");
         dir_.write(name + "/lang/en/extracted/KESTRIN.IMG", "english image");
         dir_.write(name + "/lang/en/extracted/graph/GRAPH.CPK", "english graph");
         dir_.write(name + "/" + std::string(patch_lock_file_name), "");
       },
       {std::string(patch_lock_file_name)}},
      {"a copy cut short",
       [&](const std::string& name) {
         test::ScriptedDialogs cancelling;
         cancelling.request = [](int shown) { return shown == 2 ? ProgressRequest::cancel : ProgressRequest::none; };
         ASSERT_EQ(import_game(folders.first, dir_.file(name), cancelling, files_).message, "Cancelled.");
       }},
      {"a second copy cut short beside the first",
       [&](const std::string& name) {
         ASSERT_EQ(import_game(folders.first, dir_.file(name), dialogs_, files_).message, "");
         test::ScriptedDialogs cancelling;
         cancelling.request = [](int shown) { return shown == 2 ? ProgressRequest::cancel : ProgressRequest::none; };
         ASSERT_EQ(import_game(folders.second, dir_.file(name), cancelling, files_).message, "Cancelled.");
       }},
      // An earlier version listed nothing: the copy's fixed names and its source's sound files go.
      {"an earlier version's copy",
       [&](const std::string& name) {
         for (const ImportItem& item : plan_import(folders.first)) {
           dir_.write(name + "/" + item.destination, test::read_file(path_from_text(item.source)));
         }
         dir_.write(name + "/" + std::string(import_source_record), folders.first + "\n");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "copy" + std::to_string(n++);
    c.make(name);
    EXPECT_EQ(delete_game_copy(dir_.file(name), files_), "");
    if (c.left.empty()) {
      EXPECT_FALSE(fs::exists(path_from_text(dir_.file(name))));
    } else {
      EXPECT_EQ(files_below(dir_.file(name)), c.left);
    }
  }
  // Folders the player keeps there, and a link to one of theirs, stay with what is in them.
  ASSERT_EQ(import_game(folders.first, copy(), dialogs_, files_).message, "");
  dir_.write("copy/ゲーム/sound/mine/voice.at9", "mine");
  const std::string outside = dir_.write("elsewhere/keep.txt", "kept");
  std::error_code ec;
  fs::create_directory_symlink(path_from_text(dir_.file("elsewhere")), path_from_text(copy() + "/extracted/linked"), ec);
  EXPECT_NE(delete_game_copy(copy(), files_), "");
  EXPECT_EQ(files_below(copy()), std::vector<std::string>{"sound/mine/voice.at9"});
  EXPECT_EQ(test::read_text(path_from_text(outside)), "kept");
  if (!ec) {
    EXPECT_TRUE(fs::is_symlink(path_from_text(copy() + "/extracted/linked")));
  }
}

// The file operations of a copy folder whose file system keeps times in two-second steps, as FAT
// does (a USB stick in portable mode): every time set or read there is rounded down to them.
class TwoSecondTimes : public test::FaultyFiles {
 public:
  explicit TwoSecondTimes(std::string folder) : folder_(std::move(folder)) {}
  std::optional<fs::file_time_type> modified(const std::string& path) override {
    std::optional<fs::file_time_type> when = FaultyFiles::modified(path);
    if (when && path.starts_with(folder_)) when = rounded(*when);
    return when;
  }
  bool set_modified(const std::string& path, fs::file_time_type when) override {
    return FaultyFiles::set_modified(path, path.starts_with(folder_) ? rounded(when) : when);
  }

 private:
  static fs::file_time_type rounded(fs::file_time_type when) {
    const auto step = std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::seconds(2));
    auto since = when.time_since_epoch();
    since -= since % step;
    if (since > when.time_since_epoch()) since -= step;
    return fs::file_time_type(since);
  }
  std::string folder_;
};

TEST_F(Importer, ACopyOntoTwoSecondTimesFinishesAndGoesOn) {
  // Before the fix a finished file was recognised by the copy's own time: on FAT every try copied
  // half the files again and ended "Could not finish KESTRIN.IMG".
  test::GameFolderParts parts = test::complete_game();
  parts.scenario = test::game_archive_bytes(3, 9 << 19);
  const std::string game = test::write_game_folder(dir_, "spiel", parts);
  // Source times off the two-second steps, as an NTFS or ext4 folder has them.
  for (const ImportItem& item : plan_import(game)) {
    const fs::path path = path_from_text(item.source);
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::milliseconds(1333));
  }
  const int planned = static_cast<int>(plan_import(game).size());
  TwoSecondTimes files(copy());
  test::ScriptedDialogs cancelling;
  cancelling.request = [](int shown) { return shown == 1 ? ProgressRequest::cancel : ProgressRequest::none; };
  ASSERT_EQ(import_game(game, copy(), cancelling, files).message, "Cancelled.");
  files.reads_opened = 0;
  EXPECT_EQ(import_game(game, copy(), dialogs_, files).message, "");
  EXPECT_EQ(files.reads_opened, planned - 1);  // KESTRIN.IMG was complete
  EXPECT_EQ(files_below(copy()), copy_of(game));
  files.reads_opened = 0;
  EXPECT_EQ(import_game(game, copy(), dialogs_, files).message, "");
  EXPECT_EQ(files.reads_opened, 0);
}

TEST_F(Importer, AnUnfinishedCopyIsNamedAndNeverStarted) {
  // Before the fix a first copy cut short was not mentioned ("No folder chosen yet"), and a start
  // that skipped the launcher, or was given the copy, ran it.
  const std::string game = test::write_game_folder(dir_, "spiel");
  const std::string other = test::write_game_folder(dir_, "other");
  const std::string copy = env_.copy_folder();
  test::ScriptedDialogs cancelling;
  cancelling.request = [](int shown) { return shown == 2 ? ProgressRequest::cancel : ProgressRequest::none; };
  ASSERT_EQ(import_game(game, copy, cancelling, files_).message, "Cancelled.");
  const std::string unfinished = test::unfinished_copy_message(game);

  // The Game files tab, with no folder chosen yet and with another folder.
  const std::vector<CheckRow> none = check_with_own_copy("", copy);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0].status, check_warning);
  EXPECT_EQ(none[0].message, unfinished);
  EXPECT_EQ(none[1].status, check_error);
  const std::vector<CheckRow> elsewhere = check_with_own_copy(other, copy);
  EXPECT_EQ(elsewhere.front().message, unfinished);
  const std::vector<CheckRow> itself = check_with_own_copy(copy, copy);
  ASSERT_EQ(itself.size(), 1u);
  EXPECT_EQ(itself[0].message, unfinished);

  // A start given the copy, finding it stored, or set to skip the launcher does not run it; the
  // launcher opens on its row instead, also when the stored folder is another one.
  EXPECT_EQ(game_folder_refusal(copy), unfinished);
  EXPECT_FALSE(start_may_skip_launcher(copy));
  EXPECT_FALSE(start_may_skip_launcher(other));
  test::ScriptedDialogs dialogs;
  dialogs.answers = {BoxAnswer::no};
  SetupContext setup{dialogs, files_};
  EXPECT_EQ(resolve_start_root(copy, "", false, setup), "");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, unfinished + "\n\nChoose another folder?");
  config_set("root", copy);
  dialogs.answers = {BoxAnswer::ok};
  dialogs.picks = {""};
  EXPECT_EQ(resolve_start_root("", "", false, setup), "");

  // Finished, it starts.
  ASSERT_EQ(import_game(game, copy, dialogs_, files_).message, "");
  EXPECT_EQ(game_folder_refusal(copy), "");
  EXPECT_TRUE(start_may_skip_launcher(copy));
  EXPECT_TRUE(start_may_skip_launcher(other));
  EXPECT_EQ(check_with_own_copy("", copy).size(), 1u);
  EXPECT_EQ(resolve_start_root("", "", false, setup), copy);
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

// The real operations, each change told first by its kind: a write of the record, a file opened for
// writing, a write, a close, a rename, a removal.
class SteppedFiles : public test::FaultyFiles {
 public:
  explicit SteppedFiles(std::function<void(std::string_view)> step) : step_(std::move(step)) {}
  std::unique_ptr<FileWriter> open_write(const std::string& path) override {
    step_("open");
    std::unique_ptr<FileWriter> real = FaultyFiles::open_write(path);
    return real ? std::make_unique<SteppingWriter>(std::move(real), step_) : nullptr;
  }
  std::optional<std::string> rename(const std::string& from, const std::string& to) override {
    step_("rename");
    return FaultyFiles::rename(from, to);
  }
  void remove(const std::string& path) override {
    step_("remove");
    FaultyFiles::remove(path);
  }
  bool write_atomically(const std::string& path, std::string_view bytes) override {
    step_("record");
    return FaultyFiles::write_atomically(path, bytes);
  }

 private:
  std::function<void(std::string_view)> step_;
};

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
  SteppedFiles files([&](std::string_view kind) { crash.change(kind); });
  test::ScriptedDialogs dialogs;
  EXPECT_EQ(import_game(fields[1], fields[2], dialogs, files).message, "");
}

TEST_F(Importer, ACopyKilledAtEveryStepLeavesOneFoldersFiles) {
  // The copy folder holds the first folder's copy and the player's files; the second folder's
  // import is killed before a step of each kind, and before each step from the record of the
  // replacement on. What is left is part of one folder's copy, never a mix, or (under the record
  // of the replacement) what the next start finishes into the second's whole copy; the next check
  // calls it ready only when it is one folder's whole copy, and otherwise names the second folder as
  // the one to choose again; that import leaves exactly its copy. The language folder and the
  // player's files are kept throughout.
  const TwoGameFolders folders = write_two_game_folders(dir_, false);
  std::vector<std::string> extra = players_names();
  extra.push_back("lang/en/extracted/KESTRIN.IMG");
  const auto prepare = [&](const std::string& name) {
    const std::string target = dir_.file(name);
    EXPECT_EQ(import_game(folders.first, target, dialogs_, files_).message, "");
    dir_.write(name + "/lang/en/extracted/KESTRIN.IMG", "english image");
    write_players_files(dir_, name);
    return target;
  };

  // The steps of the whole import, in order, from a run that is not killed.
  std::vector<std::string> kinds;
  SteppedFiles logged([&](std::string_view kind) { kinds.emplace_back(kind); });
  ASSERT_EQ(import_game(folders.second, prepare("dry"), dialogs_, logged).message, "");
  // Before the first step of each kind, and in the replacement (from its record on) before its
  // first and last removal, its first and last rename and each write of the record.
  std::vector<int> kill_points;
  int records = 0;
  const auto at_step = [&](std::size_t i) { return static_cast<int>(i) + 1; };
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::string& kind = kinds[i];
    const auto before = kinds.begin() + static_cast<long>(i);
    const bool first_of_kind = std::find(kinds.begin(), before, kind) == before;
    if (kind == "record") ++records;
    const bool replacing = records >= 2;
    const bool edge = replacing && (kinds[i - 1] != kind || i + 1 == kinds.size() || kinds[i + 1] != kind);
    if (first_of_kind || kind == "record" || edge) kill_points.push_back(at_step(i));
  }
  kill_points.push_back(at_step(kinds.size()));  // never killed: the child goes through
  for (const int step : kill_points) {
    SCOPED_TRACE("killed before step " + std::to_string(step) + " of " + std::to_string(kinds.size()));
    const std::string target = prepare("copy" + std::to_string(step));
    const int exit_code = test::run_child(import_crash_variable, {std::to_string(step), folders.second, target},
                                          "ImportCrash.ChildImportsUntilItsStep");
    ASSERT_EQ(exit_code, step > static_cast<int>(kinds.size()) ? 0 : test::killed_exit_code);
    expect_players_files(target);
    const std::vector<std::string> whole_first = copy_of(folders.first, extra);
    const std::vector<std::string> whole_second = copy_of(folders.second, extra);
    const std::vector<CheckRow> look = check_game_folder_with(target, test::no_table);
    if (rows_ready(look)) {
      EXPECT_TRUE((files_below(target) == whole_first && holds_only_files_of(target, folders.first)) ||
                  (exit_code == 0 && files_below(target) == whole_second))
          << testing::PrintToString(files_below(target));
    } else {
      ASSERT_FALSE(look.empty());
      EXPECT_EQ(look.back().message, test::unfinished_copy_message(folders.second));
    }
    if (state_of(target) == std::pair(folders.second, CopyState::replacing)) {
      // The start finishes the change.
      EXPECT_EQ(settle_game_copy(target, files_), "");
      EXPECT_EQ(files_below(target), whole_second);
      EXPECT_TRUE(rows_ready(check_game_folder_with(target, test::no_table)));
    }
    EXPECT_TRUE(holds_only_files_of(target, folders.first) || holds_only_files_of(target, folders.second))
        << testing::PrintToString(files_below(target));

    ASSERT_EQ(import_game(folders.second, target, dialogs_, files_).message, "");
    EXPECT_EQ(files_below(target), whole_second);
    EXPECT_TRUE(holds_only_files_of(target, folders.second));
    EXPECT_EQ(test::read_file(path_from_text(target + "/lang/en/extracted/KESTRIN.IMG")), "english image");
    expect_players_files(target);
  }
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
    // The program's own copy as the source is read like any other folder: the player's game folder
    // in its sound folder would be planned over files the program did not write, so nothing is.
    const std::map<std::string, Bytes> copy_before = contents_below(copy());
    files_.reads_opened = 0;
    const std::string refused = import_game(*spelling.copy, copy(), dialogs_, files_).message;
    EXPECT_NE(refused.find("was not put there by this program, so it is left as it is."), std::string::npos) << refused;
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
