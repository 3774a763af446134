#include "launcher/update_files.hpp"

#include <windows.h>

#include <algorithm>

namespace ksn::update_detail {

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool write_to_disk(const std::filesystem::path& path, std::string_view bytes) noexcept {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data() + done, piece, &wrote, nullptr) || wrote == 0) ok = false;
    done += wrote;
  }
  ok = FlushFileBuffers(file) && ok;
  return CloseHandle(file) && ok;
}

}  // namespace ksn::update_detail
