#include "launcher/update_files.hpp"

#include <system_error>

#include "data/file_bytes.hpp"
#include "launcher/update_install.hpp"

namespace ksn {

namespace {

class SystemInstallFiles final : public InstallFiles {
 public:
  Status status(const std::filesystem::path& path) noexcept override {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(path, ec);
    if (ec) return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ? Status::missing : Status::unknown;
    return st.type() == std::filesystem::file_type::not_found ? Status::missing : Status::present;
  }
  void create_folders(const std::filesystem::path& folder) noexcept override {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  bool write(const std::filesystem::path& path, std::string_view bytes) noexcept override {
    return update_detail::write_to_disk(path, bytes);
  }
  std::optional<Bytes> read(const std::filesystem::path& path) noexcept override {
    try {
      return read_whole_file(path);
    } catch (...) {
      return std::nullopt;
    }
  }
  bool rename(const std::filesystem::path& from, const std::filesystem::path& to) noexcept override {
    return update_detail::rename_replacing(from, to);
  }
  bool remove(const std::filesystem::path& path) noexcept override {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return !ec && status(path) == Status::missing;
  }
};

}  // namespace

InstallFiles& system_install_files() {
  static SystemInstallFiles files;
  return files;
}

}  // namespace ksn
