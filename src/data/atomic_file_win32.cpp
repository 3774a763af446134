/*
 * Creates, fills and swaps in files with Win32 calls, and tells whether a process id is still in
 * use. A new file is opened only if nothing has its name, then written in pieces, flushed and
 * closed; a failure after it is opened deletes it. The swap is a write-through move, tried again
 * with growing pauses while the target looks held by another program.
 */
#include <windows.h>

#include "data/atomic_file_platform.hpp"

namespace ksn::atomic_file_platform {

namespace {

bool something_is_at(const std::filesystem::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Another program (a second copy of this one, a virus scanner, an editor) may hold the target
// open for a moment without letting it be replaced.
bool briefly_held(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION; }

constexpr int replace_attempts = 20;

std::error_code system_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

}  // namespace

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

bool process_is_running(std::uint64_t id) {
  if (id > MAXDWORD) return false;
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // another user's process runs
  // A process handle is signalled once its process ends, so a timeout on a zero wait means that it
  // still runs.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

NewFile write_new_file(const std::filesystem::path& temp, std::string_view bytes, std::error_code& error) {
  const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    error = system_error(code);
    // A folder, or a file still being deleted, under the name answers "access denied".
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS || (code == ERROR_ACCESS_DENIED && something_is_at(temp))) {
      return NewFile::name_taken;
    }
    return NewFile::failed;
  }
  bool written = true;
  while (written && !bytes.empty()) {
    // WriteFile takes a 32-bit count, so the bytes go in pieces of at most 1 GiB: 2.5 GiB takes
    // three writes.
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD done = 0;
    written = WriteFile(file, bytes.data(), chunk, &done, nullptr) != 0 && done == chunk;
    if (!written) error = system_error(GetLastError());
    bytes.remove_prefix(done);
  }
  if (written && FlushFileBuffers(file) == 0) {
    written = false;
    error = system_error(GetLastError());
  }
  const bool closed = CloseHandle(file) != 0;
  if (written && !closed) error = system_error(GetLastError());
  if (written && closed) return NewFile::written;
  // Comes after CloseHandle because the file was opened without sharing, and a delete by name
  // would be refused while that handle is open.
  DeleteFileW(temp.c_str());
  return NewFile::failed;
}

bool replace_file(const std::filesystem::path& temp, const std::filesystem::path& target, std::error_code& error) {
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
    const DWORD code = GetLastError();
    error = system_error(code);
    // A folder in the target's place can also answer "access denied", and waiting would not change
    // that, so it fails at once.
    if (attempt == replace_attempts || !briefly_held(code) || is_folder(target)) return false;
    // The pauses grow from 5 ms to 95 ms, and attempt 20 returns without one: about 950 ms of
    // waiting at most.
    Sleep(static_cast<DWORD>(attempt * 5));  // the other program's time to close the file
  }
}

}  // namespace ksn::atomic_file_platform
