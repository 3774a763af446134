#pragma once
// Removing the program's own trees (its copy of the game) without following links out of them: a
// symbolic link, a junction or any other reparse point met inside is removed as itself, and what it
// points at is never entered. The platform files launcher_tree_*.cpp do the walking.

#include <functional>
#include <optional>
#include <string>

namespace ksn {

// What an entry of a tree is when the walk meets it.
enum class TreeEntry { file, folder, link };

// Whether the entry at relative (its path below the walked folder, "/" separators) stays, with
// everything below it.
using TreeKeep = std::function<bool(const std::string& relative, TreeEntry kind)>;

// Removes path and everything under it. A link or junction inside (or path itself, when it is one)
// is removed as a link: what it points at is never entered. Errors are ignored; false when something
// stayed.
bool remove_tree_without_following(const std::string& path);

// Removes everything below folder that keep does not name; folder itself stays. A folder that is
// not kept is entered, and removed once nothing in it was kept. The relative path of the first entry
// that was to go but stayed (it could not be removed, or not even examined), if any.
std::optional<std::string> prune_tree(const std::string& folder, const TreeKeep& keep);

}  // namespace ksn
