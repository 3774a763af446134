// A full disk, and a folder that cannot be written, under every writer the player is told about:
// the settings, the crash report and its box, an update and the English patch. Each loses nothing
// (the files stay as they were, nothing is left behind) and says a full disk where that is the
// cause, today's words otherwise.
//
// The disk is the writers' test seam, which makes a write fail with the system's own error on
// every target; natively it is also a small tmpfs filled to the byte (and a read-only one), when
// the script that runs this program could mount them (KSN_TEST_FULL_DISK, KSN_TEST_READ_ONLY_DISK).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/process.hpp"
#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "data/write_error.hpp"
#include "host/crash_report.hpp"
#include "launcher/english_patch.hpp"
#include "launcher/update_install.hpp"
#include "support/launcher_setup_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

enum class Disk { full, read_only };
enum class Means { seam, tmpfs };

struct DiskCase {
  Disk disk;
  Means means;
};

std::string case_name(const testing::TestParamInfo<DiskCase>& info) {
  return std::string(info.param.disk == Disk::full ? "Full" : "ReadOnly") +
         (info.param.means == Means::seam ? "Seam" : "Tmpfs");
}

// Every file below the folder with its bytes ("name/" for a folder).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = text_from_path(it->path().lexically_relative(folder).generic_u8string());
    if (it->is_directory()) {
      out[name + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[name] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

// The folder whose writes fail, and the failure: through the seam, a folder of a temporary folder
// whose every write fails with the disk's error; on a tmpfs, a folder of the mounted disk, the full
// one filled to the byte once the test has laid out what was there before.
class FailingDisk {
 public:
  explicit FailingDisk(DiskCase c) : case_(c) {
    if (c.means == Means::seam) {
      seam_dir_ = std::make_unique<test::TempDir>("disk-\xC3\xBC");
      folder_ = seam_dir_->path();
      return;
    }
    const auto mounted = env_value(c.disk == Disk::full ? "KSN_TEST_FULL_DISK" : "KSN_TEST_READ_ONLY_DISK");
    if (!mounted || mounted->empty()) return;
    folder_ = path_from_text(*mounted);
    if (c.disk == Disk::full) {
      folder_ /= path_from_text("case-" + std::to_string(next_case++));
      fs::create_directories(folder_);
    }
  }
  ~FailingDisk() {
    set_write_fault_for_tests(nullptr);
    std::error_code ignored;
    if (case_.means == Means::tmpfs && case_.disk == Disk::full && !folder_.empty()) fs::remove_all(folder_, ignored);
  }

  // False, with the reason, when this kind of disk is not there to test on.
  bool available() const { return !folder_.empty(); }
  const fs::path& folder() const { return folder_; }
  std::string text() const { return text_from_path(folder_); }
  fs::path at(std::string_view relative) const { return folder_ / path_from_text(relative); }
  // Lays out a file before the disk fails (nothing can be laid out on the read-only tmpfs).
  bool lay_out(std::string_view relative, std::string_view bytes) const {
    if (case_.means == Means::tmpfs && case_.disk == Disk::read_only) return false;
    fs::create_directories(at(relative).parent_path());
    std::ofstream(at(relative), std::ios::binary) << bytes;
    return true;
  }

  // From here on every write below the folder fails.
  void fail() {
    if (case_.means == Means::seam) {
      const std::error_code error =
          case_.disk == Disk::full ? disk_full_error() : std::make_error_code(std::errc::read_only_file_system);
      const fs::path inside = fs::weakly_canonical(folder_);
      set_write_fault_for_tests([inside, error](const fs::path& path) {
        const fs::path where = fs::weakly_canonical(path);
        const bool below = std::mismatch(inside.begin(), inside.end(), where.begin(), where.end()).first == inside.end();
        return below ? error : std::error_code();
      });
      return;
    }
    if (case_.disk == Disk::read_only) return;
    // To the byte: large pieces, then single bytes, until the disk takes no more. Unbuffered, so
    // that no piece the disk refused waits in the stream to be tried again.
    std::ofstream filler;
    filler.rdbuf()->pubsetbuf(nullptr, 0);
    filler.open(at("filler"), std::ios::binary);
    const std::string piece(64 * 1024, 'f');
    for (std::size_t size = piece.size(); size > 0; size = size > 1 ? size / 2 : 0) {
      while (filler.write(piece.data(), static_cast<std::streamsize>(size)) && filler.flush()) {
      }
      filler.clear();
    }
  }
  // What stands below the folder, the filler left out.
  std::map<std::string, std::string> contents() const {
    auto out = snapshot(folder_);
    out.erase("filler");
    return out;
  }

  static std::string skip_reason(DiskCase c) {
    return c.disk == Disk::full ? "no small tmpfs was mounted for this run (KSN_TEST_FULL_DISK); the seam cases ran"
                                : "no read-only tmpfs was mounted for this run (KSN_TEST_READ_ONLY_DISK); the seam "
                                  "cases ran";
  }

 private:
  static inline int next_case = 0;
  DiskCase case_;
  std::unique_ptr<test::TempDir> seam_dir_;
  fs::path folder_;
};

class OnAFailingDisk : public testing::TestWithParam<DiskCase> {
 protected:
  void SetUp() override {
    if (!disk_.available()) GTEST_SKIP() << FailingDisk::skip_reason(GetParam());
  }
  bool full() const { return GetParam().disk == Disk::full; }

  FailingDisk disk_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Disks, OnAFailingDisk,
                         testing::Values(DiskCase{Disk::full, Means::seam}, DiskCase{Disk::read_only, Means::seam},
                                         DiskCase{Disk::full, Means::tmpfs}, DiskCase{Disk::read_only, Means::tmpfs}),
                         case_name);

// The settings warning names the full disk, once per run; the file stays as it was.
TEST_P(OnAFailingDisk, SettingsWarningNamesTheCause) {
  const test::ScopedEnv appdata("APPDATA", disk_.text());
  const bool laid_out = disk_.lay_out("tidewell/config.ini", "root=C:/old\r\n");
  std::vector<std::string> warnings;
  set_settings_warning_box([&](const std::string& text) { warnings.push_back(text); });
  config_get("root");  // the lock file beside it, which stays once made
  disk_.fail();
  const auto before = disk_.contents();
  EXPECT_FALSE(config_set("root", "C:/new"));
  EXPECT_FALSE(config_set("lang", "en"));
  set_settings_warning_box(nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  const std::string path = disk_.text() + "/tidewell/config.ini";
  EXPECT_EQ(warnings[0], "Your settings could not be saved in:\n" + path + "\n\n" +
                             (full() ? "The disk is full." : "The folder may be read-only.") +
                             " The program works, but your choices will not be remembered.");
  EXPECT_EQ(disk_.contents(), before);
  if (laid_out) {
    EXPECT_EQ(test::read_file(disk_.at("tidewell/config.ini")), "root=C:/old\r\n");
  }
}

// A report that cannot be written in the data folder leaves the earlier one whole there, or none
// where there was none, and lands whole in the temporary folder.
TEST_P(OnAFailingDisk, CrashReportKeepsTheLastOne) {
  const test::TempDir temp("temp");
  const test::ScopedEnv appdata("APPDATA", disk_.text());
  const test::ScopedEnv tmpdir("TMPDIR", temp.text());
  const test::ScopedEnv tmp("TMP", temp.text());
  const test::ScopedEnv temp_var("TEMP", temp.text());
  for (const bool earlier : {true, false}) {
    std::error_code ignored;
    fs::remove(disk_.at("tidewell/crash.txt"), ignored);
    fs::remove(temp.path() / "crash.txt", ignored);
    if (earlier && !disk_.lay_out("tidewell/crash.txt", "the last report\n")) continue;
    if (!earlier) fs::create_directories(disk_.at("tidewell"), ignored);
    disk_.fail();
    const auto before = disk_.contents();
    const std::string message = "The program crashed, code 0xC0000005, at kestrin.exe+0x1A2B " + std::string(9000, 'x');
    const std::string path = write_crash_report(message);
    set_write_fault_for_tests(nullptr);
    EXPECT_EQ(disk_.contents(), before) << (earlier ? "over an earlier report" : "where there was none");
    EXPECT_EQ(path_from_text(path), temp.path() / "crash.txt");
    EXPECT_EQ(test::read_text(path_from_text(path)), crash_report_text(message, nullptr));
  }
}

// A fault right at the start with the launcher's setting not stored: the box says to hold Shift,
// and no settings box comes before it. (On the read-only tmpfs no setting could be laid out: there
// the launcher opens anyway, and the box says so.)
TEST_P(OnAFailingDisk, CrashBoxPromisesOnlyWhatWasStored) {
  const test::ScopedEnv appdata("APPDATA", disk_.text());
  const bool laid_out = disk_.lay_out("tidewell/config.ini", "launcher=skip\r\n");
  int settings_boxes = 0;
  set_settings_warning_box([&](const std::string&) { ++settings_boxes; });
  disk_.fail();
  const std::string text = crash_dialog_text(true);
  set_write_fault_for_tests(nullptr);
  EXPECT_EQ(settings_boxes, 0);
  EXPECT_EQ(text, laid_out ? "The program stopped unexpectedly.\n\nIt stopped right at the start, so the copy of the "
                             "game may be damaged. To open the launcher, hold Shift while the program starts: choose "
                             "the game's folder again, or copy the game's files again."
                           : "The program stopped unexpectedly.\n\nIt stopped right at the start, so the copy of the "
                             "game may be damaged. The launcher opens the next time you start the program: choose the "
                             "game's folder again, or copy the game's files again.");
  if (GetParam().means == Means::tmpfs) {
    set_settings_warning_box(nullptr);
    return;
  }
  // Where the store succeeds, the box says the launcher opens, as it now does.
  EXPECT_EQ(crash_dialog_text(true),
            "The program stopped unexpectedly.\n\nIt stopped right at the start, so the copy of the game may be "
            "damaged. The launcher opens the next time you start the program: choose the game's folder again, or copy "
            "the game's files again.");
  EXPECT_EQ(config_get("launcher"), "");
  // Later than that, nothing is stored and nothing said about the launcher.
  config_set("launcher", "skip");
  EXPECT_EQ(crash_dialog_text(false), "The program stopped unexpectedly.");
  EXPECT_EQ(config_get("launcher"), "skip");
  set_settings_warning_box(nullptr);
  EXPECT_EQ(settings_boxes, 0);
}

// Before the fix the crash box's store of the launcher setting rewrote the file even where it held
// that value already, so that on a full disk the box said to hold Shift although the launcher was to
// open anyway. A store that changes nothing writes nothing: the box promises the launcher, no
// settings box comes before it, and the disk is left as it was.
TEST_P(OnAFailingDisk, CrashBoxPromisesTheLauncherThatOpensAnyway) {
  const test::ScopedEnv appdata("APPDATA", disk_.text());
  // A full tmpfs takes one layout only; nothing can be laid out on the read-only one, where the
  // missing file opens the launcher as well.
  std::vector<const char*> files{"launcher=\r\n", "lang=ja\r\n"};
  if (GetParam().means == Means::tmpfs) files.resize(1);
  int settings_boxes = 0;
  set_settings_warning_box([&](const std::string&) { ++settings_boxes; });
  for (const char* file : files) {
    SCOPED_TRACE(file);
    disk_.lay_out("tidewell/config.ini", file);
    config_get("launcher");  // the lock file beside it, which stays once made
    disk_.fail();
    const auto before = disk_.contents();
    const std::string text = crash_dialog_text(true);
    set_write_fault_for_tests(nullptr);
    EXPECT_EQ(text,
              "The program stopped unexpectedly.\n\nIt stopped right at the start, so the copy of the game may be "
              "damaged. The launcher opens the next time you start the program: choose the game's folder again, or "
              "copy the game's files again.");
    EXPECT_EQ(disk_.contents(), before);
  }
  set_settings_warning_box(nullptr);
  EXPECT_EQ(settings_boxes, 0);
}

// The release of the update tests: a program and one data file.
struct Release {
  Bytes zip = test::zip_archive({{.name = "tidewell/kestrin.exe", .contents = "new program"},
                                 {.name = "tidewell/data/known_versions.txt", .contents = "versions"}});
  std::string sums = sha256_bytes(zip) + "  tidewell-windows-x64.zip\n";
};

// The update says the disk is full with the program's folder, and offers no download page then.
TEST_P(OnAFailingDisk, UpdateNamesTheFullDisk) {
  disk_.lay_out("program/kestrin.exe", "old program");
  const Release release;
  UpdateServices services;
  services.folder = disk_.text() + "/program";
  services.base = "https://web.example.test/r/";
  services.files = &system_install_files();
  services.get = [&](std::string_view url, std::string&) -> std::string {
    return url.ends_with(".zip") ? release.zip : release.sums;
  };
  disk_.fail();
  const auto before = disk_.contents();
  bool disk_full = !full();
  const std::string message = install_update(services, [](const std::string&) {}, &disk_full);
  set_write_fault_for_tests(nullptr);
  EXPECT_EQ(message, full() ? "The update could not be written to the program's folder, " + services.folder +
                                  ": the disk is full."
                            : "The update could not be written to the program's folder (is it in a protected place?).");
  EXPECT_EQ(disk_full, full());
  EXPECT_EQ(disk_.contents(), before);
}

// The English patch names the full disk with the language folder, whether its list of copies or a
// copy met it; the setting is not changed.
TEST_P(OnAFailingDisk, EnglishPatchNamesTheFullDisk) {
  const test::SetupEnvironment env;
  const test::TempDir patch("patch");
  patch.write("KESTRIN.IMG", "english image");
  patch.write("SCENARIO.CPK", "english scenario");
  patch.write("graph/GRAPH.CPK", "english graph");
  disk_.lay_out("game/KESTRIN.IMG", "japanese image");
  disk_.lay_out("game/lang/en/extracted/graph/keep.txt", "a user's file");
  const std::string root = disk_.text() + "/game";
  const std::string language = text_from_path(path_from_text(root) / "lang" / "en" / "extracted");
  config_set("lang", "ja");
  // The journal is written first; then, with the journal allowed, the first copy.
  for (const bool journal_fails : {true, false}) {
    test::ScriptedDialogs dialogs;
    test::FaultyFiles files;
    SetupContext setup{dialogs, files, test::table_of("")};
    dialogs.picks = {patch.text()};
    dialogs.answers = {BoxAnswer::ok};
    disk_.fail();
    if (!journal_fails && GetParam().means == Means::seam) {
      // Only the copies fail: the seam then stands for a disk whose last room the list took.
      const fs::path first_copy = path_from_text(language) / "KESTRIN.IMG.new";
      const std::error_code error =
          full() ? disk_full_error() : std::make_error_code(std::errc::read_only_file_system);
      set_write_fault_for_tests(
          [first_copy, error](const fs::path& path) { return path == first_copy ? error : std::error_code(); });
    } else if (!journal_fails) {
      continue;  // a real disk fails the list first
    }
    const auto before = disk_.contents();
    EXPECT_FALSE(add_english_patch(root, setup));
    set_write_fault_for_tests(nullptr);
    ASSERT_FALSE(dialogs.boxes.empty());
    const std::string source = text_from_path(patch.path() / "KESTRIN.IMG");
    const std::string reason = journal_fails ? "the list of the copies could not be written" : "the copy could not be written";
    EXPECT_EQ(dialogs.boxes.back().text, full() ? "Could not copy " + source + " into " + language + ": the disk is full."
                                                : "Could not copy " + source + ":\n" + reason)
        << (journal_fails ? "the list" : "a copy");
    // The addition's lock stays, empty, where it could be made, as every lock file of the program
    // does; nothing else is left.
    auto after = disk_.contents();
    if (!before.count("game/lang.lock") && after.count("game/lang.lock")) {
      EXPECT_EQ(after["game/lang.lock"], "");
      after.erase("game/lang.lock");
    }
    EXPECT_EQ(after, before) << (journal_fails ? "the list" : "a copy");
    EXPECT_EQ(config_get("lang"), "ja");
  }
}

// The system's own codes for a full disk, and the C runtime's, are a full disk; a refused or
// read-only folder is not.
TEST(WriteError, TellsAFullDiskFromOtherFailures) {
#ifdef _WIN32
  const int full_codes[] = {112, 39};  // ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL
  const int other_codes[] = {5, 19};   // ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT
#else
  const int full_codes[] = {ENOSPC, EDQUOT};
  const int other_codes[] = {EACCES, EROFS};
#endif
  for (const int code : full_codes) EXPECT_TRUE(disk_is_full({code, std::system_category()})) << code;
  for (const int code : other_codes) EXPECT_FALSE(disk_is_full({code, std::system_category()})) << code;
  EXPECT_TRUE(disk_is_full(disk_full_error()));
  EXPECT_TRUE(disk_is_full(std::make_error_code(std::errc::no_space_on_device)));
  EXPECT_FALSE(disk_is_full(std::make_error_code(std::errc::permission_denied)));
  EXPECT_FALSE(disk_is_full(std::make_error_code(std::errc::read_only_file_system)));
  EXPECT_FALSE(disk_is_full({}));
}

}  // namespace
}  // namespace ksn
