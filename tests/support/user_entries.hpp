#pragma once
// The user's own files and links under the names an installer gives its copies ("name.new",
// "name.old", "name.1.new" ...), planted in a folder so that a test can show that an install, a
// failed one and the cleanup after it leave every one of them as it was: the same bytes, the same
// read-only attribute, a link leading where it led.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "data/text_path.hpp"
#include "support/temp_dir.hpp"

namespace ksn::test {

// The suffixes an installer's copies of a file may carry, the usual ones first.
inline constexpr std::string_view installer_suffixes[] = {".new", ".old", ".1.new", ".1.old"};

class UserEntries {
 public:
  // Plants one entry of the user's under each of the installer's names of each target (paths
  // relative to folder, itself relative to dir), taking turns through the kinds: a plain file, a read-only file, a link to a
  // file outside the folder, a link that leads nowhere. Links are made where the system lets the
  // test make them (not under Wine, which makes none from a Windows program).
  UserEntries(const TempDir& dir, std::string_view folder, const std::vector<std::string>& targets) : dir_(dir) {
    const std::string outside = dir.write("outside/kept.txt", "kept outside");
    int turn = 0;
    for (const std::string& target : targets) {
      for (std::string_view suffix : installer_suffixes) {
        const std::string name = std::string(folder) + "/" + target + std::string(suffix);
        const std::filesystem::path path = dir.path() / path_from_text(name);
        std::filesystem::create_directories(path.parent_path());
        const int kind = turn++ % 4;
        switch (kind) {
          case 0:
            dir.write(name, "the user's " + name);
            break;
          case 1:
            dir.write(name, "the user's read-only " + name);
            std::filesystem::permissions(path, writable, std::filesystem::perm_options::remove);
            break;
          case 2:
          case 3: {
            std::error_code ec;
            const std::filesystem::path leads_to = kind == 2 ? path_from_text(outside) : path.parent_path() / "nowhere";
            std::filesystem::create_symlink(leads_to, path, ec);
            if (ec || !std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
              dir.write(name, "the user's " + name + " (no link could be made)");
            } else {
              ++links_;
            }
            break;
          }
        }
        names_.push_back(name);
      }
    }
    outside_ = outside;
  }
  ~UserEntries() {
    // The folder's removal must not stop at a read-only file.
    std::error_code ec;
    for (const std::string& name : names_) {
      const std::filesystem::path path = dir_.path() / path_from_text(name);
      if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        std::filesystem::permissions(path, writable, std::filesystem::perm_options::add, ec);
      }
    }
  }
  UserEntries(const UserEntries&) = delete;
  UserEntries& operator=(const UserEntries&) = delete;

  // The planted names, relative to dir.
  const std::vector<std::string>& names() const { return names_; }
  // Every planted entry as it stands now: its kind, attribute and bytes, or where it leads.
  std::map<std::string, std::string> now() const {
    std::map<std::string, std::string> out;
    for (const std::string& name : names_) out[name] = describe(dir_.path() / path_from_text(name));
    out["(outside)"] = describe(path_from_text(outside_));
    return out;
  }
  int links() const { return links_; }

  // A file's kind, read-only attribute and bytes, or a link's target.
  static std::string describe(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status link = std::filesystem::symlink_status(path, ec);
    if (ec || link.type() == std::filesystem::file_type::not_found) return "missing";
    if (link.type() == std::filesystem::file_type::symlink) {
      return "link to " + text_from_path(std::filesystem::read_symlink(path, ec));
    }
    if (link.type() != std::filesystem::file_type::regular) return "not a file";
    const bool read_only = (link.permissions() & writable) == std::filesystem::perms::none;
    return std::string(read_only ? "read-only " : "") + "file: " + read_file(path);
  }

 private:
  static constexpr std::filesystem::perms writable =
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write;
  const TempDir& dir_;
  std::vector<std::string> names_;
  std::string outside_;
  int links_ = 0;
};

}  // namespace ksn::test
