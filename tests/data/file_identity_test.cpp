// Two folders compared by what they are, not by how they are written: every spelling of one folder
// is the same folder, a folder below another lies inside it whichever way either is written, and a
// folder that cannot be told apart is never taken for another.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>


#include "data/file_identity.hpp"
#include "data/text_path.hpp"
#include "support/folder_spelling.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

TEST(FileIdentity, EverySpellingOfAFolderIsTheSameFolder) {
  const test::TempDir dir("同じ folder");
  const std::string game = dir.file("game");
  const std::optional<std::string> other = test::other_spelling(dir, "game");
  ASSERT_TRUE(other);
  struct Spelling {
    const char* name;
    std::string text;
  };
  std::vector<Spelling> spellings = {
      {"other way", *other},
      {"trailing separator", game + "/"},
      {"dot dot", game + "/../game"},
      {"dot", game + "/./"},
  };
#ifdef _WIN32
  spellings.push_back({"case", test::case_swapped(game)});
  spellings.push_back({"backslashes", [&] {
                         std::string text = game;
                         for (char& c : text)
                           if (c == '/') c = '\\';
                         return text;
                       }()});
#endif
  std::error_code ec;
  const std::optional<FileIdentity> own = file_identity(path_from_text(game), ec);
  ASSERT_TRUE(own) << ec.message();
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.name);
    const std::optional<FileIdentity> identity = file_identity(path_from_text(spelling.text), ec);
    ASSERT_TRUE(identity) << ec.message();
    EXPECT_EQ(identity_text(*identity), identity_text(*own));
    EXPECT_EQ(folder_nesting(path_from_text(spelling.text), path_from_text(game)), Nesting::same);
    // A folder below either spelling lies inside the other spelling.
    fs::create_directories(path_from_text(game + "/deep/er"));
    EXPECT_EQ(folder_nesting(path_from_text(spelling.text + "/deep/er"), path_from_text(game)), Nesting::first_inside);
    EXPECT_EQ(folder_nesting(path_from_text(game), path_from_text(spelling.text + "/deep")), Nesting::second_inside);
  }
}

TEST(FileIdentity, NestingOfFoldersThatExistOrAreStillToBeMade) {
  const test::TempDir dir("nesting");
  fs::create_directories(path_from_text(dir.file("a/b")));
  fs::create_directories(path_from_text(dir.file("c")));
  const auto nesting = [&](const char* first, const char* second) {
    return folder_nesting(path_from_text(dir.file(first)), path_from_text(dir.file(second)));
  };
  EXPECT_EQ(nesting("a", "c"), Nesting::apart);
  EXPECT_EQ(nesting("a/b", "a"), Nesting::first_inside);
  EXPECT_EQ(nesting("a", "a/b"), Nesting::second_inside);
  // A folder not made yet lies where it will be made, and nothing lies inside it.
  EXPECT_EQ(nesting("a/new/newer", "a"), Nesting::first_inside);
  EXPECT_EQ(nesting("c", "a/new"), Nesting::apart);
  EXPECT_EQ(nesting("a", "a/new"), Nesting::second_inside);
  // A name whose start matches is not a parent.
  fs::create_directories(path_from_text(dir.file("ab")));
  EXPECT_EQ(nesting("ab", "a"), Nesting::apart);
}

#ifndef _WIN32
// A link inside a folder that leads out of it: the written path lies inside the folder, the real one
// elsewhere; either way counts, so nothing is taken for apart that one way finds inside.
TEST(FileIdentity, ALinkOnTheWayCountsBothWays) {
  const test::TempDir dir("link on the way");
  fs::create_directories(path_from_text(dir.file("copy")));
  fs::create_directories(path_from_text(dir.file("elsewhere/game")));
  fs::create_directory_symlink(path_from_text(dir.file("elsewhere")), path_from_text(dir.file("copy/link")));
  EXPECT_TRUE(is_link_entry(path_from_text(dir.file("copy/link"))));
  EXPECT_FALSE(is_link_entry(path_from_text(dir.file("copy"))));
  EXPECT_EQ(folder_nesting(path_from_text(dir.file("copy/link/game")), path_from_text(dir.file("copy"))),
            Nesting::first_inside);
  EXPECT_EQ(folder_nesting(path_from_text(dir.file("copy/link/game")), path_from_text(dir.file("elsewhere"))),
            Nesting::first_inside);
  // The copy folder as a link to the player's folder is that folder.
  fs::create_directory_symlink(path_from_text(dir.file("elsewhere/game")), path_from_text(dir.file("linked copy")));
  EXPECT_EQ(folder_nesting(path_from_text(dir.file("linked copy")), path_from_text(dir.file("elsewhere/game"))),
            Nesting::same);
}

#endif

}  // namespace
}  // namespace ksn
