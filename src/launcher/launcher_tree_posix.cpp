// Removing a tree on the test systems: a symbolic link is unlinked, never entered.

#include <filesystem>
#include <system_error>

#include "data/text_path.hpp"
#include "launcher/launcher_check.hpp"

namespace ksn {

namespace {

namespace fs = std::filesystem;

void remove_entry(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      remove_entry(it->path());
    }
  }
  fs::remove(path, ec);
}

}  // namespace

bool remove_tree_without_following(const std::string& path) {
  const fs::path root = path_from_text(path);
  remove_entry(root);
  std::error_code ec;
  return !fs::exists(fs::symlink_status(root, ec));
}

}  // namespace ksn
