#pragma once
// For the installers' crash tests: the process id a cut-short journal records, changed after the
// crash to that of a live process that is not the writer, as when a reboot, or Wine's numbering,
// gives the dead writer's id to another program; and a copy that holds an installer's lock.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/process.hpp"
#include "data/text_path.hpp"
#include "launcher/install_journal.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"

namespace ksn::test {

// Rewrites every journal of the installer whose first line is magic, under the names stem + ".txt",
// stem + ".1.txt", ..., in folder, with process as its writer. The number of journals rewritten.
inline int give_journals_process(const std::filesystem::path& folder, std::string_view magic, std::string_view stem,
                                 std::uint64_t process) {
  const install_detail::JournalKind kind{magic, stem, ".txt", [](std::string_view) { return true; }};
  InstallFiles& files = system_install_files();
  int rewritten = 0;
  for (install_detail::JournalFile& found : install_detail::find_journals(files, folder, kind)) {
    found.journal.process = process;
    rewritten += install_detail::write_journal(files, folder, kind, found.name, found.journal) ? 1 : 0;
  }
  return rewritten;
}

inline constexpr const char* stay_variable = "KSN_TEST_STAY";  // the marker file the child writes

// Writes text to the marker the parent of a staying copy waits for, and waits until the parent ends
// this copy.
[[noreturn]] inline void stay_with_marker(const std::string& marker, std::string_view text) {
  system_install_files().write_atomically(path_from_text(marker), text);
  std::promise<void>().get_future().wait();  // never returns: the parent ends this copy
  std::abort();
}

// The body of a child test that, when asked, holds the installer's lock of the folder it is given
// (or none; at the lock file lock_variable + "_FILE" names, when set), writes "held" or "free" to
// its marker and waits until the parent ends it.
inline void stay_when_asked(std::string_view lock_variable) {
  const std::optional<std::string> marker = env_value(stay_variable);
  if (!marker) return;
  std::optional<install_detail::InstallLock> lock;
  if (const std::optional<std::string> folder = env_value(lock_variable)) {
    const std::optional<std::string> file = env_value(std::string(lock_variable) + "_FILE");
    lock.emplace(path_from_text(*folder), file ? path_from_text(*file) : std::filesystem::path());
  }
  const bool held = lock && lock->state() == install_detail::InstallLock::State::held;
  stay_with_marker(*marker, held ? "held" : "free");
}

// A copy of the test program that runs child_test (which calls stay_when_asked) until it is ended.
class StayingCopy {
 public:
  StayingCopy(const std::string& child_test, const std::string& marker) : marker_(path_from_text(marker)) {
    const ScopedEnv stay(stay_variable, marker);
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{"--gtest_filter=" + child_test});
  }
  ~StayingCopy() { child_->kill(); }
  StayingCopy(const StayingCopy&) = delete;
  StayingCopy& operator=(const StayingCopy&) = delete;

  std::uint64_t id() const { return static_cast<std::uint64_t>(child_->id()); }
  // What the copy wrote, once it has: "held" or "free"; empty when it ended first. A bounded wait.
  std::string state() {
    for (long spin = 0; spin < 200000000 && child_->started(); ++spin) {
      std::error_code ec;
      if (std::filesystem::exists(marker_, ec)) {
        // The marker appears by a rename, and Windows may refuse to open it for a moment after.
        if (const std::optional<Bytes> text = system_install_files().read(marker_); text && !text->empty()) return *text;
      }
      if (child_->ended()) return {};
      std::this_thread::yield();
    }
    return {};
  }
  void end() { child_->kill(); }

 private:
  std::filesystem::path marker_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace ksn::test
