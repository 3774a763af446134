#pragma once
// The record a game copy keeps of itself, "copied-from.txt" in the copy folder: its first line is
// the folder the copy was made from, as given to import_game; a second line says how far the copy
// got. The import writes "replacing" before it removes another folder's copy, "copying" before it
// copies and "finished" only after the last file is in place, each time in one step, so a copy cut
// short at any point is known as unfinished, in whatever folder it stands, and a file of another
// folder's copy is never taken for one of this source's.
//
// Earlier versions wrote the first line alone, before the copy began. Such a record counts as
// finished unless a ".part" file, which only a cut-short copy leaves, stands in the folder.

#include <optional>
#include <string>
#include <string_view>

namespace ksn {

class FileOps;

inline constexpr std::string_view import_source_record = "copied-from.txt";
// A file of the copy is written under its name with this suffix until it is complete.
inline constexpr std::string_view unfinished_file_suffix = ".part";

enum class CopyState {
  replacing,  // files of another folder's copy may still stand here
  copying,    // what stands here is the source's, as far as the copy got
  finished,   // every file of the copy is in place
};

struct CopyRecord {
  std::string source;  // the folder the copy was made from
  CopyState state = CopyState::replacing;
  friend bool operator==(const CopyRecord&, const CopyRecord&) = default;
};

// The record in folder; nothing when there is none, it cannot be read, or it is not one this
// program wrote (cut short, too long, another second line).
std::optional<CopyRecord> read_copy_record(const std::string& folder);

// Whether folder holds this program's copy that a cancel, a failure or a crash cut short.
bool holds_unfinished_copy(const std::string& folder);

// Whether a record stands in folder at all, one that cannot be read included: the folder holds a
// copy this program made, whatever its record now says.
bool has_copy_record(const std::string& folder);

// Replaces the record in folder in one step; false leaves the one there as it was.
bool write_copy_record(FileOps& files, const std::string& folder, const CopyRecord& record);

}  // namespace ksn
