/*
 * Answers the same questions about paths with Windows calls. Identity and resolved path both go
 * through a handle opened on the entry, so links are followed by the system, while absolute_path
 * and folder_above work on the text without opening anything. Each handle is closed before its
 * function returns, on failure too.
 */
#include <windows.h>

#include <string>

#include "data/file_identity.hpp"
#include "data/file_identity_detail.hpp"
#include "data/path_root.hpp"

namespace ksn {

namespace {

// A handle for asking, not for reading: no access to the data, every kind of sharing, and backup
// semantics so that a folder opens too. Links and junctions on the way and at the name are followed.
HANDLE open_for_identity(const std::filesystem::path& path) {
  // OPEN_EXISTING creates nothing: a missing name gives INVALID_HANDLE_VALUE, which is not null,
  // so callers must compare with that value.
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Folds the several ways Windows says that a name leads nowhere into one portable code, so that a
// caller needs one comparison; other codes keep their system number.
std::error_code error_of(DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
      code == ERROR_BAD_NETPATH || code == ERROR_INVALID_DRIVE) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return {static_cast<int>(code), std::system_category()};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::error_code& error) {
  const HANDLE handle = open_for_identity(path);
  if (handle == INVALID_HANDLE_VALUE) {
    error = error_of(GetLastError());
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool read = GetFileInformationByHandle(handle, &information) != 0;
  // Taken before CloseHandle, which may replace the thread's last error; it means something only
  // when the read failed.
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (!read) {
    error = error_of(code);
    return std::nullopt;
  }
  error.clear();
  return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  const HANDLE handle = open_for_identity(path);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  // On success the length leaves out the closing null and is below the buffer size; when the
  // buffer is too small, it is the size needed. A second call then fills the larger buffer.
  if (length >= name.size()) {
    name.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(handle);
  // Zero is a failed call; a length that still does not fit means the name grew between the two
  // calls.
  if (length == 0 || length >= name.size()) return std::nullopt;
  name.resize(length);
  // The system answers in its long form, \\?\C:\... or \\?\UNC\server\share\...; the plain form walks
  // up to the drive or share like any other path.
  const std::wstring unc = L"\\\\?\\UNC\\";
  // This prefix also begins the UNC one, so UNC must be tested first: \\?\UNC\server\share\a
  // becomes \\server\share\a, and \\?\C:\a becomes C:\a.
  const std::wstring local = L"\\\\?\\";
  if (name.compare(0, unc.size(), unc) == 0) {
    name = L"\\\\" + name.substr(unc.size());
  } else if (name.compare(0, local.size(), local) == 0) {
    name = name.substr(local.size());
  }
  return std::filesystem::path(name);
}

std::filesystem::path absolute_path(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  const std::wstring& text = path.native();
  if (text.empty()) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  // The system takes a \\?\ path as it stands, with no "." or ".." resolved and no "/" turned.
  if (path_detail::is_literal_prefix(std::wstring_view(text))) return path;
  std::wstring full(MAX_PATH, L'\0');
  DWORD length = GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    // The size asked for already counts the closing null, so it is enough as it stands.
    full.resize(length);
    length = GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) {
    error = length == 0 ? std::error_code(static_cast<int>(GetLastError()), std::system_category())
                        : std::make_error_code(std::errc::filename_too_long);
    return {};
  }
  full.resize(length);
  return std::filesystem::path(full);
}

std::filesystem::path identity_detail::folder_above(const std::filesystem::path& path) {
  const std::wstring_view text = path.native();
  const std::size_t root = path_detail::windows_root_length(text);
  if (root == 0) return {};
  const bool literal = path_detail::is_literal_prefix(text);
  const auto separator = [&](std::size_t end) { return path_detail::is_separator(text[end - 1], literal); };
  std::size_t end = text.size();
  while (end > root && separator(end)) --end;
  if (end <= root) return {};
  while (end > root && !separator(end)) --end;
  while (end > root && separator(end)) --end;
  return std::filesystem::path(std::wstring(text.substr(0, end)));
}

bool is_link_entry(const std::filesystem::path& path) {
  // The attributes are those of the entry itself, not of what it points to, so a junction or a
  // dangling link is still recognised.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace ksn
