/*
 * Implements the installer's file primitives with Win32 calls. A writer from create_fresh_file
 * owns its handle and opens it without sharing, so the file must be closed before it can be read
 * back or removed by name. After a first failure its later writes do nothing, and close still
 * releases the handle but returns false. The path functions look at a link or junction itself, not
 * at its target.
 */
#include <windows.h>

#include <algorithm>

#include "data/write_error.hpp"
#include "launcher/installer_files.hpp"

namespace ksn::install_detail {

namespace {

// Must be called straight after the failed call, before another one replaces the thread's error
// code.
std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// A failed write or close leaves its cause as the thread's last write error.
class HandleWriter final : public FileWriter {
 public:
  HandleWriter(HANDLE file, std::error_code fault) : file_(file), fault_(fault) {}
  ~HandleWriter() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  bool write(std::span<const char> bytes) override {
    if (fault_ && ok_ && !bytes.empty()) fail(fault_);
    for (std::size_t done = 0; ok_ && done < bytes.size();) {
      // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 MiB: 2.5 MiB
      // takes at least three calls.
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      DWORD wrote = 0;
      if (!WriteFile(file_, bytes.data() + done, piece, &wrote, nullptr)) {
        fail(last_error());
      } else if (wrote == 0) {
        // A success that wrote nothing would repeat forever; it sets no error code, so the cause
        // is left empty.
        fail({});
      }
      done += wrote;
    }
    return ok_;
  }
  bool close() override {
    if (file_ == INVALID_HANDLE_VALUE) return false;
    // Flushing makes a late disk error show up here, while it can still be reported. An earlier
    // cause is not overwritten.
    if (!FlushFileBuffers(file_) && ok_) fail(last_error());
    if (!CloseHandle(file_) && ok_) fail(last_error());
    // Marks the writer as closed, so the destructor does not close the handle again and a second
    // close returns false.
    file_ = INVALID_HANDLE_VALUE;
    return ok_;
  }

 private:
  void fail(const std::error_code& error) {
    ok_ = false;
    set_last_write_error(error);
  }
  HANDLE file_;
  std::error_code fault_;  // the tests' failing disk
  bool ok_ = true;
};

}  // namespace

std::unique_ptr<FileWriter> create_fresh_file(const std::filesystem::path& path, std::error_code& error) {
  // CREATE_NEW fails on any name that exists; FILE_FLAG_OPEN_REPARSE_POINT keeps a link or
  // junction there from being followed to create its target.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = last_error();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Asks the open handle, not the path, so the answer is about the very file that would be
  // written.
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    error = std::make_error_code(std::errc::file_exists);
    CloseHandle(file);
    return nullptr;
  }
  error.clear();
  return std::make_unique<HandleWriter>(file, write_fault_for_tests(path));
}

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  // Copying is not allowed by the flags, so a move to another volume fails instead of becoming a
  // slow copy that could be cut short.
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool rename_keeping(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) noexcept {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything stands at to.
  if (MoveFileExW(from.c_str(), to.c_str(), 0) != 0) {
    error.clear();
    return true;
  }
  error = last_error();
  return false;
}

Entry entry_at(const std::filesystem::path& path) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = GetLastError();
    return {code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Entry::Kind::missing : Entry::Kind::unknown};
  }
  // Tested before the reparse flag because a junction or folder link carries both, and must count
  // as a folder.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {Entry::Kind::folder};
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return {Entry::Kind::other};
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
  return {Entry::Kind::file, (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

bool clear_read_only(const std::filesystem::path& path) noexcept {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    // A missing file has nothing to clear, so it counts as success.
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
  if (!(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  const DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // An attribute set of zero is not how Windows spells "none": a file that was only read-only gets
  // FILE_ATTRIBUTE_NORMAL, while a hidden one keeps its hidden flag.
  return SetFileAttributesW(path.c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL) != 0;
}

}  // namespace ksn::install_detail
