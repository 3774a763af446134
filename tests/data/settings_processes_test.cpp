// config.ini shared by running copies of the program (reaching its folder by one spelling or two,
// storing at once, or holding its lock and never letting go), and stores that meet a temporary
// file left behind by an earlier run. The copies are this test program started again as child
// processes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/atomic_file.hpp"
#include "data/file_lock.hpp"
#include "data/folders.hpp"
#include "data/process.hpp"
#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "data/write_error.hpp"
#include "support/child_process.hpp"
#include "support/folder_spelling.hpp"
#include "support/lock_wait_clock.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

constexpr int keys_per_copy = 40;
constexpr const char* child_variable = "KSN_TEST_SETTINGS_COPY";  // the child's key prefix
constexpr const char* peers_variable = "KSN_TEST_SETTINGS_PEERS";  // the prefixes of every copy
constexpr const char* hold_variable = "KSN_TEST_SETTINGS_HOLD";    // where the holder says it holds
constexpr const char* keys_variable = "KSN_TEST_SETTINGS_KEYS";    // how many keys each copy stores
constexpr const char* slow_variable = "KSN_TEST_SETTINGS_SLOW";    // how long each store takes, in ms

std::string value_of(const std::string& key) { return key + std::string(100, 'v'); }

// Collects the settings warnings instead of showing them.
class Warnings {
 public:
  Warnings() {
    set_settings_warning_box([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
    });
  }
  ~Warnings() { set_settings_warning_box(nullptr); }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The child's part, run only in a child the test below starts: once every copy has said it is
// ready (a file each in the data folder, so that the copies store at the same time however slowly
// each one starts), stores its own keys, reading the file between stores as the program does.
TEST(SettingsAcrossCopies, ChildStoresItsKeys) {
  const std::optional<std::string> prefix = env_value(child_variable);
  if (!prefix) GTEST_SKIP() << "only run as a child of TwoCopiesStoringAtOnceKeepEveryKey";
  const std::string folder = env_value("APPDATA").value_or("");
  const Warnings warnings;
  const int keys = std::stoi(env_value(keys_variable).value_or(std::to_string(keys_per_copy)));
  // A slow disk, a network folder or a virus scanner: every store of the settings takes this long.
  const std::chrono::milliseconds slow{std::stoi(env_value(slow_variable).value_or("0"))};
  if (slow.count() > 0) {
    set_write_fault_for_tests([slow](const fs::path& path) {
      if (path.filename() == "config.ini") std::this_thread::sleep_for(slow);
      return std::error_code();
    });
  }
  std::ofstream(path_from_text(folder + "/ready-" + *prefix)).put('1');
  const std::string peers = env_value(peers_variable).value_or("");
  test::spin_until([&] {
    bool all = true;
    for (const char peer : peers) all = all && fs::exists(path_from_text(folder + "/ready-" + peer));
    return all;
  });
  for (int i = 0; i < keys; ++i) {
    const std::string key = *prefix + std::to_string(i);
    EXPECT_TRUE(config_set(key, value_of(key)));
    EXPECT_EQ(config_get(key), value_of(key));
  }
  set_write_fault_for_tests(nullptr);
  EXPECT_TRUE(warnings.texts().empty());
}

// Before the fix each copy read the file, changed its line and wrote the whole file back under a
// lock of its own process only, so two copies dropped each other's keys. Then the lock across
// copies was named after the text of the folder's path, and two copies that reached the folder by
// two spellings lost half their keys again: here one copy takes the folder by its name, the other
// by another way (a link; under Wine the other drive, Z: beside C:).
TEST(SettingsAcrossCopies, TwoCopiesStoringAtOnceKeepEveryKey) {
  const test::TempDir dir("設定 copies");
  const std::string folder = dir.file("data");
  const std::optional<std::string> other = test::other_spelling(dir, "data");
  ASSERT_TRUE(other) << "no second spelling of " << folder;
  const test::ScopedEnv appdata("APPDATA", folder);
  const test::ScopedEnv peers(peers_variable, "ab");
  dir.write("data/tidewell/config.ini", "keep=yes\r\n");
  const std::vector<std::string> arguments{"--gtest_filter=SettingsAcrossCopies.ChildStoresItsKeys"};
  std::vector<std::unique_ptr<test::ChildProcess>> copies;
  for (const auto& [prefix, spelling] : {std::pair<const char*, std::string>{"a", folder}, {"b", *other}}) {
    const test::ScopedEnv copy(child_variable, prefix);
    const test::ScopedEnv copy_appdata("APPDATA", spelling);
    copies.push_back(std::make_unique<test::ChildProcess>(arguments));
    ASSERT_TRUE(copies.back()->started());
  }
  for (auto& copy : copies) EXPECT_EQ(copy->wait(), 0);

  int lost = 0;
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < keys_per_copy; ++i) {
      const std::string key = prefix + std::to_string(i);
      if (config_get(key) != value_of(key)) ++lost;
    }
  }
  EXPECT_EQ(lost, 0) << "of " << 2 * keys_per_copy << " keys";
  EXPECT_EQ(config_get("keep"), "yes");
}

// Starts one copy per prefix storing keys keys each, all in the data folder of APPDATA, and waits
// for them to end; the keys of theirs that config.ini does not hold then.
int keys_lost_by_copies(const std::string& prefixes, int keys) {
  const test::ScopedEnv peers(peers_variable, prefixes);
  const test::ScopedEnv count(keys_variable, std::to_string(keys));
  std::vector<std::unique_ptr<test::ChildProcess>> copies;
  for (const char prefix : prefixes) {
    const test::ScopedEnv copy(child_variable, std::string(1, prefix));
    copies.push_back(std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"--gtest_filter=SettingsAcrossCopies.ChildStoresItsKeys"}));
    EXPECT_TRUE(copies.back()->started());
  }
  for (auto& copy : copies) EXPECT_EQ(copy->wait(), 0);
  int lost = 0;
  for (const char prefix : prefixes) {
    for (int i = 0; i < keys; ++i) {
      const std::string key = prefix + std::to_string(i);
      if (config_get(key) != value_of(key)) ++lost;
    }
  }
  return lost;
}

// Before the fix, a folder or a link under config.ini.lock left every copy storing without the lock:
// eight copies storing 40 keys each lost 260 to 273 of 320, and under Wine most warned that the
// folder may be read-only. Every copy now locks the same next name.
TEST(SettingsAcrossCopies, EightCopiesKeepEveryKeyWhenTheLockNameIsNoFile) {
  const std::string prefixes = "abcdefgh";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a folder");
    const test::TempDir dir(link ? "設定 lock link" : "設定 lock folder");
    const std::string folder = dir.file("data");
    dir.write("data/tidewell/config.ini", "keep=yes\r\n");
    const fs::path lock = path_from_text(folder + "/tidewell/config.ini.lock");
    if (link) {
      std::error_code ec;
      fs::create_symlink(path_from_text(dir.file("elsewhere")), lock, ec);
      if (ec) continue;  // Wine makes no links from a Windows program
    } else {
      fs::create_directories(lock / "inside");
    }
    const test::ScopedEnv appdata("APPDATA", folder);
    EXPECT_EQ(keys_lost_by_copies(prefixes, keys_per_copy), 0) << "of " << prefixes.size() * keys_per_copy << " keys";
    EXPECT_EQ(config_get("keep"), "yes");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_from_text(dir.file("elsewhere")))));
  }
}

// Before the fix a copy that waited the bound for the lock went on without it, the bound counting
// from the start of its wait, and took the holder for stuck afterwards: eight copies whose stores
// took about a second each waited behind one another for longer than that, and lost keys. Waiting
// copies are now served in turn and the bound counts from the lock's last hand-over, so every store
// lands, and none warns.
TEST(SettingsAcrossCopies, EightCopiesWhoseStoresAreSlowKeepEveryKey) {
  const std::string prefixes = "abcdefgh";
  constexpr int keys = 2;
  const test::TempDir dir("設定 slow");
  dir.write("data/tidewell/config.ini", "keep=yes\r\n");
  const test::ScopedEnv appdata("APPDATA", dir.file("data"));
  const test::ScopedEnv slow(slow_variable, "1000");
  EXPECT_EQ(keys_lost_by_copies(prefixes, keys), 0) << "of " << prefixes.size() * keys << " keys";
  EXPECT_EQ(config_get("keep"), "yes");
}

// The holder's part, run only in a child of the tests below: takes the lock of the settings file
// in its APPDATA, says whether it holds it, and keeps it until the parent kills it.
TEST(SettingsAcrossCopies, ChildHoldsTheLock) {
  const std::optional<std::string> marker = env_value(hold_variable);
  if (!marker) GTEST_SKIP() << "only run as a child of the tests of a copy that holds the lock";
  const FileLock lock(path_from_text(prepare_config_file()));
  ASSERT_TRUE(write_file_atomically(path_from_text(*marker), lock.held() ? "held" : "free"));
  std::promise<void>().get_future().wait();  // never returns: the parent ends this copy
}

// A copy of the test program that holds the settings lock of the folder in APPDATA until it is
// killed (or the test ends).
class LockHolder {
 public:
  explicit LockHolder(const test::TempDir& dir) : marker_(dir.file("holding")) {
    const test::ScopedEnv hold(hold_variable, marker_);
    child_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"--gtest_filter=SettingsAcrossCopies.ChildHoldsTheLock"});
    // The marker appears by a rename, and Windows may refuse to open it for a moment after.
    if (child_->started()) test::spin_until([&] { return !(state_ = marker_text()).empty() || child_->ended(); });
  }
  ~LockHolder() { kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool holds() const { return state_ == "held"; }
  void kill() { child_->kill(); }

 private:
  std::string marker_text() const {
    std::ifstream in(path_from_text(marker_), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string marker_;
  std::string state_;  // what the holder wrote: "held" or "free"
  std::unique_ptr<test::ChildProcess> child_;
};

// Before the fix a store waited for ever on POSIX for a copy that held the lock; then it waited the
// bound, stored without the lock all the same, and took the holder for stuck, so that every later
// store of the run went without the lock and dropped what other copies stored meanwhile. A store
// that cannot have the lock now writes nothing and warns once; the value holds for the run; the next
// store tries the lock again. Lookups of a file that has not changed wait for nobody. The waits are
// counted on the lock's clock, not slept.
TEST(SettingsAcrossCopies, StoreThatCannotHaveTheLockWritesNothingAndWarnsOnce) {
  const test::TempDir dir("設定 held");
  const test::ScopedEnv appdata("APPDATA", dir.text());
  const Warnings warnings;
  dir.write("tidewell/config.ini", "keep=yes\r\n");
  const std::string ini_text = dir.text() + "/tidewell/config.ini";
  const fs::path ini = path_from_text(ini_text);
  LockHolder holder(dir);
  ASSERT_TRUE(holder.holds());
  const test::CountingLockClock clock;

  EXPECT_FALSE(config_set("lang", "ja"));
  EXPECT_EQ(clock.waited(), lock_wait_bound);
  EXPECT_EQ(test::read_file(ini), "keep=yes\r\n");
  ASSERT_EQ(warnings.texts().size(), 1u);
  EXPECT_NE(warnings.texts()[0].find("Your settings could not be saved in:\n" + ini_text + "\n\n"), std::string::npos)
      << warnings.texts()[0];
  EXPECT_EQ(config_get("lang"), "ja");
  EXPECT_EQ(config_get("keep"), "yes");
  EXPECT_EQ(config_get("missing"), "");
  EXPECT_EQ(clock.waited(), lock_wait_bound) << "a lookup of the unchanged file waited for the lock";

  EXPECT_FALSE(config_set("ui_lang", "en"));
  EXPECT_EQ(clock.waited(), 2 * lock_wait_bound) << "the second store did not try the lock again";
  EXPECT_EQ(test::read_file(ini), "keep=yes\r\n");
  EXPECT_EQ(warnings.texts().size(), 1u);

  holder.kill();
  const int pauses = clock.pauses();
  EXPECT_TRUE(config_set("ui_lang", "en"));
  EXPECT_EQ(clock.pauses(), pauses);
  EXPECT_EQ(test::read_file(ini), "keep=yes\r\nui_lang=en\r\n");
  EXPECT_EQ(config_get("lang"), "ja");
  EXPECT_EQ(warnings.texts().size(), 1u);
}

// A copy killed while it holds the lock gives it up with its end: the next store has it at once.
TEST(SettingsAcrossCopies, KilledHolderGivesTheLockUpAtOnce) {
  const test::TempDir dir("設定 killed");
  const test::ScopedEnv appdata("APPDATA", dir.text());
  dir.write("tidewell/config.ini", "keep=yes\r\n");
  LockHolder holder(dir);
  ASSERT_TRUE(holder.holds());
  holder.kill();
  const test::CountingLockClock clock;
  config_set("lang", "ja");
  EXPECT_EQ(clock.pauses(), 0);
  EXPECT_EQ(config_get("lang"), "ja");
  EXPECT_EQ(config_get("keep"), "yes");
}

// Before the fix a temporary file left under the name the next store takes lost the setting with
// the warning that the folder may be read-only.
TEST(SettingsAcrossCopies, LeftoverTemporaryFileDoesNotLoseTheSetting) {
  const test::TempDir dir("設定 leftover");
  const test::ScopedEnv appdata("APPDATA", dir.text());
  const Warnings warnings;
  dir.write("tidewell/config.ini", "root=C:/game\r\n");
  const fs::path ini = path_from_text(dir.text() + "/tidewell/config.ini");
  const std::string leftover = "tidewell/" + text_from_path(next_temporary_path(ini).filename());
  dir.write(leftover, "root=C:/half");
  config_set("lang", "ja");
  EXPECT_EQ(config_get("lang"), "ja");
  EXPECT_EQ(config_get("root"), "C:/game");
  EXPECT_TRUE(warnings.texts().empty());
  EXPECT_FALSE(fs::exists(path_from_text(dir.file(leftover))));
}

}  // namespace
}  // namespace ksn
