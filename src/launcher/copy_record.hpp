#pragma once
// The record a game copy keeps of itself, "copied-from.txt" in the copy folder. It is the one place
// that knows which files in the copy folder are the program's: the import removes or replaces only
// the files it lists (and their ".part" files), and Delete copy removes only those. Everything else
// in the folder is the player's, whatever its name.
//
//   line 1    the folder the copy is made from, as given to import_game
//   line 2    the state: "copying", "replacing" or "finished"
//   line 3    "files " + the folder the files in place were copied from (empty when none are)
//   then      one line a file: a mark, its size, the source's modification time, the time the
//             copy folder's file system gave the file once it was written, its name; the mark is
//             "=" in place under its name; "+" being written as name + ".part"; "*" complete there
//
// While the new copy is written beside the old one ("copying"), the files in place are the old
// copy's and the new ones lie under their ".part" names. Once every one of them is complete the
// state becomes "replacing": the old files the new copy does not write go, the ".part" files are
// moved into place, and a start cut short there finishes that change (settle_game_copy). Then the
// record says "finished", with the new files in place.
//
// Earlier versions wrote no list: the source alone, or the source and a state. Such a record is
// read with `listed` false; the importer then takes the copy's fixed names and the sound files its
// own plan writes for the program's, and nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ksn {

class FileOps;

inline constexpr std::string_view import_source_record = "copied-from.txt";
// A file of the copy is written under its name with this suffix until it is complete.
inline constexpr std::string_view unfinished_file_suffix = ".part";

enum class CopyState {
  replacing,  // every new file is complete; the old ones are being replaced
  copying,    // the new copy is being written beside what stands here
  finished,   // every file of the copy is in place
};

struct CopiedFile {
  std::string name;              // relative to the copy folder, "/" separators
  std::uint64_t size = 0;        // the source's size when it was copied
  std::int64_t source_time = 0;  // the source's modification time then, in the file clock's ticks
  // The file's own time in the copy folder once written, as that file system keeps it (FAT in
  // two-second steps): a file another program rewrote since has another.
  std::int64_t copy_time = 0;
  bool complete = false;         // of a new file: its ".part" file holds all of it
  friend bool operator==(const CopiedFile&, const CopiedFile&) = default;
};

struct CopyRecord {
  std::string source;  // the folder the copy is (being) made from
  CopyState state = CopyState::copying;
  std::string placed_source;        // the folder the files in place came from
  std::vector<CopiedFile> placed;   // in place under their names
  std::vector<CopiedFile> written;  // the new copy's files, under their ".part" names
  bool listed = true;               // false: an earlier version's record, which lists no file
  friend bool operator==(const CopyRecord&, const CopyRecord&) = default;
};

enum class RecordRead {
  none,        // no record stands there
  read,        // the record was read
  unreadable,  // a record stands there but could not be read
  foreign,     // what stands there is not a record this program wrote
};

// The record in folder, and how reading it went; a record only with RecordRead::read.
std::optional<CopyRecord> read_copy_record(const std::string& folder, RecordRead* how = nullptr);

// Whether a record stands in folder at all, one that cannot be read included: the folder holds a
// copy this program made, whatever its record now says.
bool has_copy_record(const std::string& folder);

// Replaces the record in folder in one step; false leaves the one there as it was.
bool write_copy_record(FileOps& files, const std::string& folder, const CopyRecord& record);

}  // namespace ksn
