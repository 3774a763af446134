#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "data/text_path.hpp"
#include "launcher/install_journal.hpp"
#include "launcher/update_install.hpp"
#include "data/process.hpp"
#include "support/costly_paths.hpp"
#include "support/crash_child.hpp"
#include "support/install_journals.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/user_entries.hpp"
#include "support/zip_writer.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::zip_archive;
using Snapshot = std::map<std::string, Bytes>;

// Every file below folder with its contents (folders as "name/", links as where they lead, read-only
// files marked), for before-and-after comparisons.
Snapshot snapshot(const fs::path& folder) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string name = text_from_path(e.path().lexically_relative(folder).generic_u8string());
    const bool folder_entry = e.is_directory() && !e.is_symlink();
    const bool plain = e.is_regular_file() && !e.is_symlink() &&
                       (e.symlink_status().permissions() & fs::perms::owner_write) != fs::perms::none;
    s[folder_entry ? name + "/" : name] =
        folder_entry ? "" : plain ? test::read_file(e.path()) : test::UserEntries::describe(e.path());
  }
  return s;
}

TEST(UpdateChecksum, FindsTheArchiveLine) {
  const std::string digest(64, 'a');
  struct Case {
    std::string sums;
    std::string found;
  } cases[] = {
      {digest + "  tidewell-windows-x64.zip\n", digest},
      {"00  other.zip\n" + digest + "  tidewell-windows-x64.zip", digest},
      {"ABCDEF *tidewell-windows-x64.zip\r\n", "abcdef"},
      {"abc tidewell-windows-x64.zip  \r \r\n", "abc"},
      {"abc\ttidewell-windows-x64.zip\n", ""},
      {"abc  tidewell-windows-x64.zip.sig\n", ""},
      {"abc  **tidewell-windows-x64.zip\n", ""},
      {"\n\n  \nabc\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(find_checksum(c.sums, "tidewell-windows-x64.zip"), c.found) << c.sums;
}

TEST(UpdateChecksum, Sha256) {
  EXPECT_EQ(sha256_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padded block.
  EXPECT_EQ(sha256_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_bytes(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(UpdateEntryPath, InstallsOnlySafeNames) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"top/kestrin.exe", "kestrin.exe"},
      {"any-name/data/known_versions.txt", "data/known_versions.txt"},
      {"top/skins/a b/c.png", "skins/a b/c.png"},
      {"kestrin.exe", ""},
      {"top/", ""},
      {"", ""},
      {"top//x", ""},
      {"top/a//x", ""},
      {"top/../x", ""},
      {"top/a/../x", ""},
      {"top/./x", ""},
      {"top/C:/x", ""},
      {"top/a:b", ""},
      {"top/a\\b", ""},
      {"top/portable.txt", ""},
      {"top/PORTABLE.TXT", ""},
      {"top/portable-data/save/x", ""},
      {"top/Portable-Data/x", ""},
      {"top/portable-datax", "portable-datax"},
      {"top/update-leftovers.txt", ""},
      {"top/Update-Leftovers.3.txt", ""},
      {"top/update-leftovers.x.txt", "update-leftovers.x.txt"},
      {"top/con", ""},
      {"top/data/NUL.txt", ""},
      {"top/com1.dll", ""},
      {"top/lpt9", ""},
      {"top/console.txt", "console.txt"},
      {"top/x.", ""},
      {"top/x ", ""},
      {"top/dir./x", ""},
      {"top/a?b", ""},
      {"top/a\x01", ""},
      // Short (8.3) forms may name another file than their text; a "~" without a digit is a name.
      {"top/KESTRI~1.EXE", ""},
      {"top/data~2/x", ""},
      {"top/~1", ""},
      {"top/a~b.txt", "a~b.txt"},
      {"top/a~", "a~"},
      // Windows takes COM and LPT with a superscript one, two or three for a port as well.
      {"top/COM\xC2\xB9", ""},
      {"top/com\xC2\xB2.dll", ""},
      {"top/data/lpt\xC2\xB3.txt", ""},
      {"top/com\xC2\xB9x", "com\xC2\xB9x"},
      {"top/caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"top/\xFF.txt", ""},
      {"top/a\xC3", ""},
      {"top/\xED\xA0\x80", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(update_entry_path(c.name), c.path) << c.name;
}

// The real file system, with one chosen operation made to fail, and the process ended before a
// chosen change (as a crash would end it: no destructor, no flush, nothing after).
class FailingFiles final : public InstallFiles {
 public:
  enum class Op { write, read, rename, move_aside, remove, write_atomically };
  Op fail_op = Op::rename;
  int fail_at = 0;  // 1-based count of fail_op; 0 fails nothing
  int fail_from = 0;  // every fail_op from this count on fails too (0: only fail_at)
  bool nothing_moves_back = false;  // once fail_op has failed, every move and rename fails too
  int count = 0;
  test::CrashCounter crash;  // ends the process before a chosen change
  std::string undeletable;   // a file name that is never removed, as the running old program's
  // The running program's file name: Windows lets it be moved to another name, never removed or
  // replaced.
  std::string running;
  // Refuses a chosen move or rename (from, to), as a scanner that holds a file for a moment would.
  std::function<bool(const fs::path& from, const fs::path& to)> refuse;

  Status status(const fs::path& p) noexcept override { return real().status(p); }
  install_detail::Entry entry(const fs::path& p) noexcept override { return real().entry(p); }
  void create_folders(const fs::path& p) noexcept override {
    if (change("create folders")) real().create_folders(p);
  }
  bool write(const fs::path& p, std::string_view b) noexcept override {
    return change("write") && !hit(Op::write) && real().write(p, b);
  }
  std::optional<Bytes> read(const fs::path& p) noexcept override {
    if (hit(Op::read)) return Bytes("garbled");
    return real().read(p);
  }
  bool write_atomically(const fs::path& p, std::string_view b) noexcept override {
    return change("write atomically") && !hit(Op::write_atomically) && real().write_atomically(p, b);
  }
  bool rename(const fs::path& a, const fs::path& b) noexcept override {
    if (!change(program_step("rename", a, b)) || blocked(a, b) || (is_running(b) && entry(b).kind != install_detail::Entry::Kind::missing)) {
      return false;
    }
    return !hit(Op::rename) && real().rename(a, b);
  }
  bool move_aside(const fs::path& a, const fs::path& b) noexcept override {
    return change(program_step("move aside", a, b)) && !blocked(a, b) && !hit(Op::move_aside) && real().move_aside(a, b);
  }
  bool clear_read_only(const fs::path& p) noexcept override {
    return change("clear read-only") && real().clear_read_only(p);
  }
  bool remove(const fs::path& p) noexcept override {
    if (!change(program_step("remove", p, p))) return false;
    if ((!undeletable.empty() && p.filename() == path_from_text(undeletable)) || is_running(p)) return false;
    return !hit(Op::remove) && real().remove(p);
  }

 private:
  static InstallFiles& real() { return system_install_files(); }
  bool hit(Op op) {
    if (op != fail_op) return false;
    ++count;
    const bool fails = count == fail_at || (fail_from > 0 && count >= fail_from);
    failed_ = failed_ || fails;
    return fails;
  }
  bool blocked(const fs::path& from, const fs::path& to) {
    return (nothing_moves_back && failed_) || (refuse && refuse(from, to));
  }
  bool is_running(const fs::path& p) const { return !running.empty() && p.filename() == path_from_text(running); }
  bool failed_ = false;
  bool change(std::string_view kind) { return crash.change(kind); }
  // The program file's own moves are steps of their own: between its two renames lies the one
  // moment of an install that cannot be mended, which a crash test must meet.
  static std::string program_step(std::string_view kind, const fs::path& from, const fs::path& to) {
    const bool program = text_from_path(from.filename()).starts_with("kestrin.exe") ||
                         text_from_path(to.filename()).starts_with("kestrin.exe");
    return std::string(kind) + (program ? " (the program file)" : "");
  }
};

struct Folder {
  TempDir dir{"ksn-update"};
  Folder() {
    dir.write("kestrin.exe", "old program");
    dir.write("data/a.txt", "old a");
    dir.write("portable.txt", "");
    dir.write("data/keep.old", "a user's own file");
  }
};

// The update's journal, its targets unchecked: for journals a test writes itself.
const install_detail::JournalKind any_update_journal{"tidewell update journal 1", "update-leftovers", ".txt",
                                                     [](std::string_view) { return true; }};

const InstallPlan plan{{"data/a.txt", "new a"}, {"data/new/b.txt", "new b"}, {"kestrin.exe", "new program"}, {"z.txt", "z"}};

TEST(UpdateSwap, PlanKeepsOnePathPerFile) {
  // Before the fix, "Data/A.txt" and "data/a.txt" were two plan paths for one Windows file.
  auto plan = make_install_plan({{"top/Data/A.txt", "first"}, {"top/data/a.txt", "second"}, {"top/x", "x"}, {"x", "no top"}});
  EXPECT_EQ(plan, (InstallPlan{{"data/a.txt", "second"}, {"x", "x"}}));
}

TEST(UpdateSwap, PlanKeepsOnePathPerFileBeyondAscii) {
  // Before the fix, only ASCII letters were compared without case, and each of these pairs gave
  // two plan paths for what Windows may take for one file.
  struct Case {
    std::map<std::string, Bytes> entries;
    InstallPlan plan;
  } cases[] = {
      {{{"top/Caf\xC3\x89.txt", "first"}, {"top/caf\xC3\xA9.txt", "second"}}, {{"caf\xC3\xA9.txt", "second"}}},
      {{{"top/\xD0\x94/a", "first"}, {"top/\xD0\xB4/A", "second"}}, {{"\xD0\xB4/A", "second"}}},
      // A dotless i and a long s have ASCII capitals.
      {{{"top/FILE", "first"}, {"top/f\xC4\xB1le", "second"}}, {{"f\xC4\xB1le", "second"}}},
      {{{"top/S.txt", "first"}, {"top/\xC5\xBF.txt", "second"}}, {{"\xC5\xBF.txt", "second"}}},
      {{{"top/a\xC3\xA9", "a"}, {"top/b\xC3\xA9", "b"}}, {{"a\xC3\xA9", "a"}, {"b\xC3\xA9", "b"}}},
  };
  for (auto& c : cases) {
    const std::string first = c.entries.begin()->first;
    EXPECT_EQ(make_install_plan(std::move(c.entries)), c.plan) << first;
  }
}

TEST(UpdateSwap, PlanTakesTheContentsOver) {
  // Before the fix, the plan copied every entry, and the archive's files were held twice.
  std::map<std::string, Bytes> entries{{"top/big.bin", Bytes(1 << 20, 'b')}};
  const char* const data = entries.begin()->second.data();
  const InstallPlan plan = make_install_plan(std::move(entries));
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan.begin()->second.data(), data);
}

TEST(UpdateSwap, InstallsAndCleansUpOnlyItsOwnLeftovers) {
  Folder f;
  FailingFiles files;
  auto result = apply_install_plan(files, f.dir.path(), plan);
  ASSERT_EQ(result.kind, InstallResult::Kind::installed);
  Snapshot after = snapshot(f.dir.path());
  EXPECT_EQ(after["kestrin.exe"], "new program");
  EXPECT_EQ(after["kestrin.exe.old"], "old program");
  EXPECT_EQ(after["data/new/b.txt"], "new b");
  EXPECT_EQ(after.count("data/a.txt.new"), 0u);

  f.dir.write("other/stray.old", "not the installer's");
  delete_update_leftovers(files, f.dir.path());
  Snapshot clean = snapshot(f.dir.path());
  EXPECT_EQ(clean, (Snapshot{{"data/", ""},
                             {"data/a.txt", "new a"},
                             {"data/keep.old", "a user's own file"},
                             {"data/new/", ""},
                             {"data/new/b.txt", "new b"},
                             {"kestrin.exe", "new program"},
                             {"other/", ""},
                             {"other/stray.old", "not the installer's"},
                             {"portable.txt", ""},
                             {"z.txt", "z"}}));
}

// The journal an install leaves, or an empty text when there is none.
std::string journal_in(const Snapshot& s, const std::string& name = "update-leftovers.txt") {
  auto it = s.find(name);
  return it == s.end() ? std::string() : it->second;
}

TEST(UpdateSwap, LeftoverThatCouldNotBeDeletedIsKeptForNextStart) {
  Folder f;
  FailingFiles files;
  ASSERT_EQ(apply_install_plan(files, f.dir.path(), plan).kind, InstallResult::Kind::installed);
  EXPECT_EQ(journal_in(snapshot(f.dir.path())).rfind("tidewell update journal 1\nstate finished\n", 0), 0u);
  FailingFiles stuck;
  stuck.fail_op = FailingFiles::Op::remove;
  stuck.fail_at = 1;  // as the running program's own ".old" file would
  delete_update_leftovers(stuck, f.dir.path());
  Snapshot s = snapshot(f.dir.path());
  EXPECT_EQ(s.count("data/a.txt.old"), 1u);
  EXPECT_EQ(s.count("kestrin.exe.old"), 0u);
  EXPECT_NE(journal_in(s), "");
  FailingFiles working;
  delete_update_leftovers(working, f.dir.path());
  s = snapshot(f.dir.path());
  EXPECT_EQ(s.count("data/a.txt.old") + s.count("update-leftovers.txt"), 0u);

  // An ".old" file whose target is missing may be the only copy left: it stays, with its journal.
  ASSERT_EQ(apply_install_plan(working, f.dir.path(), plan).kind, InstallResult::Kind::installed);
  fs::remove(f.dir.path() / "data" / "a.txt");
  delete_update_leftovers(working, f.dir.path());
  s = snapshot(f.dir.path());
  EXPECT_EQ(s["data/a.txt.old"], "new a");
  EXPECT_EQ(s.count("kestrin.exe.old"), 0u);
  EXPECT_NE(journal_in(s), "");
}

TEST(UpdateSwap, AJournalKeptForAnOldFileNamesNoneOfTheNextInstallsFiles) {
  // A journal stays while an old file of its install cannot be deleted (the running program's). A
  // next install that took a name it gives would have its only old copy deleted by that journal.
  Folder f;
  FailingFiles files;
  ASSERT_EQ(apply_install_plan(files, f.dir.path(), plan).kind, InstallResult::Kind::installed);
  const Snapshot first = [&] {
    FailingFiles stuck;
    stuck.undeletable = "kestrin.exe.old";
    delete_update_leftovers(stuck, f.dir.path());
    Snapshot s = snapshot(f.dir.path());
    EXPECT_EQ(s.count("data/a.txt.old"), 0u);
    EXPECT_EQ(s.count("kestrin.exe.old"), 1u);
    s.erase("kestrin.exe.old");
    s.erase("update-leftovers.txt");
    return s;
  }();
  // The next install fails halfway and cannot undo itself; the next starts do.
  FailingFiles failing;
  failing.undeletable = "kestrin.exe.old";  // the old program still runs
  failing.fail_at = 2;  // kestrin.exe's new file refused
  failing.nothing_moves_back = true;  // and every move back
  const InstallPlan newer{{"data/a.txt", "newer a"}, {"kestrin.exe", "newer program"}};
  EXPECT_EQ(apply_install_plan(failing, f.dir.path(), newer).kind, InstallResult::Kind::left_changed);
  delete_update_leftovers(files, f.dir.path());
  delete_update_leftovers(files, f.dir.path());
  EXPECT_EQ(snapshot(f.dir.path()), first);
}

TEST(UpdateSwap, JournalsOfAMegabyteAreReadInEveryShape) {
  // Before the fix every folder was compared with every file: seconds for a megabyte, at each start.
  const install_detail::JournalKind& kind = any_update_journal;
  for (const auto& shape : test::journal_shapes) {
    SCOPED_TRACE(shape.what);
    install_detail::Journal journal = shape.journal(1 << 20);
    journal.program = journal.steps.back().target;
    const std::string text = journal_text(kind, journal);
    ASSERT_GE(text.size(), 900'000u);
    const std::optional<install_detail::Journal> read = install_detail::parse_journal(kind, text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->folders, journal.folders);
    EXPECT_EQ(read->steps.size(), journal.steps.size());

    install_detail::Journal stray_folder = journal;
    stray_folder.folders.push_back(journal.folders.back() + "/empty");
    install_detail::Journal stray_program = journal;
    stray_program.program = journal.folders.back();
    for (const auto& changed : {stray_folder, stray_program}) {
      EXPECT_FALSE(install_detail::parse_journal(kind, journal_text(kind, changed)));
    }
  }
}

TEST(UpdateSwap, AMegabyteJournalNamingOneFolderOnEveryLineIsSettled) {
  // Before the fix every file of the journal compared each line of its folder again: seconds for a
  // megabyte, before the launcher's window at every start.
  install_detail::Journal journal = test::repeated_folder_journal(1 << 20);
  const std::string text = journal_text(any_update_journal, journal);
  ASSERT_GE(text.size(), 900'000u);
  struct Case {
    const char* what;
    bool users_file;  // a file of the user's in the folder the change made
  } cases[] = {{"the folder holds only the change's copy", false}, {"the folder holds a file of the user's", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.dir.write("update-leftovers.txt", text);
    f.dir.write(journal.steps.front().fresh, "x");  // the copy the crash cut short
    if (c.users_file) f.dir.write("d/mine.txt", "the user's");
    FailingFiles files;
    delete_update_leftovers(files, f.dir.path());  // a start
    const Snapshot s = snapshot(f.dir.path());
    EXPECT_EQ(s.count("update-leftovers.txt") + s.count(journal.steps.front().fresh), 0u);
    EXPECT_EQ(s.count("d/e0/"), 0u);
    EXPECT_EQ(s.count("d/"), c.users_file ? 1u : 0u);
    EXPECT_EQ(s.count("d/mine.txt"), c.users_file ? 1u : 0u);
    EXPECT_EQ(s.at("kestrin.exe"), "old program");
  }
}

TEST(UpdateSwap, AJournalsFoldersEachHoldOneOfItsFiles) {
  const install_detail::JournalKind& kind = any_update_journal;
  struct Case {
    std::vector<std::string> folders;
    std::vector<std::string> targets;
    bool whole;
  } cases[] = {
      {{"a", "a/b"}, {"a/b/c"}, true},
      {{"a/b", "a"}, {"x", "a/b/c"}, true},
      {{"a"}, {"a"}, false},       // the file itself, not below it
      {{"a"}, {"ab/c"}, false},    // a longer name, not a folder
      {{"a/b"}, {"a/bc/d", "a/c"}, false},
      {{"a", "b"}, {"a/c"}, false},
      {{"a", "a"}, {"a/c"}, true},
  };
  for (const auto& c : cases) {
    install_detail::Journal journal;
    journal.folders = c.folders;
    for (const std::string& target : c.targets) journal.steps.push_back({target, target + ".new", "", 1});
    EXPECT_EQ(install_detail::parse_journal(kind, journal_text(kind, journal)).has_value(), c.whole) << c.folders[0];
  }
}

TEST(UpdateSwap, AJournalAfterAFreeNameIsSettled) {
  // Two journals may stand at once (the first kept for an old file that could not be deleted yet);
  // once the first is settled and removed, the second stands after a free name and is still found.
  install_detail::Journal finished;
  finished.state = install_detail::Journal::State::finished;
  finished.steps.push_back({"data/a.txt", "data/a.txt.1.new", "data/a.txt.1.old", 5});
  const std::string journal = journal_text(any_update_journal, finished);
  Folder f;
  f.dir.write("data/a.txt", "new a");
  f.dir.write("data/a.txt.1.old", "old a");
  f.dir.write("update-leftovers.1.txt", journal);
  FailingFiles files;
  delete_update_leftovers(files, f.dir.path());
  const Snapshot s = snapshot(f.dir.path());
  EXPECT_EQ(s.count("data/a.txt.1.old") + s.count("update-leftovers.1.txt"), 0u);
  EXPECT_EQ(s.at("data/a.txt"), "new a");
}

TEST(UpdateSwap, AListOfAnEarlierVersionOrTheUsersIsNotTheJournal) {
  // Before the fix, any file named update-leftovers.txt was taken for the list: the ".old" files
  // it named were deleted at the next start, and the file itself with its read-only attribute
  // cleared. A list of an earlier version cannot be told from the user's file, so it is left alone.
  install_detail::Journal finished;
  finished.state = install_detail::Journal::State::finished;
  finished.steps.push_back({"data/a.txt", "data/a.txt.new", "data/a.txt.old", 5});
  // A whole journal that names the user's data/a.txt.old as an old file to delete.
  const std::string journal = journal_text(any_update_journal, finished);
  enum class Form { plain, read_only, folder, link };
  struct Case {
    const char* what;
    std::string text;
    Form form;
    bool is_journal;
  } cases[] = {
      {"the installer's journal", journal, Form::plain, true},  // the fixture's control
      {"a list of an earlier version", "z.txt\ndata/a.txt\tdata/a.txt.old\n", Form::plain, false},
      {"the user's read-only notes", "data/a.txt\n", Form::read_only, false},
      {"the user's empty file", "", Form::plain, false},
      {"a journal cut off", journal.substr(0, journal.size() - 2), Form::plain, false},
      {"a journal edited", journal.substr(0, 27) + "X" + journal.substr(28), Form::plain, false},
      {"a read-only journal", journal, Form::read_only, true},
      {"a folder", "", Form::folder, false},
      {"a link to a journal", journal, Form::link, false},
  };
  for (const auto& c : cases) {
    Folder f;
    f.dir.write("z.txt.old", "the only copy");
    f.dir.write("data/a.txt.old", "the user's old a");
    const fs::path list_path = f.dir.path() / "update-leftovers.txt";
    if (c.form == Form::folder) {
      f.dir.write("update-leftovers.txt/mine.txt", c.text);
    } else if (c.form == Form::link) {
      std::error_code ec;
      fs::create_symlink(path_from_text(f.dir.write("elsewhere/journal.txt", c.text)), list_path, ec);
      if (ec) continue;  // Wine makes no links from a Windows program
    } else {
      f.dir.write("update-leftovers.txt", c.text);
    }
    if (c.form == Form::read_only) {
      fs::permissions(list_path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    const std::string list = test::UserEntries::describe(list_path);
    FailingFiles files;
    delete_update_leftovers(files, f.dir.path());  // a start
    Snapshot s = snapshot(f.dir.path());
    EXPECT_EQ(s["z.txt.old"], "the only copy") << c.what;
    EXPECT_EQ(s.count("data/a.txt.old"), c.is_journal ? 0u : 1u) << c.what;
    std::error_code ec;
    if (c.is_journal) {
      fs::permissions(list_path, fs::perms::owner_write, fs::perm_options::add, ec);
      continue;
    }
    EXPECT_EQ(test::UserEntries::describe(list_path), list) << c.what;
    EXPECT_EQ(s["data/a.txt.old"], "the user's old a") << c.what;
    // An install writes its journal under a name of its own, and the next start removes it.
    const InstallPlan small{{"data/a.txt", "new a"}, {"kestrin.exe", "new program"}};
    ASSERT_EQ(apply_install_plan(files, f.dir.path(), small).kind, InstallResult::Kind::installed) << c.what;
    EXPECT_EQ(journal_in(snapshot(f.dir.path()), "update-leftovers.1.txt").rfind("tidewell update journal 1\n", 0), 0u) << c.what;
    delete_update_leftovers(files, f.dir.path());
    s = snapshot(f.dir.path());
    EXPECT_EQ(test::UserEntries::describe(list_path), list) << c.what;
    EXPECT_EQ(s.count("update-leftovers.1.txt") + s.count("data/a.txt.1.old") + s.count("kestrin.exe.old"), 0u) << c.what;
    EXPECT_EQ(s["data/a.txt.old"], "the user's old a") << c.what;
    EXPECT_EQ(s["z.txt.old"], "the only copy") << c.what;
    if (c.form == Form::read_only) fs::permissions(list_path, fs::perms::owner_write, fs::perm_options::add, ec);
  }
}

// Each failing write, read-back, move or rename leaves the folder exactly as it was.
TEST(UpdateSwap, EveryFailureLeavesTheFolderAsItWas) {
  struct Case {
    FailingFiles::Op op;
    int first, last;  // the counts of the operation that fail in turn
    InstallResult::Kind kind;
  } cases[] = {
      {FailingFiles::Op::write, 1, 4, InstallResult::Kind::not_written},       // four ".new" files
      {FailingFiles::Op::read, 1, 4, InstallResult::Kind::not_written},        // the four read-backs
      {FailingFiles::Op::write_atomically, 1, 2, InstallResult::Kind::not_written},  // the journal, before and after
      {FailingFiles::Op::rename, 1, 4, InstallResult::Kind::rolled_back},      // the four new files moved in
      {FailingFiles::Op::move_aside, 1, 2, InstallResult::Kind::rolled_back},  // the two old files moved aside
  };
  for (const auto& c : cases) {
    for (int at = c.first; at <= c.last; ++at) {
      Folder f;
      const Snapshot before = snapshot(f.dir.path());
      FailingFiles files;
      files.fail_op = c.op;
      files.fail_at = at;
      auto result = apply_install_plan(files, f.dir.path(), plan);
      EXPECT_EQ(result.kind, c.kind) << "operation " << static_cast<int>(c.op) << " failing at " << at;
      EXPECT_EQ(snapshot(f.dir.path()), before) << "operation " << static_cast<int>(c.op) << " failing at " << at;
    }
  }
}

TEST(UpdateSwap, FailedRollbackSaysWhatWasLeft) {
  Folder f;
  FailingFiles files;
  files.fail_op = FailingFiles::Op::rename;
  files.fail_at = 3;     // data/new/b.txt is in place, kestrin.exe moved aside; moving its new file in fails
  files.nothing_moves_back = true;  // and so does every move back
  auto result = apply_install_plan(files, f.dir.path(), plan);
  EXPECT_EQ(result.kind, InstallResult::Kind::left_changed);
  EXPECT_EQ(result.path, "data/a.txt");
  // The journal stays, so that the next start undoes what is left.
  FailingFiles working;
  delete_update_leftovers(working, f.dir.path());
  Snapshot s = snapshot(f.dir.path());
  EXPECT_EQ(s["kestrin.exe"], "old program");
  EXPECT_EQ(s["data/a.txt"], "old a");
  EXPECT_EQ(s.count("data/new/") + s.count("update-leftovers.txt") + s.count("kestrin.exe.old") + s.count("z.txt.new"), 0u);
}

// A release and the install around it, with downloads served from memory.
struct Release {
  std::map<std::string, std::string> files;  // file name under the base to contents
  std::map<std::string, std::string> errors;  // file name to the downloader's reason
};

UpdateServices services_for(const Release& release, const std::string& folder, InstallFiles& files) {
  UpdateServices s;
  s.folder = folder;
  s.base = "https://web.example.test/r/";
  s.files = &files;
  s.get = [&release](std::string_view url, std::string& error) -> std::string {
    std::string name(url.substr(url.rfind('/') + 1));
    if (auto e = release.errors.find(name); e != release.errors.end()) {
      error = e->second;
      return {};
    }
    auto it = release.files.find(name);
    if (it == release.files.end()) {
      error = "the server answered 404";
      return {};
    }
    return it->second;
  };
  return s;
}

Release release_of(const Bytes& zip, bool upper_case = false) {
  std::string digest = sha256_bytes(zip);
  if (upper_case) {
    for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return {{{"SHA256SUMS.txt", "0000  other.txt\n" + digest + (upper_case ? " *" : "  ") + "tidewell-windows-x64.zip\n"},
           {"tidewell-windows-x64.zip", zip}},
          {}};
}

const Bytes good_zip = zip_archive({{.name = "tidewell/kestrin.exe", .contents = "new program"},
                                    {.name = "tidewell/data/known_versions.txt", .contents = "versions", .method = 0},
                                    {.name = "tidewell/portable.txt", .contents = "never"},
                                    {.name = "tidewell/portable-data/save/x", .contents = "never"},
                                    {.name = "tidewell/../x", .contents = "never"}});

TEST(UpdateInstall, InstallsARelease) {
  TempDir dir("ksn-update");
  dir.write("kestrin.exe", "old program");
  FailingFiles files;
  Release release = release_of(good_zip, true);
  std::vector<std::string> stages;
  auto message = install_update(services_for(release, dir.text(), files), [&](const std::string& s) { stages.push_back(s); });
  EXPECT_EQ(message, "");
  EXPECT_EQ(stages, (std::vector<std::string>{"Downloading...", "Checking...", "Installing..."}));
  Snapshot after = snapshot(dir.path());
  EXPECT_EQ(journal_in(after).rfind("tidewell update journal 1\nstate finished\n", 0), 0u);
  after.erase("update-leftovers.txt");
  EXPECT_EQ(after, (Snapshot{{"data/", ""},
                             {"data/known_versions.txt", "versions"},
                             {"kestrin.exe", "new program"},
                             {"kestrin.exe.old", "old program"}}));
}

TEST(UpdateInstall, ARenamedProgramIsUpdatedUnderItsOwnName) {
  // Before the fix, a program renamed to "Kestrin (2).exe" got a kestrin.exe beside it, restarted
  // its old file, and was offered the same update at every start.
  TempDir dir("ksn-update");
  dir.write("Kestrin (2).exe", "old program");
  FailingFiles files;
  Release release = release_of(good_zip);
  auto services = services_for(release, dir.text(), files);
  services.program_name = "Kestrin (2).exe";
  EXPECT_EQ(install_update(services, [](const std::string&) {}), "");
  Snapshot after = snapshot(dir.path());
  EXPECT_NE(journal_in(after).find("\nprogram Kestrin (2).exe\n"), std::string::npos);
  after.erase("update-leftovers.txt");
  EXPECT_EQ(after, (Snapshot{{"data/", ""},
                             {"data/known_versions.txt", "versions"},
                             {"Kestrin (2).exe", "new program"},
                             {"Kestrin (2).exe.old", "old program"}}));

  // A name that cannot be an install path of its own (a short form) is refused, and nothing changes.
  TempDir other("ksn-update");
  other.write("KESTRI~1.EXE", "old program");
  const Snapshot before = snapshot(other.path());
  auto refused = services_for(release, other.text(), files);
  refused.program_name = "KESTRI~1.EXE";
  EXPECT_EQ(install_update(refused, [](const std::string&) {}),
            "The program's file name (KESTRI~1.EXE) cannot take an update. Name it kestrin.exe and try again.");
  EXPECT_EQ(snapshot(other.path()), before);
}

TEST(UpdateInstall, RefusalsChangeNothing) {
  Bytes tampered = good_zip;
  Release tampered_release = release_of(good_zip);
  tampered_release.files["tidewell-windows-x64.zip"][40] ^= 1;
  Release no_line = release_of(good_zip);
  no_line.files["SHA256SUMS.txt"] = "0000  other.txt\n";
  Release sums_missing = release_of(good_zip);
  sums_missing.errors["SHA256SUMS.txt"] = "the server answered 404";
  Release cut = release_of(good_zip);
  cut.errors["tidewell-windows-x64.zip"] = "the download was cut off";
  Bytes broken = good_zip;
  broken[broken.size() - 5] ^= 0x40;  // the directory offset now points elsewhere
  Release unreadable = release_of(broken);
  Release flat = release_of(zip_archive({{.name = "kestrin.exe", .contents = "x"}, {.name = "data/a", .contents = "y"}}));
  struct Case {
    const char* what;
    const Release* release;
    std::string folder_override;
    std::string message;
  } cases[] = {
      {"tampered archive", &tampered_release, "", "The download did not match its checksum, so it was not installed."},
      {"no line for the archive", &no_line, "", "The download did not match its checksum, so it was not installed."},
      {"list not found", &sums_missing, "", "The update could not be downloaded (the server answered 404)."},
      {"archive cut off", &cut, "", "The update could not be downloaded (the download was cut off)."},
      {"damaged archive", &unreadable, "", "The update could not be read (the zip is damaged)."},
      {"no top folder", &flat, "", "The download does not hold the program, so it was not installed."},
  };
  for (const auto& c : cases) {
    TempDir dir("ksn-update");
    dir.write("kestrin.exe", "old program");
    const Snapshot before = snapshot(dir.path());
    FailingFiles files;
    auto message = install_update(services_for(*c.release, dir.text(), files), [](const std::string&) {});
    EXPECT_EQ(message, c.message) << c.what;
    EXPECT_EQ(snapshot(dir.path()), before) << c.what;
  }
  FailingFiles files;
  Release good = release_of(good_zip);
  EXPECT_EQ(install_update(services_for(good, "", files), [](const std::string&) {}), "The program's folder is not known.");
  auto no_base = services_for(good, "x", files);
  no_base.base.clear();
  EXPECT_EQ(install_update(no_base, [](const std::string&) {}), "The update could not be downloaded (bad address).");
}

TEST(UpdateInstall, ProtectedFolderAndThrowingDownloader) {
  TempDir dir("ksn-update");
  dir.write("kestrin.exe", "old program");
  const Snapshot before = snapshot(dir.path());
  FailingFiles files;
  files.fail_op = FailingFiles::Op::write;
  files.fail_at = 1;
  files.fail_from = 1;
  Release good = release_of(good_zip);
  EXPECT_EQ(install_update(services_for(good, dir.text(), files), [](const std::string&) {}),
            "The update could not be written to the program's folder (is it in a protected place?).");
  EXPECT_EQ(snapshot(dir.path()), before);

  auto throwing = services_for(good, dir.text(), files);
  throwing.get = [](std::string_view, std::string&) -> std::string { throw std::runtime_error("out of memory"); };
  EXPECT_EQ(install_update(throwing, [](const std::string&) {}), "The update could not be read (out of memory).");
}

TEST(UpdateUserFiles, NoFileOrLinkOfTheUsersIsTouched) {
  // Before the fix, the update wrote through a link at "kestrin.exe.new", replaced the user's own
  // "kestrin.exe.old" and deleted it at the next start.
  const Bytes release_zip = zip_archive({{.name = "tidewell/kestrin.exe", .contents = "new program"},
                                         {.name = "tidewell/data/known_versions.txt", .contents = "versions"}});
  struct Case {
    const char* what;
    FailingFiles::Op op;
    int fail_at;
    std::string message;
  } cases[] = {
      {"installed", FailingFiles::Op::write, 0, ""},
      {"the second new file not written", FailingFiles::Op::write, 2,
       "The update could not be written to the program's folder (is it in a protected place?)."},
      {"the second swap refused", FailingFiles::Op::rename, 2,
       "The update could not be installed, and the program was left as it was."},
  };
  for (const auto& c : cases) {
    TempDir dir("ksn-update-\xC3\xBC");
    dir.write("program/kestrin.exe", "old program");
    dir.write("program/data/known_versions.txt", "old versions");
    const test::UserEntries user(dir, "program", {"kestrin.exe", "data/known_versions.txt", "update-leftovers.txt"});
    #ifndef _WIN32
    ASSERT_GT(user.links(), 0);  // Wine makes no links from a Windows program
#endif
    const auto before = user.now();
    FailingFiles files;
    files.fail_op = c.op;
    files.fail_at = c.fail_at;
    const Release release = release_of(release_zip);
    EXPECT_EQ(install_update(services_for(release, dir.file("program"), files), [](const std::string&) {}), c.message)
        << c.what;
    delete_update_leftovers(files, dir.path() / "program");  // the next start
    EXPECT_EQ(user.now(), before) << c.what;
    Snapshot left = snapshot(dir.path() / "program");
    for (const std::string& name : user.names()) left.erase(name.substr(std::string("program/").size()));
    const bool installed = c.message.empty();
    EXPECT_EQ(left, (Snapshot{{"data/", ""},
                              {"data/known_versions.txt", installed ? "versions" : "old versions"},
                              {"kestrin.exe", installed ? "new program" : "old program"}}))
        << c.what;
  }
}

TEST(UpdateUserFiles, AReadOnlyProgramFileIsUpdatedTwice) {
  // Before the fix, the read-only ".old" file of the program could not be deleted at the next start
  // on Windows, and the second update could not move the program aside onto it.
  TempDir dir("ksn-update");
  dir.write("kestrin.exe", "program 0");
  for (int round = 1; round <= 2; ++round) {
    fs::permissions(dir.path() / "kestrin.exe", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ASSERT_EQ(test::UserEntries::describe(dir.path() / "kestrin.exe").rfind("read-only file", 0), 0u);
    const std::string program = "program " + std::to_string(round);
    const Release release = release_of(zip_archive({{.name = "tidewell/kestrin.exe", .contents = program}}));
    FailingFiles files;
    EXPECT_EQ(install_update(services_for(release, dir.text(), files), [](const std::string&) {}), "") << round;
    delete_update_leftovers(files, dir.path());
    EXPECT_EQ(snapshot(dir.path()), (Snapshot{{"kestrin.exe", program}})) << round;
  }
}

TEST(UpdateInstall, ReleasesOfAMegabyteOfDeepNamesAreChecked) {
  // Before the fix each name's folders were folded anew for each of its parts: seconds a name.
  for (const auto& shape : test::entry_shapes) {
    const InstallPlan plan = make_install_plan(shape.entries(1 << 20));
    ASSERT_GE(plan.size(), 16u) << shape.what;
    EXPECT_EQ(file_and_folder_path(plan), shape.file_and_folder) << shape.what;
  }
}

TEST(UpdateInstall, AReleaseNamingOnePathAsFileAndFolderIsRefused) {
  // Before the fix, such a release failed halfway and left its debris in the program's folder.
  struct Case {
    std::vector<std::string> names;
    std::string both;
  } cases[] = {
      {{"t/data", "t/data/x"}, "data"},
      {{"t/Data", "t/data/x"}, "data"},
      {{"t/a/b", "t/A/B/c"}, "A/B"},
      {{"t/a/b", "t/a/b/c/d"}, "a/b"},
      {{"t/data.txt", "t/data/x"}, ""},
      {{"t/a/b", "t/a/c"}, ""},
      {{"t/\xC3\x89/b", "t/\xC3\xA9/b/c"}, "\xC3\xA9/b"},  // one mark for both letters, each two bytes long
  };
  for (const auto& c : cases) {
    std::map<std::string, Bytes> entries{{"t/kestrin.exe", "new program"}};
    for (const auto& name : c.names) entries[name] = name;
    EXPECT_EQ(file_and_folder_path(make_install_plan(std::move(entries))), c.both) << c.names[0];
  }

  TempDir dir("ksn-update");
  dir.write("kestrin.exe", "old program");
  dir.write("data/a.txt", "old a");
  const Snapshot before = snapshot(dir.path());
  const Release release = release_of(zip_archive({{.name = "t/kestrin.exe", .contents = "new program"},
                                                  {.name = "t/data", .contents = "a file"},
                                                  {.name = "t/data/a.txt", .contents = "new a"}}));
  FailingFiles files;
  EXPECT_EQ(install_update(services_for(release, dir.text(), files), [](const std::string&) {}),
            "The download names data both as a file and as a folder, so it was not installed.");
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(UpdateInstall, AFolderWhereTheReleaseHasAFileIsRefused) {
  // Before the fix, the user's folder was moved aside for good as "name.old", or deleted at the
  // next start when it was empty.
  for (const bool empty : {true, false}) {
    TempDir dir("ksn-update");
    dir.write("kestrin.exe", "old program");
    fs::create_directories(dir.path() / "data" / "known_versions.txt");
    if (!empty) dir.write("data/known_versions.txt/mine.txt", "the user's");
    const Snapshot before = snapshot(dir.path());
    FailingFiles files;
    const Release release = release_of(good_zip);
    EXPECT_EQ(install_update(services_for(release, dir.text(), files), [](const std::string&) {}),
              "The program's folder holds a folder named data/known_versions.txt where the download has a file, so it "
              "was not installed.");
    delete_update_leftovers(files, dir.path());
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(files.crash.changes, 0);
  }
}

// The crash tests: this program started again as the copy that installs, ending itself before its
// Nth change to the file system, then the next start's cleanup and a second install.
constexpr const char* crash_variable = "KSN_TEST_UPDATE_CRASH";  // folder, kill_at, fail_rename

// The program's folder of a crash test: the old version, the user's files under every installer
// name of the files it has, and a read-only file of the user's under the journal's name.
struct CrashFolder {
  TempDir dir{"ksn-update-crash-\xC3\xBC"};
  std::unique_ptr<test::UserEntries> user;
  CrashFolder() {
    dir.write("program/kestrin.exe", "old program");
    dir.write("program/data/a.txt", "old a");
    dir.write("program/portable.txt", "");
    dir.write("program/data/keep.old", "a user's own file");
    dir.write("program/update-leftovers.txt", "the user's notes");
    fs::permissions(path() / "update-leftovers.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    user = std::make_unique<test::UserEntries>(dir, "program", std::vector<std::string>{"kestrin.exe", "data/a.txt", "z.txt"});
  }
  ~CrashFolder() { fs::permissions(path() / "update-leftovers.txt", fs::perms::owner_write, fs::perm_options::add); }
  fs::path path() const { return dir.path() / "program"; }
  // The folder without the user's entries.
  Snapshot installers_view() const {
    Snapshot s = snapshot(path());
    for (const std::string& name : user->names()) s.erase(name.substr(std::string("program/").size()));
    s.erase("update-leftovers.txt");
    return s;
  }
  std::map<std::string, std::string> users_view() const {
    auto out = user->now();
    out["update-leftovers.txt"] = test::UserEntries::describe(path() / "update-leftovers.txt");
    return out;
  }
};

const Snapshot old_version{{"data/", ""}, {"data/a.txt", "old a"}, {"data/keep.old", "a user's own file"},
                           {"kestrin.exe", "old program"}, {"portable.txt", ""}};
const Snapshot new_version{{"data/", ""},         {"data/a.txt", "new a"},      {"data/keep.old", "a user's own file"},
                           {"data/new/", ""},     {"data/new/b.txt", "new b"},  {"kestrin.exe", "new program"},
                           {"portable.txt", ""},  {"z.txt", "z"}};

TEST(UpdateCrash, ChildStays) {
  if (!env_value(test::stay_variable)) GTEST_SKIP() << "only run as a child of the crash and lock tests";
  test::stay_when_asked("KSN_TEST_UPDATE_LOCK");
}

TEST(UpdateCrash, ChildInstallsUntilItIsKilled) {
  const std::optional<std::string> job = env_value(crash_variable);
  if (!job) GTEST_SKIP() << "only run as a child of UpdateCrash.EveryStepCutShortIsSettledAtTheNextStart";
  const std::vector<std::string> fields = test::job_fields(*job);
  FailingFiles files;
  files.crash.kill_at = std::stoi(fields.at(1));
  files.fail_at = std::stoi(fields.at(2));
  apply_install_plan(files, path_from_text(fields.at(0)), plan);
}

TEST(UpdateCrash, EveryStepCutShortIsSettledAtTheNextStart) {
  // Before the fix, an install cut short left old and new files mixed, a program file missing, or
  // ".new" files for good, and the next start deleted the old copies of the files already swapped.
  struct Case {
    const char* what;
    int fail_rename;  // the swap's rename refused, so that the install undoes itself; 0: none
  } cases[] = {{"install", 0}, {"install and its undo", 3}, {"install and its undo after the program's swap", 4}};
  // The installer's lock lies in the data folder. Before the fix, a journal whose process id was
  // that of a running process was taken for another copy's, still installing, and left for good.
  const TempDir data("ksn-update-data");
  const test::ScopedEnv appdata("APPDATA", data.text());
  test::StayingCopy live("UpdateCrash.ChildStays", data.file("live"));
  ASSERT_EQ(live.state(), "free");
  for (const auto& c : cases) {
    // The changes an install makes, counted without a crash.
    std::vector<std::string> kinds;
    {
      CrashFolder f;
      FailingFiles files;
      files.fail_at = c.fail_rename;
      apply_install_plan(files, f.path(), plan);
      kinds = files.crash.kinds;
    }
    ASSERT_GT(kinds.size(), 10u) << c.what;
    for (int kill_at : test::kill_points(kinds)) {
      const std::string at = std::string(c.what) + ", killed before change " + std::to_string(kill_at);
      CrashFolder f;
      const auto users = f.users_view();
      ASSERT_EQ(test::run_child(crash_variable, {text_from_path(f.path()), std::to_string(kill_at), std::to_string(c.fail_rename)},
                                "UpdateCrash.ChildInstallsUntilItIsKilled"),
                test::killed_exit_code)
          << at;
      test::give_journals_process(f.path(), "tidewell update journal 1", "update-leftovers", live.id());
      if (!fs::exists(f.path() / "kestrin.exe")) {
        // The one moment that cannot be mended: between the program file's two renames. The user
        // renames its old file back, as the README says.
        int renamed = 0;
        for (int n = 0; n < 5; ++n) {
          const std::string old = install_detail::installer_name("kestrin.exe", ".old", n);
          const std::string name = "program/" + old;
          if (std::find(f.user->names().begin(), f.user->names().end(), name) == f.user->names().end() &&
              fs::exists(f.path() / old)) {
            fs::rename(f.path() / old, f.path() / "kestrin.exe");
            ++renamed;
          }
        }
        ASSERT_EQ(renamed, 1) << at;
      }
      // The next starts cut short too, the first before its first change, each next one a change
      // later, until one runs to its end: the cleanup survives a crash at its steps as well.
      for (int cut_at = 1; cut_at < 100; ++cut_at) {
        FailingFiles cut;
        cut.crash.freeze_from = cut_at;
        delete_update_leftovers(cut, f.path());
        EXPECT_TRUE(fs::exists(f.path() / "kestrin.exe")) << at << ", start cut before change " << cut_at;
        if (cut.crash.changes < cut_at) break;
      }
      FailingFiles files;
      delete_update_leftovers(files, f.path());  // a start that runs to its end
      const Snapshot settled = f.installers_view();
      EXPECT_TRUE(settled == old_version || settled == new_version) << at;
      EXPECT_EQ(f.users_view(), users) << at;
      // And a second install from there.
      ASSERT_EQ(apply_install_plan(files, f.path(), plan).kind, InstallResult::Kind::installed) << at;
      delete_update_leftovers(files, f.path());
      EXPECT_EQ(f.installers_view(), new_version) << at;
      EXPECT_EQ(f.users_view(), users) << at;
    }
  }
}

// Before the fix, whether an install's writer still ran was told by the process id its journal
// records. Now it is asked of the installer's lock: while a copy holds it, its journal is left alone
// and an update says so; once that copy has ended, the next start settles the journal.
TEST(UpdateLock, AJournalWhoseWriterHoldsItsLockIsLeftAlone) {
  const TempDir data("ksn-update-data");
  const test::ScopedEnv appdata("APPDATA", data.text());
  Folder f;
  FailingFiles cut;
  cut.crash.freeze_from = 13;  // data/a.txt swapped, the rest not yet
  apply_install_plan(cut, f.dir.path(), plan);
  const Snapshot cut_short = snapshot(f.dir.path());
  ASSERT_EQ(journal_in(cut_short).rfind("tidewell update journal 1\nstate swapping\n", 0), 0u);
  const Release release = release_of(good_zip);
  {
    const test::ScopedEnv lock_folder("KSN_TEST_UPDATE_LOCK", f.dir.text());
    test::StayingCopy writer("UpdateCrash.ChildStays", data.file("holding"));
    ASSERT_EQ(writer.state(), "held");
    FailingFiles files;
    delete_update_leftovers(files, f.dir.path());
    EXPECT_EQ(snapshot(f.dir.path()), cut_short);
    EXPECT_EQ(install_update(services_for(release, f.dir.text(), files), [](const std::string&) {}),
              "Another copy of the program is installing an update.");
    EXPECT_EQ(snapshot(f.dir.path()), cut_short);
  }
  FailingFiles files;
  delete_update_leftovers(files, f.dir.path());
  const Snapshot settled = snapshot(f.dir.path());
  EXPECT_EQ(settled, (Snapshot{{"data/", ""},
                               {"data/a.txt", "old a"},
                               {"data/keep.old", "a user's own file"},
                               {"kestrin.exe", "old program"},
                               {"portable.txt", ""}}));
  EXPECT_EQ(install_update(services_for(release, f.dir.text(), files), [](const std::string&) {}), "");
}

// Before the fix, an undo moved each old file over its new one. When the program file's own step
// was refused (a scanner holding the new file for a moment), the new program stayed, the steps
// undone had lost their copies, and every start could only go back, which meant replacing the
// running program's file: refused by Windows, at every start, and every later update refused too.
TEST(UpdateUndo, AProgramFileThatStayedNewIsFinishedByTheNextStart) {
  // The undo's first move of the program file refused, or its second, which then takes the first back.
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"kestrin.exe", "kestrin.exe.new"},
                                 {"kestrin.exe.old", "kestrin.exe"}}) {
    SCOPED_TRACE(std::string("refused: ") + from + " to " + to);
    Folder f;
    FailingFiles files;
    files.fail_at = 4;  // z.txt's new file refused: the install undoes itself
    files.undeletable = "kestrin.exe.old";  // the old program still runs
    int refused = 0;
    files.refuse = [&, from = from, to = to](const fs::path& a, const fs::path& b) {
      return a.filename() == from && b.filename() == to && refused++ == 0;
    };
    const InstallResult result = apply_install_plan(files, f.dir.path(), plan);
    EXPECT_EQ(result.kind, InstallResult::Kind::left_changed);
    EXPECT_EQ(result.path, "kestrin.exe");
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(snapshot(f.dir.path()).at("kestrin.exe"), "new program");
    const Snapshot new_folder{{"data/", ""},        {"data/a.txt", "new a"},     {"data/keep.old", "a user's own file"},
                              {"data/new/", ""},    {"data/new/b.txt", "new b"}, {"kestrin.exe", "new program"},
                              {"portable.txt", ""}, {"z.txt", "z"}};
    for (int start = 1; start <= 3; ++start) {
      FailingFiles next;
      next.running = "kestrin.exe";  // the new program runs now: never removed or replaced
      delete_update_leftovers(next, f.dir.path());
      EXPECT_EQ(snapshot(f.dir.path()), new_folder) << "start " << start;
    }
    FailingFiles next;
    next.running = "kestrin.exe";
    const InstallPlan newer{{"data/a.txt", "newer a"}, {"kestrin.exe", "newer program"}};
    EXPECT_EQ(apply_install_plan(next, f.dir.path(), newer).kind, InstallResult::Kind::installed);
    FailingFiles after;
    after.running = "kestrin.exe";
    delete_update_leftovers(after, f.dir.path());
    const Snapshot s = snapshot(f.dir.path());
    EXPECT_EQ(s.at("kestrin.exe"), "newer program");
    EXPECT_EQ(s.at("data/a.txt"), "newer a");
    EXPECT_EQ(s.count("update-leftovers.txt") + s.count("kestrin.exe.old") + s.count("data/a.txt.old"), 0u);
  }
}

}  // namespace
}  // namespace ksn
