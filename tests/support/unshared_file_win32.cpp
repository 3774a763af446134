/*
 * Holds a file against every other opener by opening it with share mode 0, creating it if absent,
 * until the destructor closes the handle.
 */
#include <windows.h>

#include "support/unshared_file.hpp"

namespace ksn::test {

UnsharedFile::UnsharedFile(const std::filesystem::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = file;
  held_ = true;
}

UnsharedFile::~UnsharedFile() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace ksn::test
