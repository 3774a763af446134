#pragma once
// The game-folder checker: a short list of rows that tells whether the game can start from a folder
// and what is missing or doubtful. It only reads the disk. Runs on a worker thread (a complete copy
// is hashed in full); an error row is always the last one, since the check stops there.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/folders.hpp"
#include "launcher/known_versions.hpp"

namespace ksn {

enum CheckStatus : std::int32_t { check_ok = 0, check_warning = 1, check_error = 2 };

struct CheckRow {
  CheckStatus status = check_ok;
  std::string title;    // one of the eight English titles; translated only when drawn
  std::string message;  // already translated
};

// Told about each row as soon as it is made, before the check goes on.
using CheckRowObserver = std::function<void(const CheckRow&)>;

// root is the game folder as the program's narrow text. Exceptions other than the outside conditions
// the rows describe leave it; the caller turns them into one error row.
std::vector<CheckRow> check_game_folder(const std::string& root, const CheckRowObserver& observer = {});
// The same with the table of known versions read by read (read_known_versions above).
std::vector<CheckRow> check_game_folder_with(const std::string& root, const KnownVersionsReader& read,
                                             const CheckRowObserver& observer = {});

// The message of the row for an unfinished copy of the program's in folder (naming the folder it was
// copied from), or empty when folder holds none.
std::string unfinished_copy_text(const std::string& folder);

// The launcher's check: a warning row for the program's own copy in copy_folder when it is unfinished
// and root is another folder (or none), then check_game_folder(root).
std::vector<CheckRow> check_with_own_copy(const std::string& root, const std::string& copy_folder,
                                          const CheckRowObserver& observer = {});

// Not empty and no error row.
bool rows_ready(const std::vector<CheckRow>& rows);

// resolve_game_file(root, name) names a regular file (links followed).
bool game_file_exists(const std::string& root, std::string_view name);
// folder_has_extension and folder_has_bin_subfolder, the voice folder test, are those of
// data/folders.hpp.
bool has_extracted_sound_bank(const std::string& root, std::string_view name);

std::string describe_missing_game_data(const std::string& root, const std::string& missing);
// At most 70 bytes: the first 10 and the last 55 bytes around "...", cut on UTF-8 character starts.
std::string shorten_path(std::string_view path);

}  // namespace ksn
