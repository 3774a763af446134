#pragma once
// Starts a child process for a test. Under Wine, CreateProcessW now and then fails once with
// ERROR_INTERNAL_ERROR while the server is busy starting another test's process; a few tries
// apart tell that from a program that truly cannot start.

#include <windows.h>

#include <string>

namespace ksn::test {

// environment: a block for the child (with CREATE_UNICODE_ENVIRONMENT in flags), or nullptr for
// the parent's own.
inline bool start_process(const std::wstring& exe, std::wstring command, DWORD flags, const wchar_t* folder,
                          PROCESS_INFORMATION& process, wchar_t* environment = nullptr) {
  for (int attempt = 0;; ++attempt) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    process = {};
    if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, flags, environment, folder, &startup,
                       &process)) {
      return true;
    }
    if (attempt == 4) return false;
    Sleep(500);  // the busy server's time, not the child's
  }
}

}  // namespace ksn::test
