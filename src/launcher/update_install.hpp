#pragma once
// Installing a release over the program's own files.
//
// The folder moves through three states: untouched; every new file written beside its target as
// "name.new" and read back; swapped, each replaced file kept as "name.old". Nothing of the program
// is replaced before every ".new" file is written and verified. When a swap fails, every step done
// so far is undone (old files moved back, files that had no previous version removed again) and the
// result is checked, so the message can say truthfully whether the program was left as it was.
//
// The user may keep files or links of their own under those names: each ".new" file is created
// exclusively and each old file moved aside only onto a free name, "name.1.new", "name.2.old" and
// so on when the usual one is taken, and only what the installer made is removed or renamed over.
//
// Before the first ".new" file is written, the installer writes down what it is about to do: a
// journal in the program's folder ("update-leftovers.txt", or "update-leftovers.1.txt" and so on
// when a file of the user's has that name) that names every copy it will make and says how far the
// install has come. The cleanup at every start reads it: an install that a crash, a power cut or
// the user cut short is finished (once the program file is the new one) or undone (while it is the
// old one), and only then is what the installer made deleted, ".new" and ".old" files alike. The
// one moment it cannot mend is between the program file's own two renames, when no program file is
// there to start; the README says what to do then.
//
// The ".old" files stay until the next start (the running program's own file cannot be deleted
// while it runs).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"
#include "launcher/installer_files.hpp"

namespace ksn {

inline constexpr std::string_view update_sums_name = "SHA256SUMS.txt";
inline constexpr std::string_view update_archive_name = "tidewell-windows-x64.zip";

// The digest the checksum list gives for name, lower-cased, or empty. A line is a digest, one or
// more spaces and a name with an optional leading "*"; CRs and spaces at a line's end are ignored.
std::string find_checksum(std::string_view sums, std::string_view name);

// The SHA-256 of bytes as 64 lower-case hexadecimal digits (CNG on Windows); empty when hashing fails.
std::string sha256_bytes(std::string_view bytes);

// The install path of an archive entry: the name without its top folder, or empty when the entry is
// not installed. Refused: no top folder, absolute rests, ":" or "\" anywhere, empty, "." or ".."
// parts, parts ending in a dot or a space, characters Windows does not allow in names, device names
// (CON, NUL, COM1 ... and COM¹ ... with any extension), short-name forms (a "~" followed by a digit),
// text that is not well-formed UTF-8, and the portable-mode marker and data folder ("portable.txt",
// "portable-data/...", compared without regard to case).
std::string update_entry_path(std::string_view name);

// Install path to contents, in ascending byte order of the path. The plan takes the entries'
// contents over; of two paths Windows may take for one file (they differ only in letter case,
// ASCII or beyond), the later one is kept.
using InstallPlan = std::map<std::string, Bytes>;
InstallPlan make_install_plan(std::map<std::string, Bytes>&& entries);

// A path of the plan that is also the folder of another path of the plan (after the same folding
// of case), so that it would have to be a file and a folder at once; empty when there is none.
std::string file_and_folder_path(const InstallPlan& plan);

std::filesystem::path install_target_path(const std::filesystem::path& folder, std::string_view path);
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

// The file operations of an install; none of them throws. Tests supply one that fails on demand.
class InstallFiles {
 public:
  enum class Status { missing, present, unknown };
  virtual ~InstallFiles() = default;
  virtual Status status(const std::filesystem::path& path) noexcept = 0;
  // What stands at path, a link counted as itself (a link to a folder, or a junction, as a folder).
  virtual install_detail::Entry entry(const std::filesystem::path& path) noexcept = 0;
  // Creates the folder with its missing parents; errors are ignored (the write then fails).
  virtual void create_folders(const std::filesystem::path& folder) noexcept = 0;
  // Creates the file, where nothing may stand yet (a link there is never followed), and writes all
  // bytes to the disk; false when anything stood there or any of it failed.
  virtual bool write(const std::filesystem::path& path, std::string_view bytes) noexcept = 0;
  virtual std::optional<Bytes> read(const std::filesystem::path& path) noexcept = 0;
  // Replaces the file at path in one step with a complete, flushed file of bytes (a temporary file
  // beside it, moved over it); a failure leaves what was there.
  virtual bool write_atomically(const std::filesystem::path& path, std::string_view bytes) noexcept = 0;
  // Moves from over to, replacing a file there.
  virtual bool rename(const std::filesystem::path& from, const std::filesystem::path& to) noexcept = 0;
  // Moves from to to only when nothing stands at to.
  virtual bool move_aside(const std::filesystem::path& from, const std::filesystem::path& to) noexcept = 0;
  // Clears the read-only attribute of a file the installer made, before it is removed or replaced.
  virtual bool clear_read_only(const std::filesystem::path& path) noexcept = 0;
  // Removes a file or an empty folder; true when nothing is left at path afterwards.
  virtual bool remove(const std::filesystem::path& path) noexcept = 0;
};

// The real file system (MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows).
InstallFiles& system_install_files();

struct InstallResult {
  // busy: another running copy holds the installer's lock; earlier_stuck: an earlier install cut
  // short could not be settled; disk_full: not_written because a write met a full disk.
  enum class Kind { installed, not_written, disk_full, folder_in_the_way, rolled_back, left_changed, busy, earlier_stuck };
  Kind kind = Kind::installed;
  // left_changed: the first install path that is not as it was; folder_in_the_way: the install
  // path where the program's folder holds a folder; earlier_stuck: the install path that stood in
  // the way of settling the earlier install.
  std::string path;
};

// Writes, verifies and swaps the plan's files under folder, keeping the journal described above;
// program is the plan path of the running program's file. The installer's lock across running
// copies is held for the length of the call. An earlier install cut short is settled first; while
// one cannot be, or another running copy is installing, nothing is written.
InstallResult apply_install_plan(InstallFiles& files, const std::filesystem::path& folder, const InstallPlan& plan,
                                 std::string_view program = "kestrin.exe");

// The cleanup at start: finishes or undoes an install that was cut short (not one that another
// running copy is still making: it holds the installer's lock), then deletes what the installer made. A file under a journal's
// name that the installer did not write (the user's, a list of an earlier version, a link, a
// folder) is never read as a journal, changed or deleted; what it names is left alone.
void delete_update_leftovers(InstallFiles& files, const std::filesystem::path& folder);
// The same for the program's folder; does nothing when it is not known.
void delete_update_leftovers();

// What an install needs from outside: the program's folder, the downloader and the file system.
struct UpdateServices {
  std::string folder;  // narrow text; empty when not known
  std::string base;    // where the release files are, as update_base_url gives it
  std::function<std::string(std::string_view url, std::string& error)> get;
  InstallFiles* files = nullptr;
  // The running program file's name in folder (narrow text); empty counts as "kestrin.exe". The
  // release's kestrin.exe is installed under this name, so that the restart starts the new program.
  std::string program_name;
};

// Downloads, checks, unpacks and installs; the translated failure message, or empty when installed.
// report_status gets each stage's text. Catches everything. disk_full, when given, is set when the
// failure was a full disk in the program's folder (where a download by hand would meet it too).
std::string install_update(const UpdateServices& services, const std::function<void(const std::string&)>& report_status,
                           bool* disk_full = nullptr);
// The same with the program's folder, update_base_url(tag), http_get and the real file system.
std::string install_update(std::string_view tag, const std::function<void(const std::string&)>& report_status,
                           bool* disk_full = nullptr);

// The running program file's name without its folder (narrow text); empty when it is not known.
std::string program_file_name();

// Starts the program's file again (quoted, without this run's arguments); true when it started.
bool restart_program();

}  // namespace ksn
