// Removing a tree on the test systems: a symbolic link is unlinked, never entered.

#include <filesystem>
#include <system_error>

#include "data/text_path.hpp"
#include "launcher/launcher_tree.hpp"

namespace ksn {

namespace {

namespace fs = std::filesystem;

// kept means keep wanted the entry or something below it, so its parent must remain; stayed means
// removal failed.
enum class Outcome { gone, kept, stayed };

Outcome prune_entry(const fs::path& path, const std::string& relative, const TreeKeep& keep,
                    std::optional<std::string>& stayed);

// The entries of folder, each pruned; true when one of them was kept.
bool prune_children(const fs::path& folder, const std::string& relative, const TreeKeep& keep,
                    std::optional<std::string>& stayed) {
  bool holds_kept = false;
  std::error_code ec;
  // An error on opening or stepping ends the loop, and only kept entries count towards the result.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = text_from_path(it->path().filename());
    const std::string below = relative.empty() ? name : relative + "/" + name;
    if (prune_entry(it->path(), below, keep, stayed) == Outcome::kept) holds_kept = true;
  }
  return holds_kept;
}

Outcome prune_entry(const fs::path& path, const std::string& relative, const TreeKeep& keep,
                    std::optional<std::string>& stayed) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // Tested before ec, since a missing path can set an error as well and counts as gone.
  if (status.type() == fs::file_type::not_found) return Outcome::gone;
  const auto stays = [&] {
    // Only the first failure is recorded. Children come before their folder, so the name is that
    // of the entry inside, not of the folder it blocks.
    if (!stayed) stayed = relative;
    return Outcome::stayed;
  };
  if (ec) return stays();
  const TreeEntry kind = fs::is_symlink(status)     ? TreeEntry::link
                         : fs::is_directory(status) ? TreeEntry::folder
                                                    : TreeEntry::file;
  if (keep && keep(relative, kind)) return Outcome::kept;
  if (kind == TreeEntry::folder && prune_children(path, relative, keep, stayed)) return Outcome::kept;
  // The call is not recursive, so a folder that still holds something survives it. The status read
  // afterwards decides the outcome.
  fs::remove(path, ec);
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return stays();
  return Outcome::gone;
}

}  // namespace

bool remove_tree_without_following(const std::string& path) {
  std::optional<std::string> stayed;
  // An empty keep spares nothing, and a path that doesn't exist counts as success.
  return prune_entry(path_from_text(path), path, nullptr, stayed) == Outcome::gone;
}

std::optional<std::string> prune_tree(const std::string& folder, const TreeKeep& keep) {
  std::optional<std::string> stayed;
  // Starting with the children leaves folder itself unasked and in place.
  prune_children(path_from_text(folder), "", keep, stayed);
  return stayed;
}

}  // namespace ksn
