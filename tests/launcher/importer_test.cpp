// The importer's plan and its copy loop: progress, a second run, cancel, a full disk, failing files
// and renames, a source that changes while it is copied.

#include "launcher/importer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "data/text_path.hpp"
#include "support/launcher_setup_fixture.hpp"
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
  EXPECT_EQ(import_game(game, copy(), dialogs_, files_).message,
            "There is not enough free space for the game's files (about 1 GB needed) in " + copy() + ".");
  EXPECT_EQ(dialogs_.windows_opened, 0);
  EXPECT_TRUE(fs::is_directory(path_from_text(copy())));
  EXPECT_TRUE(files_below(copy()).empty());

  files_.space = [&](const std::string&) { return total + import_space_margin; };
  EXPECT_EQ(import_game(game, copy(), dialogs_, files_).message, "");
  files_.space = [](const std::string&) { return std::nullopt; };  // an unknown answer does not stop it
  EXPECT_EQ(import_game(game, copy(), dialogs_, files_).message, "");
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
    // KESTRIN.IMG is copied before SCENARIO.CPK and stays; nothing else is there.
    EXPECT_EQ(files_below(target), std::vector<std::string>{"KESTRIN.IMG"});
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

TEST(ImportProgress, Figures) {
  EXPECT_EQ(import_percent(0, 0), 100);
  EXPECT_EQ(import_percent(1, 3), 33);
  EXPECT_EQ(import_percent(4'000'000'000ull, 8'000'000'000ull), 50);
  EXPECT_EQ(import_progress_text(1'234'000'000, 2'500'000'000, "graph/GRAPH.CPK"), "graph/GRAPH.CPK\n1.23 of 2.50 GB");
  EXPECT_EQ(import_progress_title(42), "Kestrin: importing the game, 42 %");
}

}  // namespace
}  // namespace ksn
