// Portable mode and the resources shipped beside the program, decided by what lies in the
// executable's folder. This program runs from a folder of its own, so the entries it makes there
// cannot disturb other tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "support/scoped_env.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

// An entry made for one test and removed with everything in it afterwards.
class MadeEntry {
 public:
  MadeEntry(fs::path path, bool folder) : path_(std::move(path)) {
    fs::create_directories(folder ? path_ : path_.parent_path());
    if (!folder) std::ofstream(path_) << "x";
  }
  ~MadeEntry() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  MadeEntry(const MadeEntry&) = delete;
  MadeEntry& operator=(const MadeEntry&) = delete;

 private:
  fs::path path_;
};

TEST(ExeFolder, PortableModePutsEveryDataFolderBesideTheProgram) {
  const std::string exe = exe_folder();
  ASSERT_FALSE(exe.empty());
  const test::ScopedEnv appdata("APPDATA", "C:/roaming");
  const test::ScopedEnv localappdata("LOCALAPPDATA", std::nullopt);
  ASSERT_FALSE(is_portable());
  for (const bool as_folder : {false, true}) {
    SCOPED_TRACE(as_folder ? "portable.txt as a folder" : "portable.txt as a file");
    const MadeEntry marker(path_from_text(exe) / "portable.txt", as_folder);
    EXPECT_TRUE(is_portable());
    EXPECT_EQ(data_base_folder(true), exe + "/portable-data");
    EXPECT_EQ(data_base_folder(false), exe + "/portable-data");
    EXPECT_EQ(config_file_path(), exe + "/portable-data/config.ini");
    EXPECT_EQ(default_save_folder(), exe + "/portable-data/save");
    EXPECT_EQ(game_copy_folder(), exe + "/portable-data/game");
  }
  EXPECT_FALSE(is_portable());
  EXPECT_EQ(config_file_path(), "C:/roaming/tidewell/config.ini");
}

TEST(ExeFolder, ShippedResourcesReleaseLayoutFirst) {
  const std::string exe = exe_folder();
  ASSERT_FALSE(exe.empty());
  const test::ScopedEnv skins("KSN_SKINS", std::nullopt);
  const test::ScopedEnv splash("KSN_SPLASH", std::nullopt);
  const fs::path here = path_from_text(exe);
  const fs::path port = here / ".." / ".." / "port";
  ASSERT_FALSE(fs::exists(port)) << "a port folder lies two levels above the test program";
  EXPECT_EQ(script_folder(), "");
  EXPECT_EQ(skins_folder(), "");
  EXPECT_EQ(splash_path(), "");
  {
    const MadeEntry dev_script(port / "script", true);
    const MadeEntry dev_skins(port / "skins", true);
    const MadeEntry dev_splash(port / "art" / "splash.png", false);
    EXPECT_EQ(script_folder(), exe + "/../../port/script");
    EXPECT_EQ(skins_folder(), exe + "/../../port/skins");
    EXPECT_EQ(splash_path(), exe + "/../../port/art/splash.png");

    // Beside the program: a folder wins for script and skins, a file named "skins" does not
    // qualify, and anything named splash.png does.
    const MadeEntry script(here / "script", true);
    const MadeEntry not_a_folder(here / "skins", false);
    const MadeEntry splash_folder(here / "art" / "splash.png", true);
    EXPECT_EQ(script_folder(), exe + "/script");
    EXPECT_EQ(skins_folder(), exe + "/../../port/skins");
    EXPECT_EQ(splash_path(), exe + "/art/splash.png");
  }
  std::error_code ignored;
  fs::remove_all(port, ignored);
  fs::remove_all(here / "art", ignored);

  // An error other than "not found" while testing a candidate reaches the caller, named after the
  // query. A link that points at itself gives such an error without special rights. (This shares
  // the test with the layouts above, since both use the same names beside the program.)
  std::error_code no_link;
  fs::create_symlink("script", here / "script", no_link);
  if (no_link) return;  // links cannot be made here
  fs::create_directories(here / "art");
  fs::create_symlink("splash.png", here / "art" / "splash.png", no_link);
  const auto what_of = [](auto call) -> std::string {
    try {
      call();
    } catch (const fs::filesystem_error& error) {
      return error.what();
    }
    return "nothing thrown";
  };
  EXPECT_NE(what_of([] { script_folder(); }).find("status"), std::string::npos);
  EXPECT_NE(what_of([] { splash_path(); }).find("exists"), std::string::npos);
  fs::remove(here / "script", ignored);
  fs::remove_all(here / "art", ignored);
}

}  // namespace
}  // namespace ksn
