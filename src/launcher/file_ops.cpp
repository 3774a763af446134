/*
 * Does the disk work behind FileOps with std::filesystem and binary streams, passing most failures
 * back as an empty or null result, false or an error text. copy_file ties the parts together: it
 * notes the source's size, then moves the bytes from a reader to a writer on a newly made target.
 * Failed opens for writing and failed writes leave their cause in the shared last write error, so
 * a caller must read it before another operation replaces it. Removing and folder making report
 * nothing, and a caller that needs the outcome has to look at the disk.
 */
#include "launcher/file_ops.hpp"

#include <cerrno>
#include <fstream>
#include <vector>
#include <system_error>

#include "data/atomic_file.hpp"
#include "data/text_path.hpp"
#include "data/write_error.hpp"
#include "launcher/installer_files.hpp"
#include "launcher/launcher_check.hpp"

namespace ksn {

namespace fs = std::filesystem;

namespace {

class StreamReader final : public FileReader {
 public:
  explicit StreamReader(std::ifstream in) : in_(std::move(in)) {}
  std::size_t read(std::span<char> out) override {
    // The end of the file and a read error both give 0 from here on; copy_file tells them apart by
    // the byte count.
    if (!in_) return 0;
    in_.read(out.data(), static_cast<std::streamsize>(out.size()));
    // A short last read sets the stream's fail state though its bytes are good, so the count
    // decides: a 10-byte file gives 10, then 0.
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
};

class StreamWriter final : public FileWriter {
 public:
  explicit StreamWriter(std::ofstream out) : out_(std::move(out)) {}
  // A failure leaves the C runtime's error of the write that failed as the write error, so that a
  // full disk can be named as one.
  bool write(std::span<const char> bytes) override {
    // A successful call need not reset errno, so a stale value would otherwise be recorded as this
    // write's cause.
    errno = 0;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) note_failure();
    return static_cast<bool>(out_);
  }
  bool close() override {
    errno = 0;
    // Buffered bytes may reach the system only here, so a full disk can first show at closing.
    out_.flush();
    const bool ok = static_cast<bool>(out_);
    out_.close();
    if (!ok || out_.fail()) note_failure();
    return ok && !out_.fail();
  }

 private:
  static void note_failure() {
    if (errno != 0) set_last_write_error(std::error_code(errno, std::generic_category()));
  }

  std::ofstream out_;
};

}  // namespace

std::optional<std::uint64_t> FileOps::available_space(const std::string& folder) {
  std::error_code ec;
  const fs::space_info info = fs::space(path_from_text(folder), ec);
  // The library reports an unknown amount as the largest value, which would otherwise pass for
  // endless room.
  if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return info.available;
}

std::unique_ptr<FileReader> FileOps::open_read(const std::string& path) {
  const fs::path p = path_from_text(path);
  std::error_code ec;
  // Some systems let a stream open a folder and fail only at the first read.
  if (fs::is_directory(p, ec)) return nullptr;
  std::ifstream in(p, std::ios::binary);
  if (!in.is_open()) return nullptr;
  return std::make_unique<StreamReader>(std::move(in));
}

std::unique_ptr<FileWriter> FileOps::open_write(const std::string& path) {
  errno = 0;
  std::ofstream out(path_from_text(path), std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    if (errno != 0) set_last_write_error(std::error_code(errno, std::generic_category()));
    return nullptr;
  }
  return std::make_unique<StreamWriter>(std::move(out));
}

std::optional<std::string> FileOps::rename(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(path_from_text(from), path_from_text(to), ec);
  if (ec) return ec.message();
  return std::nullopt;
}

std::optional<std::string> FileOps::move_aside(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (install_detail::rename_keeping(path_from_text(from), path_from_text(to), ec)) return std::nullopt;
  return ec.message();
}

std::optional<std::string> FileOps::copy_file(const std::string& from, const std::string& to) {
  // Only a failed write or close below (their writer's own) names a write error.
  set_last_write_error({});
  const std::optional<std::uint64_t> expected = size(from);
  std::unique_ptr<FileReader> in = open_read(from);
  if (!expected || !in) return std::string("the file cannot be read");
  std::error_code ec;
  const fs::path target = path_from_text(to);
  std::unique_ptr<FileWriter> out = install_detail::create_fresh_file(target, ec);
  if (!out) {
    // install_patch reads this to tell a full disk from other causes.
    set_last_write_error(ec);
    return ec.message();
  }
  // The copy is this call's own from here on, so a failure may remove it.
  std::optional<std::string> failure;
  std::vector<char> buffer(std::size_t{1} << 20);
  std::uint64_t copied = 0;
  for (;;) {
    const std::size_t n = in->read(buffer);
    if (n == 0) break;
    copied += n;
    if (!out->write(std::span<const char>(buffer.data(), n))) {
      failure = "the copy could not be written";
      break;
    }
  }
  // Closing comes first in the condition so that it also runs after a failed write: Windows may
  // refuse to remove a file still open.
  if (!out->close() && !failure) failure = "the copy could not be written";
  // With 3,000,000 bytes expected, a read error after two full 1,048,576-byte chunks leaves copied
  // at 2,097,152, and the copy fails.
  if (!failure && copied != *expected) failure = "the file could not be read to its end";
  if (failure) fs::remove(target, ec);
  return failure;
}

void FileOps::clear_read_only(const std::string& path) { install_detail::clear_read_only(path_from_text(path)); }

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
  // Missing parents are made too, and a folder already there is no error.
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

bool FileOps::write_atomically(const std::string& path, std::string_view bytes) {
  return write_file_atomically(path_from_text(path), bytes);
}

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

}  // namespace ksn
