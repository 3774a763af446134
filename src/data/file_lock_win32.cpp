#include <windows.h>

#include <cstdint>
#include <cwctype>
#include <string>

#include "data/file_lock.hpp"

namespace ksn {

namespace {

// Far longer than any store of a small file takes; a copy that holds the lock beyond it is stuck.
constexpr DWORD lock_wait_ms = 5000;

// A mutex name may not hold a backslash and is limited in length, so the path is named by a hash
// of its text (case-folded, as the file system compares names).
std::wstring mutex_name(const std::filesystem::path& path) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const wchar_t c : path.native()) {
    const wchar_t folded = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    hash = (hash ^ static_cast<std::uint16_t>(folded)) * 1099511628211ull;
  }
  wchar_t digits[17];
  for (int i = 15; i >= 0; --i, hash >>= 4) digits[i] = L"0123456789abcdef"[hash & 0xF];
  digits[16] = L'\0';
  return std::wstring(L"Local\\kestrin-file-lock-") + digits;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name(path).c_str());
  if (!mutex) return;
  handle_ = mutex;
  // An abandoned mutex (a copy that ended while storing) is held all the same; the file itself was
  // replaced in one step or not at all.
  const DWORD waited = WaitForSingleObject(mutex, lock_wait_ms);
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

FileLock::~FileLock() {
  if (!handle_) return;
  if (held_) ReleaseMutex(static_cast<HANDLE>(handle_));
  CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace ksn
