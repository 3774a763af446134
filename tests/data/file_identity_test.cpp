// Two folders compared by what they are, not by how they are written: every spelling of one folder
// is the same folder, a folder below another lies inside it whichever way either is written, and a
// folder that cannot be told apart is never taken for another.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_identity.hpp"
#include "data/file_identity_detail.hpp"
#include "data/path_root.hpp"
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

// Where a walk up a Windows path stops, read from the text: a device, a literal or a share root is
// kept whole, so that no folder above it (the volume device, the server, the prefix) is asked about.
TEST(FileIdentity, TheRootOfEveryWindowsSpelling) {
  const struct {
    std::string_view text;
    std::string_view root;
  } cases[] = {
      {R"(C:\games\x)", R"(C:\)"},
      {R"(d:/games)", R"(d:/)"},
      {R"(\\nas\games\x)", R"(\\nas\games\)"},
      {R"(\\nas\games)", R"(\\nas\games)"},
      {R"(//nas/games/x)", R"(//nas/games/)"},
      {R"(\\?\C:\games\x)", R"(\\?\C:\)"},
      {R"(\\.\C:\games\x)", R"(\\.\C:\)"},
      {R"(\\?\UNC\nas\games\x)", R"(\\?\UNC\nas\games\)"},
      {R"(\\.\unc\nas\games\x)", R"(\\.\unc\nas\games\)"},
      {R"(\\?\Volume{0b1c}\games)", R"(\\?\Volume{0b1c}\)"},
      // Below \\?\ only a backslash separates: "/" is part of a name.
      {R"(\\?\C:/games\x)", R"(\\?\C:/games\)"},
      {R"(\\?\UNCX\games)", R"(\\?\UNCX\)"},
      // No root: relative, drive-relative, a server without a share.
      {R"(games\x)", ""},
      {R"(C:games)", ""},
      {R"(\\nas)", ""},
      {R"(\\nas\)", ""},
      {R"(\\?\UNC\nas)", ""},
      {R"(\\?\)", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text.substr(0, path_detail::windows_root_length(c.text)), c.root) << c.text;
    const std::wstring wide(c.text.begin(), c.text.end());
    EXPECT_EQ(path_detail::windows_root_length(std::wstring_view(wide)), c.root.size()) << c.text;
  }
}

// Before the fix, two folders with one identity were one folder. Under Wine a folder off a drive's
// root has the volume serial 0 and its inode for an index, so folders of two file systems can
// share one; the same facts here, with the real paths of the two folders.
TEST(FileIdentity, OneIdentityAtTwoRealPathsIsTwoFolders) {
  const test::TempDir dir("one identity");
  fs::create_directories(path_from_text(dir.file("disk one/game/sound")));
  fs::create_directories(path_from_text(dir.file("disk two/copy")));
  const fs::path game = path_from_text(dir.file("disk one/game"));
  const fs::path sound = path_from_text(dir.file("disk one/game/sound"));
  const fs::path copy = path_from_text(dir.file("disk two/copy"));
  const identity_detail::EntryFacts& system = identity_detail::system_entry_facts();
  std::error_code ec;
  const std::optional<FileIdentity> shared = file_identity(game, ec);
  const std::optional<FileIdentity> copy_identity = file_identity(copy, ec);
  ASSERT_TRUE(shared && copy_identity);
  const identity_detail::EntryFacts wine_like{
      [&](const fs::path& path, std::error_code& error) -> std::optional<FileIdentity> {
        const std::optional<FileIdentity> identity = system.identity(path, error);
        return identity == copy_identity ? shared : identity;
      },
      system.resolved};
  EXPECT_EQ(identity_detail::folder_nesting(game, copy, wine_like), Nesting::apart);
  EXPECT_EQ(identity_detail::folder_nesting(copy, game, wine_like), Nesting::apart);
  EXPECT_EQ(identity_detail::folder_nesting(sound, copy, wine_like), Nesting::apart);
  EXPECT_EQ(identity_detail::folder_nesting(game, game, wine_like), Nesting::same);
  EXPECT_EQ(identity_detail::folder_nesting(sound, game, wine_like), Nesting::first_inside);
  // A real path that cannot be read tells nothing: the caller removes nothing.
  const identity_detail::EntryFacts unresolved{system.identity,
                                               [](const fs::path&) { return std::optional<fs::path>(); }};
  EXPECT_EQ(identity_detail::folder_nesting(game, copy, unresolved), std::nullopt);
}

#ifdef _WIN32
// Before the fix, the standard library made a device path (\\.\C:\x) into Z:\C:\x, a literal one
// (\\?\C:\x) into Z:\?\C:\x and a share (\\nas\games\x) into a folder of the current drive: the
// identity was that of a folder that does not exist, and a copy folder named so was taken for
// another folder.
TEST(FileIdentity, EveryRootIsKeptAsWritten) {
  const test::TempDir dir("根 roots");
  const std::string game = dir.file("game");
  fs::create_directories(path_from_text(game + "/deep"));
  std::error_code ec;
  const std::wstring full = absolute_path(path_from_text(game), ec).native();
  ASSERT_FALSE(ec);
  std::vector<std::wstring> spellings;
  for (const std::string& prefixed : test::prefixed_spellings(game)) spellings.push_back(path_from_text(prefixed).native());
  ASSERT_EQ(spellings.size(), 2u);
  if (const std::optional<std::string> other = test::other_spelling(dir, "game")) {
    spellings.push_back(path_from_text(*other).native());
  }
  const std::optional<FileIdentity> own = file_identity(path_from_text(game), ec);
  ASSERT_TRUE(own);
  for (const std::wstring& spelling : spellings) {
    SCOPED_TRACE(text_from_path(spelling));
    EXPECT_EQ(absolute_path(spelling, ec).native(), spelling);
    EXPECT_EQ(file_identity(spelling, ec), own);
    EXPECT_EQ(folder_nesting(spelling, path_from_text(game)), Nesting::same);
    EXPECT_EQ(folder_nesting(spelling + LR"(\deep)", path_from_text(game)), Nesting::first_inside);
    EXPECT_EQ(folder_nesting(path_from_text(game), spelling + LR"(\not yet)"), Nesting::second_inside);
  }
  // A share keeps its server and share, whether or not it answers.
  for (const std::wstring share : {LR"(\\nas\games\x)", LR"(\\?\UNC\nas\games\x)"}) {
    EXPECT_EQ(absolute_path(share, ec).native(), share);
  }
  EXPECT_EQ(absolute_path(LR"(\\nas\games\x\..\y)", ec).native(), LR"(\\nas\games\y)");
}
#endif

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
