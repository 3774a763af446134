#pragma once
// The journal of a change of several files (internal to the launcher; the updater and the English
// patch keep one each). Before an installer writes its first copy it writes down every name it will
// make and how far it has come, so that the next start or the next try can finish or undo a change
// that a crash, a power cut or the user cut short, and then remove exactly what that change made.
//
// Each file of the change goes through these states, which are read back from what stands under
// the target's name t, the new copy's name f and the old file's name b:
//   not swapped: t (the old file, or nothing), f;   moved aside: b, f;   swapped: t (the new file), b.
// An undo goes the same states back (the new file returns to f before the old one to t), so a step
// undone still has its copy and can be taken forward again. A journal of the last version may also
// show a step swapped and undone with its copy spent: t (the old file, or nothing) alone.
// A name in the journal was free when the journal was written, and the installer makes its copies
// exclusively and moves old files only onto free names, so what stands there later is its own.
//
// A journal is a text whose first line names its kind and whose last line holds the SHA-256 of the
// rest: a file of the user's under a journal's name (or a list an earlier version wrote, a link, a
// folder) is never taken for one, and a change of the installer's then goes under the next name of
// the series ("update-leftovers.txt", "update-leftovers.1.txt", ...).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/update_install.hpp"

namespace ksn {
class FileLock;
}

namespace ksn::install_detail {

struct JournalStep {
  std::string target;      // path below the journal's folder, "/" separators
  std::string fresh;       // where the new copy is written first
  std::string backup;      // where the old file is moved aside; empty when there was none
  std::uint64_t size = 0;  // the new copy's size
};

struct Journal {
  // writing: copies are being written, nothing is replaced yet; swapping: every copy is written
  // (and read back), files are being swapped; undoing: a failed swap is being undone; undone:
  // every old file is back and only the copies are left to delete; finished: every new file is in
  // place and only the old files are left to delete.
  enum class State { writing, swapping, undoing, undone, finished };
  State state = State::writing;
  std::uint64_t process = 0;         // the process that makes the change (kept for the record only)
  std::string program;               // the target that is the running program's file; empty when none
  std::vector<std::string> folders;  // the folders the change makes for its files, parents first
  std::vector<JournalStep> steps;
};

// One installer's journals: their first line, their names, and the paths they may name.
struct JournalKind {
  std::string_view magic;
  std::string_view stem;       // names are stem + extension, stem + ".1" + extension, ...
  std::string_view extension;
  bool (*valid_target)(std::string_view path);
};

std::string journal_text(const JournalKind& kind, const Journal& journal);  // empty when hashing failed
// The journal the text holds; nullopt when it is not a whole journal of this kind.
std::optional<Journal> parse_journal(const JournalKind& kind, std::string_view text);

struct JournalFile {
  std::string name;  // below the folder
  Journal journal;
};

// The installer's journals in folder, under every name of the series (a free name may lie between
// two: a journal settled and removed while a later one stays). What stands under such a name and is
// not a journal of this kind is passed over.
std::vector<JournalFile> find_journals(InstallFiles& files, const std::filesystem::path& folder, const JournalKind& kind);
// The copies' names that the journals in folder give (a finished change kept for an old file that
// could not be deleted yet): a new change never takes them, so that no journal names another's file.
std::vector<std::string> names_in_journals(InstallFiles& files, const std::filesystem::path& folder, const JournalKind& kind);
// The first name of the series where nothing stands; empty when every one is taken.
std::string free_journal_name(InstallFiles& files, const std::filesystem::path& folder, const JournalKind& kind);
bool write_journal(InstallFiles& files, const std::filesystem::path& folder, const JournalKind& kind,
                   const std::string& name, const Journal& journal);

struct Settled {
  bool whole = false;  // every file holds one whole version: all old, or all new
  bool gone = false;   // nothing of the change is left, the journal included
  std::string stuck;   // not whole: the first target that could not be settled
};

// Settles the change the journal under name records. One cut short while swapping or undoing is
// finished when the program file (where the change has one) is already the new one, and undone
// otherwise; without a program file, one cut short while swapping is finished and one cut short
// while undoing undone. A way that cannot be gone to its end (a copy or an old file is gone) is
// not begun when the other one can be. undo_now undoes it whatever it says (the installer's own
// failed swap). One being written loses its copies. Then the copies, the old files of a finished change and the
// folders of an undone one are removed, and the journal with them. The journal is marked undone or
// finished before the first removal, and stays while anything is left, for the next try.
Settled settle_journal(InstallFiles& files, const std::filesystem::path& folder, const JournalKind& kind,
                       const std::string& name, Journal journal, bool undo_now = false);

// The lock an installer holds across running copies of the program while it changes the files of
// one folder, for the length of its installing call: let go when the call returns, however it
// returns, and by the system when the process ends, however it ends. Whether a journal's writer
// still runs is asked of this lock, never of the process id the journal records: after a crash that
// id says nothing (Windows gives ids again after a reboot, Wine gives the first process of every
// start the same one, and a process that may not be opened looks like a running one).
//
// The updater's lock file lies in the data folder beside config.ini.lock, named from the folder's
// identity (the same for every spelling of the folder), so that nothing of it stays in the
// program's folder; one program folder has one data folder, so every copy that changes it sees it.
// An installer whose folder is shared by several installs of the program (the English patch's
// language folder, in a game folder that a portable install and another both use) names a lock
// file beside that folder instead, which every install sees. The journal itself cannot be the
// lock, since each write replaces it.
class InstallLock {
 public:
  // none: no lock can be used (no data folder, one that cannot be written, a folder whose identity
  // cannot be read); the installer then goes on as a single copy would.
  enum class State { held, busy, none };
  // lock_file empty: the lock in the data folder; else the lock at lock_file + ".lock".
  explicit InstallLock(const std::filesystem::path& folder, const std::filesystem::path& lock_file = {});
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  State state() const { return state_; }

 private:
  std::unique_ptr<FileLock> lock_;
  State state_ = State::none;
};

struct SettledJournals {
  bool clear = true;   // no unfinished change is left
  std::string stuck;   // not clear: the first target that stood in the way of settling a change
                       // (empty when another copy holds the installer's lock)
};

// Settles every journal in folder. Unless the caller holds the installer's lock already, it is
// taken for the length of the call (lock_file as for InstallLock); while another copy holds it,
// that copy is making the change its unfinished journal records, and only finished ones are settled.
SettledJournals settle_journals(InstallFiles& files, const std::filesystem::path& folder, const JournalKind& kind,
                                bool lock_held = false, const std::filesystem::path& lock_file = {});

std::uint64_t own_process_id();

}  // namespace ksn::install_detail
