/*
 * Looks below a chosen folder, level by level, for the one that holds the game's archives, and
 * runs the same search over the usual places to list other copies. A candidate passes through
 * locate_game_folder and validate_game_folder, and is then dropped if it is the current root, an
 * unfinished copy or a folder already found. A candidate that throws on the way is dropped alone,
 * so the rest are still tried.
 */
#include "launcher/game_copies.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "data/file_identity.hpp"
#include "data/folders.hpp"
#include "data/process.hpp"
#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "launcher/importer.hpp"
#include "launcher/game_folder.hpp"

namespace ksn {

namespace fs = std::filesystem;

bool is_skipped_game_subfolder(std::string_view name) {
  return name == "extracted" || name == "sound" || name == "graph" || name == "sce_sys" || name == "lang";
}

std::string locate_game_folder(const std::string& folder, int depth) {
  std::error_code ec;
  if (folder.empty() || has_game_archives(folder) || !fs::is_directory(path_from_text(folder), ec)) return folder;

  std::vector<fs::path> level{path_from_text(folder)};
  int seen = 0;
  // Pass n tests the folders n + 1 levels down: with depth 4, Downloads/a/b/c/d is still tested
  // but nothing below it, and depth 0 searches nothing.
  for (int pass = 0; pass < depth; ++pass) {
    std::vector<fs::path> next;
    for (const fs::path& parent : level) {
      fs::directory_iterator it(parent, ec);
      if (ec) continue;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A failed step ends the listing of this parent only; the subfolders it gave before stay
        // queued in next.
        if (ec) break;
        std::error_code status_ec;
        if (!fs::is_directory(it->path(), status_ec)) continue;
        // The count runs across all levels and includes names skipped below, but not plain files.
        // The 2001st folder ends the search with the starting folder as the answer.
        if (++seen > max_searched_folders) return folder;
        std::string name;
        try {
          name = text_from_path(it->path().filename());
        } catch (const std::exception&) {
          continue;
        }
        if (is_skipped_game_subfolder(name)) continue;
        const std::string text = text_from_path(it->path());
        // Returning here, before any child of this level is opened, is what makes the shallowest
        // match win.
        if (has_game_archives(text)) return text;
        next.push_back(it->path());
      }
      if (ec) ec.clear();
    }
    level = std::move(next);
  }
  return folder;
}

std::vector<std::string> find_game_folders(const std::vector<std::string>& candidates, const std::string& root) {
  std::vector<std::string> found;
  const std::string root_text = folder_text(root);
  for (const std::string& candidate : candidates) {
    std::error_code ec;
    if (candidate.empty() || !fs::is_directory(path_from_text(candidate), ec)) continue;
    std::string folder;
    try {
      folder = locate_game_folder(candidate, 4);
      // locate_game_folder gives back the candidate itself when it finds nothing, so this check is
      // what rejects a place without a game.
      if (!validate_game_folder(folder).empty()) continue;
    } catch (const std::exception&) {
      continue;
    }
    // An unfinished copy is the program's own and is finished only by choosing its source again; the
    // configured folder, however it is spelt, has just failed its check.
    if (folder_text(folder) == root_text || holds_unfinished_copy(folder)) continue;
    // With no root set there is nothing to compare, so the disk is not asked.
    if (!root_text.empty() &&
        folder_nesting(path_from_text(folder), path_from_text(root_text)) == Nesting::same) {
      continue;
    }
    // By the folders' identities: one folder reached by two drive letters is listed once.
    bool listed = false;
    for (const std::string& earlier : found) {
      if (folder_nesting(path_from_text(earlier), path_from_text(folder)) == Nesting::same) listed = true;
    }
    if (!listed) found.push_back(folder);
  }
  return found;
}

// The order here is the order of the resulting list, and decides which spelling is kept when two
// places are one folder. An empty game_copy_folder does no harm, since find_game_folders skips
// empty candidates.
std::vector<std::string> game_copy_candidates() {
  std::vector<std::string> candidates;
  const std::optional<std::string> appdata = env_value("APPDATA");
  if (appdata && !appdata->empty()) candidates.push_back(*appdata + "/Vita3K/Vita3K");
  candidates.push_back(game_copy_folder());
  const std::optional<std::string> profile = env_value("USERPROFILE");
  if (profile && !profile->empty()) {
    for (const char* leaf : {"/Desktop", "/Downloads", "/Documents"}) candidates.push_back(*profile + leaf);
  }
  return candidates;
}

std::vector<std::string> find_game_copies() { return find_game_folders(game_copy_candidates(), config_get("root")); }

}  // namespace ksn
