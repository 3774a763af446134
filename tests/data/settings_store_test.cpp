// config.ini: the line format, rewrites, environment overrides, the change hooks, and what happens
// when the file cannot be read or written.

#include "data/settings_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/text_path.hpp"
#include "data/write_error.hpp"
#include "support/costly_settings.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

class SettingsStore : public testing::Test {
 protected:
  SettingsStore() : dir_("設定 ü"), appdata_("APPDATA", dir_.text()) {
    set_settings_warning_box([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      warnings_.push_back(text);
    });
  }
  ~SettingsStore() override {
    set_settings_warning_box(nullptr);
    set_setting_change_hooks({});
  }

  std::string ini_text() const { return dir_.text() + "/tidewell/config.ini"; }
  fs::path ini() const { return path_from_text(ini_text()); }
  void write_ini(std::string_view bytes) const { dir_.write("tidewell/config.ini", bytes); }
  std::string read_ini() const { return test::read_file(ini()); }

  test::TempDir dir_;
  test::ScopedEnv appdata_;
  std::mutex mutex_;
  std::vector<std::string> warnings_;
};

TEST_F(SettingsStore, ReadsTheLineFormat) {
  struct Case {
    const char* file;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"root=C:/game\r\n", "root", "C:/game"},
      {"\xEF\xBB\xBFroot=C:/game\r\n", "root", "C:/game"},
      {"a=1\nroot=lf only\n", "root", "lf only"},
      {"root=last line without end", "root", "last line without end"},
      {" root=1\r\nroot =2\r\n", "root", ""},
      {"rooted=1\r\nroot=2\r\n", "root", "2"},
      {"root=a=b \r\n", "root", "a=b "},
      {"root=first\r\nroot=second\r\n", "root", "first"},
      {"ROOT=upper\r\n", "root", ""},
      {"root=\r\n", "root", ""},
      {"root=x\r\r\n", "root", "x\r"},
      {"", "root", ""},
  };
  for (const Case& c : cases) {
    write_ini(c.file);
    EXPECT_EQ(config_get(c.key), c.value) << c.file;
  }
}

TEST_F(SettingsStore, StoreReplacesEveryLineOfTheKeyAndKeepsTheRest) {
  write_ini("\xEF\xBB\xBF" "a=1\r\nx=old\n\nb=2\r\n x=kept\r\nx=older\r\n# note\r\nx=3");
  config_set("x", "new");
  EXPECT_EQ(read_ini(), "a=1\r\nb=2\r\n x=kept\r\n# note\r\nx=new\r\n");
  config_set("a", "");
  EXPECT_EQ(read_ini(), "b=2\r\n x=kept\r\n# note\r\nx=new\r\na=\r\n");
  EXPECT_EQ(config_get("a"), "");
}

TEST_F(SettingsStore, StoreCreatesTheFile) {
  config_set("lang", "日本語");
  EXPECT_EQ(read_ini(), "lang=日本語\r\n");
  EXPECT_EQ(config_get("lang"), "日本語");
  EXPECT_TRUE(warnings_.empty());
}

// Before the fix, a value with a line break planted a key of its own in the file.
TEST_F(SettingsStore, LineBreaksStayOutOfTheFile) {
  write_ini("root=C:/game\r\n");
  config_set("ww", "960\r\nroot=C:/elsewhere\nlauncher=skip");
  EXPECT_EQ(config_get("root"), "C:/game");
  EXPECT_EQ(config_get("launcher"), "");
  EXPECT_EQ(read_ini(), "root=C:/game\r\nww=960root=C:/elsewherelauncher=skip\r\n");
}

TEST_F(SettingsStore, NoDataFolderMeansNoFile) {
  write_ini("root=C:/game\r\n");
  const test::ScopedEnv unset("APPDATA", std::nullopt);
  EXPECT_EQ(config_get("root"), "");
  config_set("root", "C:/other");
  EXPECT_TRUE(warnings_.empty());
  EXPECT_EQ(read_ini(), "root=C:/game\r\n");
}

TEST_F(SettingsStore, EnvironmentOverrides) {
  write_ini("confirm=east\r\nfallback=xbox\r\nglyphs=keyboard\r\n");
  {
    const test::ScopedEnv confirm("KSN_CONFIRM", "");
    const test::ScopedEnv glyphs("KSN_GLYPHS", "xbox");
    const test::ScopedEnv fallback("KSN_FALLBACK", std::nullopt);
    EXPECT_EQ(env_or_config("KSN_CONFIRM", "confirm"), "");  // set but empty still overrides
    EXPECT_EQ(controls_option("confirm"), "");
    EXPECT_EQ(controls_option("fallback"), "xbox");
    EXPECT_EQ(controls_option("glyphs"), "xbox");
    EXPECT_EQ(controls_option("anything"), "xbox");
    EXPECT_EQ(config_lookup("glyphs"), "keyboard");
  }
  const test::ScopedEnv confirm("KSN_CONFIRM", std::nullopt);
  EXPECT_EQ(env_or_config("KSN_CONFIRM", "confirm"), "east");
}

TEST_F(SettingsStore, ChangeHooksRunInOrderAfterTheStore) {
  std::vector<std::string> calls;
  auto hook = [&calls](const char* name) { return [&calls, name] { calls.push_back(name + ("=" + config_get("fps"))); }; };
  set_setting_change_hooks({hook("controls"), hook("keys"), hook("pads"), hook("display")});
  on_setting_changed("fps", "on");
  EXPECT_EQ(calls, (std::vector<std::string>{"controls=on", "keys=on", "pads=on", "display=on"}));
  set_setting_change_hooks({nullptr, hook("keys"), nullptr, nullptr});
  calls.clear();
  on_setting_changed("fps", "off");
  EXPECT_EQ(calls, (std::vector<std::string>{"keys=off"}));
}

TEST_F(SettingsStore, ShortcutOfferedMarker) {
  void (*callback)() = on_shortcut_offered;
  callback();
  EXPECT_EQ(config_get("shortcut_offered"), "1");
}

TEST_F(SettingsStore, OldConfigTxtIsTakenOverOnce) {
  dir_.write("tidewell/config.txt", "root=C:/old\r\n");
  EXPECT_EQ(config_get("root"), "C:/old");
  dir_.write("tidewell/config.txt", "root=C:/edited\r\n");
  EXPECT_EQ(config_get("root"), "C:/old");
  config_set("lang", "en");
  EXPECT_EQ(read_ini(), "root=C:/old\r\nlang=en\r\n");
}

// Before the fix, a file that could not be read was replaced by one holding only the new line, and
// a failed write could leave the file truncated.
TEST_F(SettingsStore, FailedStoresKeepTheFileAndWarnOnce) {
  // A config.ini that exists but cannot be read as a file: a link to a folder (or, where links
  // cannot be made, the folder itself).
  fs::create_directories(dir_.path() / "tidewell");
  const fs::path target = dir_.path() / "elsewhere";
  fs::create_directories(target);
  std::error_code no_link;
  fs::create_directory_symlink(target, ini(), no_link);
  if (no_link) fs::create_directories(ini());
  config_set("root", "C:/new");
  EXPECT_TRUE(fs::is_directory(ini())) << "the unreadable entry was replaced";
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("Your settings could not be saved in:\n" + ini_text() + "\n\n"), std::string::npos)
      << warnings_[0];

  // A write that fails: the data folder's place is taken by a file. No second warning in this run.
  const test::TempDir other("blocked");
  other.write("tidewell", "not a folder");
  const test::ScopedEnv appdata("APPDATA", other.text());
  config_set("root", "C:/new");
  EXPECT_EQ(test::read_file(other.path() / "tidewell"), "not a folder");
  EXPECT_EQ(warnings_.size(), 1u);
}

// Stores from several threads must not lose each other's keys, and no reader may see a file that
// is only partly written.
TEST_F(SettingsStore, ConcurrentStoresAndReads) {
  write_ini("keep=yes\r\n");
  constexpr int rounds = 60;
  std::atomic<bool> writing{true};
  std::atomic<int> bad_reads{0};

  std::vector<std::thread> writers;
  for (const char* key : {"ww", "wh", "wx"}) {
    writers.emplace_back([key] {
      for (int i = 0; i < rounds; ++i) config_set(key, std::to_string(i) + std::string(200, 'v'));
    });
  }
  std::thread reader([&] {
    while (writing) {
      if (config_get("keep") != "yes") ++bad_reads;
#ifndef _WIN32
      // Read as another process would, bypassing the store's lock. (On Windows an open handle
      // would block the replacement instead.)
      std::ifstream in(ini(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find("keep=yes\r\n") == std::string::npos || !bytes.ends_with("\r\n")) ++bad_reads;
#endif
    }
  });
  for (std::thread& writer : writers) writer.join();
  writing = false;
  reader.join();

  EXPECT_EQ(bad_reads.load(), 0);
  const std::string last = std::to_string(rounds - 1) + std::string(200, 'v');
  for (const char* key : {"ww", "wh", "wx"}) EXPECT_EQ(config_get(key), last) << key;
  EXPECT_EQ(config_get("keep"), "yes");
  EXPECT_TRUE(warnings_.empty());
}

// Before the fix every lookup read the whole file and split it into lines again: a start's forty
// lookups of 1 MB of line breaks took 9 s. The file is now read once per change. One past the limit
// is taken for damaged: the defaults hold, the player is told once, and no store replaces it.
TEST_F(SettingsStore, LongFilesAreAnsweredOrRefusedAsDamaged) {
  for (const test::SettingsShape& shape : test::settings_shapes) {
    SCOPED_TRACE(shape.what);
    write_ini(shape.file(1'000'000));
    EXPECT_EQ(config_get("probe"), "found");
    EXPECT_EQ(config_get("lang"), "");
    EXPECT_TRUE(config_set("lang", "en"));
    EXPECT_EQ(config_get("probe"), "found");
    EXPECT_EQ(config_get("lang"), "en");
    EXPECT_TRUE(warnings_.empty());

    const std::string damaged = shape.file(settings_file_limit + 1);
    write_ini(damaged);
    EXPECT_EQ(config_get("probe"), "");
    EXPECT_EQ(config_get("lang"), "");
    EXPECT_FALSE(config_set("lang", "ja"));
    EXPECT_EQ(config_get("lang"), "");
    EXPECT_TRUE(read_ini() == damaged) << "the damaged file was replaced";
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("Your settings could not be saved in:\n" + ini_text() + "\n\n"), std::string::npos);
    // The next shape's run counts its own warnings.
    warnings_.clear();
    set_settings_warning_box([this](const std::string& text) { warnings_.push_back(text); });
  }
  write_ini(test::settings_of_line_breaks(settings_file_limit));
  EXPECT_EQ(config_get("probe"), "found");
  EXPECT_TRUE(warnings_.empty());
}

// A lookup answers from what was read until the file changes: in place to another length, in place
// to the same length at another time, or replaced by another file of the same length and time. The
// times lie an hour back, where no file system's step of time can hide a write; a write that keeps
// the file, its length and its time is not seen, since the file is not read again.
TEST_F(SettingsStore, LookupsSeeEveryChangeOfTheFile) {
  const auto an_hour_back = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const fs::path other = dir_.path() / "tidewell" / "other.ini";
  struct Change {
    const char* what;
    const char* file;
    bool replace;       // written beside and moved over config.ini, else written in place
    int seconds_later;  // its time, after an hour back
    const char* value;
  };
  const Change changes[] = {
      {"the first file", "root=C:/one\r\n", false, 0, "C:/one"},
      {"another length", "root=C:/three\r\n", false, 0, "C:/three"},
      {"the same length at another time", "root=C:/four!\r\n", false, 1, "C:/four!"},
      {"another file of the same length and time", "root=C:/five!\r\n", true, 1, "C:/five!"},
      {"the same file, length and time", "root=C:/six!!\r\n", false, 1, "C:/five!"},
  };
  for (const Change& c : changes) {
    if (c.replace) {
      dir_.write("tidewell/other.ini", c.file);
      fs::last_write_time(other, an_hour_back + std::chrono::seconds(c.seconds_later));
      fs::rename(other, ini());
    } else {
      write_ini(c.file);
      fs::last_write_time(ini(), an_hour_back + std::chrono::seconds(c.seconds_later));
    }
    EXPECT_EQ(config_get("root"), c.value) << c.what;
    EXPECT_EQ(config_get("root"), c.value) << c.what;
  }
}

// Before the fix storing the value a key already had rewrote the file, so that a store that needed
// no disk failed on a full one. It now leaves the file alone, the same file at the same time, and
// cannot fail; a missing key reads as empty, so storing the empty value for it is such a store too.
TEST_F(SettingsStore, StoringTheValueTheFileHoldsWritesNothing) {
  int writes = 0;
  set_write_fault_for_tests([&writes](const fs::path& path) {
    if (path.filename() == "config.ini") ++writes;
    return disk_full_error();
  });
  struct Case {
    const char* file;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"launcher=skip\r\n", "launcher", "skip"},
      {"launcher=\r\n", "launcher", ""},
      {"lang=ja\r\n", "launcher", ""},
      {"\xEF\xBB\xBFww=960\nww=1280\n\n", "ww", "960"},
      {"", "ww", "960\r\n"},  // the value as the line holds it
  };
  for (const Case& c : cases) {
    write_ini(c.file);
    const auto time = fs::last_write_time(ini()) - std::chrono::hours(1);
    fs::last_write_time(ini(), time);
    const bool stored = config_set(c.key, c.value);
    if (std::string_view(c.file).empty()) {
      // The empty file holds no ww: the store must write, and fails on the full disk.
      EXPECT_FALSE(stored);
      EXPECT_EQ(writes, 1);
      continue;
    }
    EXPECT_TRUE(stored) << c.file;
    EXPECT_EQ(read_ini(), c.file);
    EXPECT_EQ(fs::last_write_time(ini()), time) << c.file;
    EXPECT_EQ(writes, 0) << c.file;
  }
  set_write_fault_for_tests(nullptr);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("The disk is full."), std::string::npos) << warnings_[0];
}

}  // namespace
}  // namespace ksn
