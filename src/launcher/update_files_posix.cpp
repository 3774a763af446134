/*
 * Implements the installer's file primitives with POSIX calls and Linux's renameat2. A writer from
 * create_fresh_file owns its descriptor; its first failure is kept as the result of every later
 * write and of close. Callers must call close to learn whether the data reached the disk, since
 * the destructor reports nothing. The path functions judge a link by itself, except that entry_at
 * looks through it to spot a folder.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "data/write_error.hpp"
#include "launcher/installer_files.hpp"

namespace ksn::install_detail {

namespace {

// Must be called straight after the failed call, before another one changes errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// A failed write or close leaves its cause as the thread's last write error.
class DescriptorWriter final : public FileWriter {
 public:
  DescriptorWriter(int fd, std::error_code fault) : fd_(fd), fault_(fault) {}
  ~DescriptorWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool write(std::span<const char> bytes) override {
    if (fault_ && ok_ && !bytes.empty()) fail(fault_);
    // The system may take only part of the data: if 4 of 10 bytes were written, the next round
    // starts at byte 4.
    for (std::size_t done = 0; ok_ && done < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        fail(last_error());
      } else if (n == 0) {
        // Without this a write that makes no progress would loop forever. errno is not set here,
        // so the cause is left empty.
        fail({});
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
    return ok_;
  }
  bool close() override {
    if (fd_ < 0) return false;
    // Both steps run even after a failure, but only the first cause is recorded.
    if (::fsync(fd_) != 0 && ok_) fail(last_error());
    if (::close(fd_) != 0 && ok_) fail(last_error());
    // Forgotten even if close failed, so that the destructor cannot close a number the system has
    // since given to another file.
    fd_ = -1;
    return ok_;
  }

 private:
  void fail(const std::error_code& error) {
    ok_ = false;
    set_last_write_error(error);
  }
  int fd_;
  std::error_code fault_;  // the tests' failing disk
  bool ok_ = true;
};

}  // namespace

std::unique_ptr<FileWriter> create_fresh_file(const std::filesystem::path& path, std::error_code& error) {
  // O_EXCL fails on anything at path, a link included, and O_NOFOLLOW makes sure of the latter.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = last_error();
    return nullptr;
  }
  error.clear();
  return std::make_unique<DescriptorWriter>(fd, write_fault_for_tests(path));
}

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool rename_keeping(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) noexcept {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    error.clear();
    return true;
  }
  // These two codes say the flag or the call is not supported; any other, such as EEXIST, is a
  // final answer.
  if (errno != EINVAL && errno != ENOSYS) {
    error = last_error();
    return false;
  }
  // A file system without the flag: a hard link is made only where nothing stands, and it never
  // follows a link at from.
  if (::link(from.c_str(), to.c_str()) != 0 || ::unlink(from.c_str()) != 0) {
    error = last_error();
    return false;
  }
  error.clear();
  return true;
}

Entry entry_at(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return {errno == ENOENT || errno == ENOTDIR ? Entry::Kind::missing : Entry::Kind::unknown};
  }
  // A link to a folder counts as a folder, so an install stops there instead of moving it aside. A
  // dangling link is other, not missing.
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    return {::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) ? Entry::Kind::folder : Entry::Kind::other};
  }
  if (S_ISDIR(st.st_mode)) return {Entry::Kind::folder};
  if (S_ISREG(st.st_mode)) return {Entry::Kind::file, static_cast<std::uint64_t>(st.st_size)};
  return {Entry::Kind::other};
}

bool clear_read_only(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  // chmod would follow a link and change its target, so links are left alone.
  if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR)) return true;
  // The other mode bits stay as they were: 0444 becomes 0644.
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

}  // namespace ksn::install_detail
