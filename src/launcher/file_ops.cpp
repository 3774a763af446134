#include "launcher/file_ops.hpp"

#include <fstream>
#include <system_error>

#include "data/text_path.hpp"
#include "launcher/launcher_check.hpp"

namespace ksn {

namespace fs = std::filesystem;

namespace {

class StreamReader final : public FileReader {
 public:
  explicit StreamReader(std::ifstream in) : in_(std::move(in)) {}
  std::size_t read(std::span<char> out) override {
    if (!in_) return 0;
    in_.read(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
};

class StreamWriter final : public FileWriter {
 public:
  explicit StreamWriter(std::ofstream out) : out_(std::move(out)) {}
  bool write(std::span<const char> bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out_);
  }
  bool close() override {
    out_.flush();
    const bool ok = static_cast<bool>(out_);
    out_.close();
    return ok && !out_.fail();
  }

 private:
  std::ofstream out_;
};

}  // namespace

std::optional<std::uint64_t> FileOps::available_space(const std::string& folder) {
  std::error_code ec;
  const fs::space_info info = fs::space(path_from_text(folder), ec);
  if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return info.available;
}

std::unique_ptr<FileReader> FileOps::open_read(const std::string& path) {
  const fs::path p = path_from_text(path);
  std::error_code ec;
  if (fs::is_directory(p, ec)) return nullptr;
  std::ifstream in(p, std::ios::binary);
  if (!in.is_open()) return nullptr;
  return std::make_unique<StreamReader>(std::move(in));
}

std::unique_ptr<FileWriter> FileOps::open_write(const std::string& path) {
  std::ofstream out(path_from_text(path), std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return nullptr;
  return std::make_unique<StreamWriter>(std::move(out));
}

std::optional<std::string> FileOps::rename(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(path_from_text(from), path_from_text(to), ec);
  if (ec) return ec.message();
  return std::nullopt;
}

std::optional<std::string> FileOps::copy_file(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(path_from_text(from), path_from_text(to), fs::copy_options::overwrite_existing, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

void FileOps::remove(const std::string& path) {
  std::error_code ec;
  fs::remove(path_from_text(path), ec);
}

void FileOps::remove_all(const std::string& path) {
  // The mingw runtime's remove_all enters junctions; a tree is never removed through a link.
  remove_tree_without_following(path);
}

void FileOps::create_folders(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(path_from_text(folder), ec);
}

std::optional<std::uint64_t> FileOps::size(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(path_from_text(path), ec);
  if (ec) return std::nullopt;
  return n;
}

std::optional<fs::file_time_type> FileOps::modified(const std::string& path) {
  std::error_code ec;
  const fs::file_time_type when = fs::last_write_time(path_from_text(path), ec);
  if (ec) return std::nullopt;
  return when;
}

bool FileOps::set_modified(const std::string& path, fs::file_time_type when) {
  std::error_code ec;
  fs::last_write_time(path_from_text(path), when, ec);
  return !ec;
}

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

}  // namespace ksn
