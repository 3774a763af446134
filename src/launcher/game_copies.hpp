#pragma once
// Turning a chosen or dropped folder into the game folder by a bounded search below it, and the
// search for other copies of the game in the usual places. Nothing here reports an error: folders
// that cannot be read are passed over. Keeps no state; safe on any thread.

#include <string>
#include <vector>

namespace ksn {

// Folder names the search neither tests nor enters: the game's own subfolders and the program's
// language folder.
bool is_skipped_game_subfolder(std::string_view name);

// At most this many subfolders are seen in one search.
inline constexpr int max_searched_folders = 2000;

// The shallowest folder at most depth levels below folder (breadth first, listing order) that
// has_game_archives; folder itself when it qualifies, is empty or no directory, or when none is found.
std::string locate_game_folder(const std::string& folder, int depth);

// For each candidate, the validated game folder at or below it, unless it is root (by any spelling),
// holds an unfinished copy of the program's, or is the same folder on disk as one already listed.
std::vector<std::string> find_game_folders(const std::vector<std::string>& candidates, const std::string& root);

// The places a copy usually lies: the Vita3K data folder under APPDATA, the program's own copy,
// and the user's Desktop, Downloads and Documents.
std::vector<std::string> game_copy_candidates();
// find_game_folders of those, with the setting root.
std::vector<std::string> find_game_copies();

}  // namespace ksn
