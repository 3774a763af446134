// Finding game files under the game folder, and the program's data folders from the environment.

#include "data/folders.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/text_path.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

// Each row is one lookup scenario: the entries to create in a fresh folder, the language setting,
// the name to ask for and the path that must come back. The parameterized test below builds the
// folder, sets KSN_LANG and compares the result, so a new rule of precedence needs only a new row.
struct LookupCase {
  const char* what;
  std::vector<std::string> files;    // relative to the root; a trailing "/" makes a folder
  // Unset and empty are separate inputs with a row each, which a plain string could not tell
  // apart.
  std::optional<const char*> lang;  // KSN_LANG, nullopt for unset
  const char* name;
  const char* expected;  // relative to the root
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LookupCase; a failing case then prints its description instead of raw bytes.
void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.what; }

class ResolveGameFile : public testing::TestWithParam<LookupCase> {};

// Taken together, the rows fix the search order: lang/<language>/extracted, lang/<language>,
// extracted, the root itself, patch, then app.
TEST_P(ResolveGameFile, FirstExistingCandidateWins) {
  const LookupCase& c = GetParam();
  const test::TempDir root("ゲーム Ü");
  for (const std::string& file : c.files) {
    if (file.ends_with('/')) {
      fs::create_directories(root.path() / path_from_text(file));
    } else {
      root.write(file, "x");
    }
  }
  const test::ScopedEnv lang("KSN_LANG", c.lang ? std::optional<std::string_view>(*c.lang) : std::nullopt);
  // The comparison is on text, so the separators must match too. A path comes back even when no
  // candidate exists: the first row expects extracted/graph/GRAPH.CPK, which was never created.
  EXPECT_EQ(resolve_game_file(root.text(), c.name), root.text() + "/" + c.expected) << c.what;
}

// The row for an empty language also writes lang//KESTRIN.IMG, which is lang/KESTRIN.IMG on disk.
// Were "" taken as a folder name, that file would win over the plain one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveGameFile,
    testing::Values(
        LookupCase{"nothing there names the extracted candidate",
                   {"app/QXVA70342/other"}, std::nullopt, "graph/GRAPH.CPK", "extracted/graph/GRAPH.CPK"},
        LookupCase{"extracted before plain", {"SCENARIO.CPK", "extracted/SCENARIO.CPK"}, std::nullopt,
                   "SCENARIO.CPK", "extracted/SCENARIO.CPK"},
        LookupCase{"plain before patch", {"SCENARIO.CPK", "patch/QXVA70342/SCENARIO.CPK"}, std::nullopt,
                   "SCENARIO.CPK", "SCENARIO.CPK"},
        LookupCase{"patch before app", {"patch/QXVA70342/eboot.bin", "app/QXVA70342/eboot.bin"}, std::nullopt,
                   "eboot.bin", "patch/QXVA70342/eboot.bin"},
        LookupCase{"app last", {"app/QXVA70342/eboot.bin"}, std::nullopt, "eboot.bin", "app/QXVA70342/eboot.bin"},
        LookupCase{"a folder of that name counts", {"sound/VOICE.CPK/"}, std::nullopt, "sound/VOICE.CPK",
                   "sound/VOICE.CPK"},
        LookupCase{"language folder first", {"extracted/KESTRIN.IMG", "lang/en/KESTRIN.IMG"}, "en", "KESTRIN.IMG",
                   "lang/en/KESTRIN.IMG"},
        LookupCase{"language extracted before language plain",
                   {"lang/en/KESTRIN.IMG", "lang/en/extracted/KESTRIN.IMG"}, "en", "KESTRIN.IMG",
                   "lang/en/extracted/KESTRIN.IMG"},
        LookupCase{"language folder overrides only what it has", {"lang/en/KESTRIN.IMG", "extracted/SCENARIO.CPK"},
                   "en", "SCENARIO.CPK", "extracted/SCENARIO.CPK"},
        LookupCase{"missing language folder", {"KESTRIN.IMG"}, "fr", "KESTRIN.IMG", "KESTRIN.IMG"},
        LookupCase{"empty language is none", {"lang//KESTRIN.IMG", "KESTRIN.IMG"}, "", "KESTRIN.IMG", "KESTRIN.IMG"},
        LookupCase{"unset language is none", {"lang/en/KESTRIN.IMG", "KESTRIN.IMG"}, std::nullopt, "KESTRIN.IMG",
                   "KESTRIN.IMG"},
        LookupCase{"non-ASCII language and name", {"lang/日本語/extracted/声.bin"}, "日本語", "声.bin",
                   "lang/日本語/extracted/声.bin"}));

TEST(Folders, LookupErrorsCountAsAbsence) {
  const test::TempDir root("loop");
  std::error_code no_link;
  fs::create_directories(root.path() / "extracted");
  // The target is relative to the link's own folder, so the link points to itself and following it
  // fails with an error. The lookup has to pass over it to the plain file.
  fs::create_symlink("KESTRIN.IMG", root.path() / "extracted" / "KESTRIN.IMG", no_link);
  if (no_link) GTEST_SKIP() << "links cannot be made here";
  root.write("KESTRIN.IMG", "x");
  EXPECT_EQ(resolve_game_file(root.text(), "KESTRIN.IMG"), root.text() + "/KESTRIN.IMG");
}

TEST(Folders, JoinPath) {
  EXPECT_EQ(join_path("a", "b"), "a/b");
  EXPECT_EQ(join_path("a\\", "b"), "a\\/b");  // pieces are joined as they are
  // An empty first piece adds no separator; "/b" would turn a relative name into one at the root.
  EXPECT_EQ(join_path("", "b"), "b");
}

TEST(Folders, DataFoldersComeFromTheEnvironment) {
  ASSERT_FALSE(is_portable()) << "a portable.txt lies beside the test program";
  const std::string roaming = "C:/Users/José/AppData/Roaming/設定";
  const test::ScopedEnv appdata("APPDATA", roaming);
  // The two variables get different drives so that a mix-up shows: the game copy goes below
  // LOCALAPPDATA, the settings and saves below APPDATA.
  const test::ScopedEnv localappdata("LOCALAPPDATA", "D:/local");
  EXPECT_EQ(data_base_folder(true), roaming + "/tidewell");
  EXPECT_EQ(config_file_path(), roaming + "/tidewell/config.ini");
  EXPECT_EQ(default_save_folder(), roaming + "/tidewell/save");
  EXPECT_EQ(game_copy_folder(), "D:/local/tidewell/game");
}

TEST(Folders, WithoutDataFolders) {
  // Unset and empty variables must give the same results.
  for (const std::optional<std::string_view> value : {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    const test::ScopedEnv appdata("APPDATA", value);
    const test::ScopedEnv localappdata("LOCALAPPDATA", value);
    EXPECT_EQ(data_base_folder(true), "");
    EXPECT_EQ(config_file_path(), "");
    EXPECT_EQ(prepare_config_file(), "");
    EXPECT_EQ(game_copy_folder(), "");
    // Only the save folder has a fallback, a relative one; the others report an empty path.
    EXPECT_EQ(default_save_folder(), "save");
  }
}

TEST(Folders, PrepareCreatesTheFolderAndTakesOverConfigTxtOnce) {
  const test::TempDir dir("データ");
  const test::ScopedEnv appdata("APPDATA", dir.text());
  const std::string ini = prepare_config_file();
  EXPECT_EQ(ini, dir.text() + "/tidewell/config.ini");
  EXPECT_TRUE(fs::is_directory(dir.path() / "tidewell"));
  // The first call makes the folder but no config.ini. That absence lets the next call take over
  // config.txt, while the third finds config.ini in place and leaves it alone.
  EXPECT_FALSE(fs::exists(path_from_text(ini)));

  dir.write("tidewell/config.txt", "root=old\r\n");
  prepare_config_file();
  EXPECT_EQ(test::read_file(path_from_text(ini)), "root=old\r\n");
  dir.write("tidewell/config.txt", "root=newer\r\n");
  prepare_config_file();
  EXPECT_EQ(test::read_file(path_from_text(ini)), "root=old\r\n");
  EXPECT_TRUE(fs::exists(dir.path() / "tidewell" / "config.txt"));
}

TEST(Folders, ResourceOverridesAreReturnedUnchanged) {
  {
    // An override set to empty still counts as set, and a splash path is returned without a check
    // that it exists.
    const test::ScopedEnv skins("KSN_SKINS", "");
    const test::ScopedEnv splash("KSN_SPLASH", "no/such/splash.png");
    EXPECT_EQ(skins_folder(), "");
    EXPECT_EQ(splash_path(), "no/such/splash.png");
  }
  const test::ScopedEnv skins("KSN_SKINS", "C:/皮膚");
  EXPECT_EQ(skins_folder(), "C:/皮膚");
}

TEST(Folders, ExeFolderHoldsTheRunningProgram) {
  const std::string folder = exe_folder();
  // Stops here on an empty result, since iterating over an empty path would throw.
  ASSERT_FALSE(folder.empty());
  bool found = false;
  for (const auto& entry : fs::directory_iterator(path_from_text(folder))) {
    // Matches by prefix because the program's file name may carry an extension such as .exe.
    // Renaming the test program means changing this text as well.
    found = found || text_from_path(entry.path().filename()).starts_with("data_settings_test");
  }
  EXPECT_TRUE(found) << folder;
}

}  // namespace
}  // namespace ksn
