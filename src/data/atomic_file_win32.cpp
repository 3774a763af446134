#include "data/atomic_file.hpp"

#include <windows.h>

#include <atomic>
#include <string>

namespace ksn {

namespace {

std::atomic<unsigned> next_serial{0};

}  // namespace

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  temp += L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(next_serial++);
  const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = true;
  while (written && !bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD done = 0;
    written = WriteFile(file, bytes.data(), chunk, &done, nullptr) != 0 && done == chunk;
    bytes.remove_prefix(done);
  }
  written = written && FlushFileBuffers(file) != 0;
  const bool closed = CloseHandle(file) != 0;
  if (!written || !closed ||
      MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace ksn
