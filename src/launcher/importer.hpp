#pragma once
// Copying the game files the program needs from the user's folder into the program's own copy
// folder, with progress and cancel. Each file is written as "<name>.part" and renamed when
// complete, with the source's modification time, so an interrupted import continues where it
// stopped: a finished file is recognised by its size and that time.
//
// The copy folder holds one folder's copy at a time. Before it copies a file, the import removes
// from the copy folder what a copy of this program made there and this copy does not keep: the files
// a plan names (and their ".part" files), in a folder that holds the program's record, or, without
// one, in the program's own copy folder (an earlier version's copy); when the record (copy_record.hpp)
// names this same source folder, the files of the plan that are already complete stay. Everything
// else (the language folder "lang" that the English patch made, the user's own files) stays, and no
// link is entered. Before anything is removed the record names this source as an unfinished copy, and
// only after the last file is in place as finished, so a copy cut short at any step (a cancel, a
// crash) is known as unfinished and leaves either what the record's folder copied or part of it: the
// next import of that folder continues, and an import of another folder starts from nothing. The game
// never runs one folder's executable with another's archives. A ".part" file is never planned.
//
// The user's folder is never changed, whatever way its path is written (folders are compared by
// their identities on disk): when it is the copy folder itself (the launcher may offer the
// program's own copy for copying), nothing is done; when it lies within the copy folder it stays
// whole; when it holds the copy folder, nothing is removed. A copy folder that is a link or junction
// is written through only when the folder it leads to holds the program's record; otherwise the
// link alone is removed and a folder made in its place. One import runs at a time across running
// copies of the program: it holds the lock copy folder + ".lock" beside the copy folder.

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

// Copies the plan of root into copy_folder, replacing another folder's copy there. Shows no message
// itself. Refuses while another import runs, in this process or another. Too little free space is
// refused before anything in the copy folder is removed. The empty message only when every planned
// file stands complete and the record names root.
ImportResult import_game(const std::string& root, const std::string& copy_folder, SetupDialogs& dialogs,
                         FileOps& files);

// The progress window's figures after a step.
int import_percent(std::uint64_t done, std::uint64_t total);
std::string import_progress_text(std::uint64_t done, std::uint64_t total, const std::string& name);
std::string import_progress_title(int percent);

}  // namespace ksn
