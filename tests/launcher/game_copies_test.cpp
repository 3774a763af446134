// Finding the game folder below a chosen folder, and other copies in the usual places.

#include "launcher/game_copies.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "launcher/copy_record.hpp"
#include "support/folder_spelling.hpp"
#include "support/game_folder_writer.hpp"
#include "support/launcher_setup_fixture.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

// Just the two files the search tests for.
void write_archives(const test::TempDir& dir, const std::string& folder) {
  dir.write(folder + "/KESTRIN.IMG", "i");
  dir.write(folder + "/SCENARIO.CPK", "s");
}

class Locate : public testing::Test {
 protected:
  test::ScopedEnv lang_{"KSN_LANG", std::nullopt};
  test::TempDir dir_{"suche-検索"};
};

TEST_F(Locate, ShallowestFirstListedAndBounded) {
  struct Case {
    const char* what;
    std::vector<std::string> games;  // folders below the chosen one that hold the archives
    std::string expected;            // relative; empty for the chosen folder itself
  };
  const Case cases[] = {
      {"itself", {""}, ""},
      {"two levels below", {"dump/Kestrin"}, "dump/Kestrin"},
      {"four levels below", {"a/b/c/d"}, "a/b/c/d"},
      {"five levels below", {"a/b/c/d/e"}, ""},
      {"a shallower one wins over a deeper one", {"a/b/c", "z"}, "z"},
      {"an emulator folder with app/QXVA70342", {"ux0/app/QXVA70342"}, "ux0"},
      {"inside extracted", {"x/extracted/g"}, ""},
      {"inside sound", {"sound/g"}, ""},
      {"inside graph", {"graph/g"}, ""},
      {"inside sce_sys", {"sce_sys/g"}, ""},
      {"inside lang", {"x/lang/g"}, ""},
      {"ゲーム", {"ゲーム/本体"}, "ゲーム/本体"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string chosen = "case" + std::to_string(n++);
    fs::create_directories(path_from_text(dir_.file(chosen)));
    for (const std::string& game : c.games) write_archives(dir_, game.empty() ? chosen : chosen + "/" + game);
    const std::string root = dir_.file(chosen);
    EXPECT_EQ(test::native(locate_game_folder(root, 4)), test::native(c.expected.empty() ? root : root + "/" + c.expected));
  }
}

TEST_F(Locate, FirstOfTwoAtOneLevelInListingOrder) {
  write_archives(dir_, "p/one");
  write_archives(dir_, "p/two");
  std::string first;
  for (const auto& entry : fs::directory_iterator(path_from_text(dir_.file("p")))) {
    first = text_from_path(entry.path());
    break;
  }
  EXPECT_EQ(locate_game_folder(dir_.file("p"), 4), first);
}

TEST_F(Locate, GivesUpAfterTwoThousandFolders) {
  for (int i = 0; i < max_searched_folders; ++i) fs::create_directories(path_from_text(dir_.file("wide/a/" + std::to_string(i))));
  write_archives(dir_, "wide/b/game");  // "a" is listed and searched first or second: its 2000 leaves come first
  const std::string root = dir_.file("wide");
  const std::string found = locate_game_folder(root, 4);
  // "b" sits on level one, so it is seen before the 2000 folders of level two; its child on level
  // two comes after them only when "a" is listed before "b".
  std::vector<std::string> order;
  for (const auto& entry : fs::directory_iterator(path_from_text(root))) order.push_back(text_from_path(entry.path().filename()));
  EXPECT_EQ(test::native(found), test::native(order.front() == "a" ? root : root + "/b/game"));
}

TEST_F(Locate, EmptyOrMissingFolderComesBackUnchanged) {
  EXPECT_EQ(locate_game_folder("", 4), "");
  EXPECT_EQ(locate_game_folder(dir_.file("none"), 4), dir_.file("none"));
}

class Copies : public testing::Test {
 protected:
  test::SetupEnvironment env_;
  test::TempDir dir_{"kopien-ü"};
};

TEST_F(Copies, OneEntryPerFolderWithoutTheConfiguredRoot) {
  const std::string a = test::write_game_folder(dir_, "a/Kestrin");
  const std::string b = test::write_game_folder(dir_, "b/deep/Kestrin");
  test::GameFolderParts broken = test::complete_game();
  broken.executable.reset();
  test::write_game_folder(dir_, "c/Kestrin", broken);

  EXPECT_EQ(find_game_folders({dir_.file("a"), "", dir_.file("none"), dir_.file("b"), dir_.file("c"), dir_.file("a")}, ""),
            (std::vector<std::string>{a, b}));
  // The configured folder, written the same way, is not offered again.
  EXPECT_EQ(find_game_folders({dir_.file("a"), dir_.file("b")}, a), (std::vector<std::string>{b}));
}

TEST_F(Copies, OneFolderReachedTwoWaysIsListedOnce) {
  // Through a link natively; under Wine by the other drive letter, which the standard library's
  // test for the same file took for another folder.
  const std::string a = test::write_game_folder(dir_, "a/Kestrin");
  const std::optional<std::string> other = test::other_spelling(dir_, "a");
  if (!other) GTEST_SKIP() << "no second way to this folder here";
  EXPECT_EQ(find_game_folders({dir_.file("a"), *other}, ""), (std::vector<std::string>{a}));
}

TEST_F(Copies, TheUsualPlaces) {
  EXPECT_TRUE(find_game_copies().empty());

  const test::TempDir profile("profil");
  test::ScopedEnv user("USERPROFILE", profile.text());
  const std::string downloads = test::write_game_folder(profile, "Downloads/PCSG/Kestrin");
  test::write_game_folder(env_.local(), "tidewell/game");

  // The places are joined as text, so the found folders keep "/" after the environment's value.
  const auto found = [] {
    std::vector<std::string> out;
    for (const std::string& folder : find_game_copies()) out.push_back(test::native(folder));
    return out;
  };
  EXPECT_EQ(found(), (std::vector<std::string>{test::native(env_.copy_folder()), downloads}));
  config_set("root", env_.copy_folder());
  EXPECT_EQ(found(), (std::vector<std::string>{downloads}));
}

TEST_F(Copies, NoUnfinishedCopyNorTheConfiguredFolderSpeltAnotherWay) {
  // Before the fix, the program's own half copy was offered after a crash, and copying it into
  // itself called it ready.
  const std::string copy = test::write_game_folder(env_.local(), "tidewell/game");
  const test::TempDir profile("profil");
  test::ScopedEnv user("USERPROFILE", profile.text());
  test::write_game_folder(profile, "Downloads/Kestrin");
  const std::string record = "/" + std::string(import_source_record);
  profile.write("Downloads/Kestrin" + record, "D:/Kestrin\ncopying\n");  // in whatever folder it stands
  env_.local().write("tidewell/game" + record, "D:/Kestrin\nfinished\n");
  const auto found = [] {
    std::vector<std::string> out;
    for (const std::string& folder : find_game_copies()) out.push_back(test::native(folder));
    return out;
  };
  EXPECT_EQ(found(), std::vector<std::string>{test::native(copy)});  // a finished copy is worth offering

  const std::optional<std::string> other = test::other_spelling(env_.local(), "tidewell/game");
  if (other) {
    config_set("root", *other);
    EXPECT_TRUE(found().empty());
    config_set("root", "");
  }
  env_.local().write("tidewell/game" + record, "D:/Kestrin\ncopying\n");
  EXPECT_TRUE(found().empty());
}

}  // namespace
}  // namespace ksn
