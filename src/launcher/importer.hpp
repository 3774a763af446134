#pragma once
// Copying the game files the program needs from the player's folder into the program's own copy
// folder, with progress and cancel, and deleting that copy again.
//
// The copy's record (copy_record.hpp) lists every file the program wrote into the copy folder; only
// those (and their ".part" files) are ever replaced or removed, so a file of the player's there
// stays whatever its name or folder, and the player's folder, wherever it lies, is only read. An
// import runs in four steps: the plan (refused, with nothing changed, unless the folder holds the
// game), the new copy written beside the old one under ".part" names, the old files replaced by the
// new ones once every one is complete, and the record that says the copy is finished. A file counts
// as already there when the record lists it for this same source with the source's size and time, so
// a copy cut short goes on where it stopped, and the destination's clock (FAT keeps two-second steps)
// plays no part. One import runs at a time across running copies of the program: it holds the lock
// copy folder + ".lock" beside the copy folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/copy_record.hpp"

namespace ksn {

class FileOps;
class SetupDialogs;

struct ImportItem {
  std::string source;       // the file in the user's folder
  std::string destination;  // relative to the copy folder, "/" separators
  std::uint64_t size = 0;   // when the plan was made
  std::filesystem::file_time_type modified{};  // likewise
};

inline constexpr std::size_t import_buffer_size = 4u << 20;
inline constexpr std::uint64_t import_space_margin = 200ull << 20;

std::vector<ImportItem> plan_import(const std::string& root);
std::uint64_t import_size(const std::string& root);

struct ImportResult {
  std::string message;  // empty when every item went through; else translated for the user
  bool quit = false;    // the program was asked to end meanwhile; the caller shows nothing
};

// Copies the plan of root into copy_folder, replacing the copy there. Shows no message itself.
// Refuses while another import runs, in this process or another. The empty message only when every
// planned file stands complete in place and the record says finished.
ImportResult import_game(const std::string& root, const std::string& copy_folder, SetupDialogs& dialogs,
                         FileOps& files);

// Finishes a replacement of the copy's files that a crash cut short; the start, every import and
// Delete copy call it. The message when it could not, else empty (also when there was none).
std::string settle_game_copy(const std::string& copy_folder, FileOps& files);

// Whether folder holds this program's copy that a cancel, a failure or a crash cut short: its record
// says so, or (an earlier version's record, which lists no file) a ".part" file stands below it, a
// file its source's plan names is missing, or the folder cannot be listed to its end.
bool holds_unfinished_copy(const std::string& folder);

// Removes the program's copy of the game in copy_folder: the files its record lists, the record, the
// English patch's files added there, then the folders left empty; keeps everything else. Empty when
// the folder is gone or holds only the English patch's lock file, which stays as every lock file of
// the program does; else the message for the user, which names the folder that stays.
std::string delete_game_copy(const std::string& copy_folder);
std::string delete_game_copy(const std::string& copy_folder, FileOps& files);

// The progress window's figures after a step.
int import_percent(std::uint64_t done, std::uint64_t total);
std::string import_progress_text(std::uint64_t done, std::uint64_t total, const std::string& name);
std::string import_progress_title(int percent);

}  // namespace ksn
