// config.ini shared by running copies of the program, and stores that meet a temporary file left
// behind by an earlier run. The copies are this test program started again as child processes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/atomic_file.hpp"
#include "data/process.hpp"
#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

constexpr int keys_per_copy = 40;
constexpr const char* child_variable = "KSN_TEST_SETTINGS_COPY";  // the child's key prefix
constexpr const char* peers_variable = "KSN_TEST_SETTINGS_PEERS";  // the prefixes of every copy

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
  std::ofstream(path_from_text(folder + "/ready-" + *prefix)).put('1');
  const std::string peers = env_value(peers_variable).value_or("");
  // A bounded wait: a peer that never starts only costs the overlap, and the parent sees it fail.
  for (long spin = 0; spin < 200000000; ++spin) {
    bool all = true;
    for (const char peer : peers) all = all && fs::exists(path_from_text(folder + "/ready-" + peer));
    if (all) break;
    std::this_thread::yield();
  }
  for (int i = 0; i < keys_per_copy; ++i) {
    const std::string key = *prefix + std::to_string(i);
    config_set(key, value_of(key));
    EXPECT_EQ(config_get(key), value_of(key));
  }
  EXPECT_TRUE(warnings.texts().empty());
}

// Before the fix each copy read the file, changed its line and wrote the whole file back under a
// lock of its own process only, so two copies dropped each other's keys.
TEST(SettingsAcrossCopies, TwoCopiesStoringAtOnceKeepEveryKey) {
  const test::TempDir dir("設定 copies");
  const test::ScopedEnv appdata("APPDATA", dir.text());
  const test::ScopedEnv peers(peers_variable, "ab");
  dir.write("tidewell/config.ini", "keep=yes\r\n");
  const std::vector<std::string> arguments{"--gtest_filter=SettingsAcrossCopies.ChildStoresItsKeys"};
  std::vector<std::unique_ptr<test::ChildProcess>> copies;
  for (const char* prefix : {"a", "b"}) {
    const test::ScopedEnv copy(child_variable, prefix);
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
