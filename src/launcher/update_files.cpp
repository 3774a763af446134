/*
 * Names the copies an install makes, creates such files without overwriting anything, and carries
 * out the installer's operations on the real disk. SystemInstallFiles is the adapter that
 * apply_install_plan drives: it turns failures and exceptions into return values, from which the
 * plan decides whether to go on or undo. Work that differs by platform, such as renaming without
 * replacing, goes to functions of install_detail. Only a fresh write also leaves a cause behind,
 * as the last write error, so it must be read before another write replaces it.
 */
#include <system_error>

#include "data/atomic_file.hpp"
#include "data/file_bytes.hpp"
#include "data/write_error.hpp"
#include "launcher/installer_files.hpp"
#include "launcher/update_install.hpp"

namespace ksn {

namespace install_detail {

// With n = 0 no number appears: "a.exe" and ".new" give "a.exe.new", while n = 2 gives
// "a.exe.2.new".
std::string installer_name(std::string_view path, std::string_view suffix, int n) {
  std::string name(path);
  // Appended piece by piece: GCC 12 at -O3 takes "." + std::string for an overlapping copy.
  if (n > 0) name.append(1, '.').append(std::to_string(n));
  return name.append(suffix);
}

// The reverse of installer_name: "update-leftovers.12.txt" leaves ".12" in the middle and is
// accepted, while ".0", ".01" and ".123" are refused.
bool is_installer_name(std::string_view path, std::string_view name, std::string_view suffix) {
  // The length test comes first so that path and suffix cannot overlap in name, which would make
  // the subtraction below wrap around.
  if (name.size() < path.size() + suffix.size() || !name.starts_with(path) || !name.ends_with(suffix)) return false;
  const std::string_view middle = name.substr(path.size(), name.size() - path.size() - suffix.size());
  if (middle.empty()) return true;
  // "." and n, from 1 to installer_name_tries - 1 without leading zeros.
  if (middle.size() < 2 || middle.size() > 3 || middle[0] != '.' || middle[1] == '0') return false;
  for (char c : middle.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Tries the plain name, then rising numbers; empty when all are taken. Nothing is reserved here,
// so a caller choosing several names must make taken remember earlier ones.
std::string first_free_name(std::string_view path, std::string_view suffix,
                            const std::function<bool(const std::string&)>& taken) {
  for (int n = 0; n < installer_name_tries; ++n) {
    std::string name = installer_name(path, suffix, n);
    if (!taken(name)) return name;
  }
  return {};
}

bool write_fresh_file(const std::filesystem::path& path, std::string_view bytes) noexcept {
  try {
    std::error_code error;
    std::unique_ptr<FileWriter> out = create_fresh_file(path, error);
    if (!out) {
      set_last_write_error(error);
      return false;
    }
    // A failed write or close has left its cause as the last write error.
    const bool written = out->write(bytes);
    // close runs even after a failed write, because the file must be closed before Windows lets it
    // be removed.
    if (out->close() && written) {
      set_last_write_error({});
      return true;
    }
    // The file is this call's own: it was made exclusively above.
    std::filesystem::remove(path, error);
    return false;
  } catch (...) {
    // Clears the cause of some earlier failure, which would otherwise be read as this one's, for
    // example as a full disk.
    set_last_write_error({});
    return false;
  }
}

}  // namespace install_detail

namespace {

class SystemInstallFiles final : public InstallFiles {
 public:
  Status status(const std::filesystem::path& path) noexcept override {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(path, ec);
    // A parent that is a file also means missing, since nothing can stand below it. Other errors
    // give unknown, which the choice of names treats as taken.
    if (ec) return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ? Status::missing : Status::unknown;
    return st.type() == std::filesystem::file_type::not_found ? Status::missing : Status::present;
  }
  install_detail::Entry entry(const std::filesystem::path& path) noexcept override { return install_detail::entry_at(path); }
  // The error is dropped: if the folder could not be made, the write into it fails and reports
  // that.
  void create_folders(const std::filesystem::path& folder) noexcept override {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  bool write(const std::filesystem::path& path, std::string_view bytes) noexcept override {
    return install_detail::write_fresh_file(path, bytes);
  }
  std::optional<Bytes> read(const std::filesystem::path& path) noexcept override {
    try {
      return read_whole_file(path);
    } catch (...) {
      return std::nullopt;
    }
  }
  bool write_atomically(const std::filesystem::path& path, std::string_view bytes) noexcept override {
    try {
      return write_file_atomically(path, bytes);
    } catch (...) {
      return false;
    }
  }
  bool rename(const std::filesystem::path& from, const std::filesystem::path& to) noexcept override {
    return install_detail::rename_replacing(from, to);
  }
  // Unlike rename, this fails when something already stands at to.
  bool move_aside(const std::filesystem::path& from, const std::filesystem::path& to) noexcept override {
    std::error_code ec;
    return install_detail::rename_keeping(from, to, ec);
  }
  bool clear_read_only(const std::filesystem::path& path) noexcept override {
    return install_detail::clear_read_only(path);
  }
  bool remove(const std::filesystem::path& path) noexcept override {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // Removing a file that is already gone counts as success; what matters is that nothing stands
    // there afterwards.
    return !ec && status(path) == Status::missing;
  }
};

}  // namespace

InstallFiles& system_install_files() {
  static SystemInstallFiles files;
  return files;
}

}  // namespace ksn
