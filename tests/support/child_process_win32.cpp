/*
 * Starts the running executable again through start_process and keeps its process handle until the
 * destructor, which waits before closing it. wait() stores the exit code and sets waited_, after
 * which wait(), ended() and kill() return without using the handle.
 */
#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

#include "data/process.hpp"
#include "data/text_convert.hpp"
#include "support/child_process.hpp"
#include "support/start_process_win32.hpp"

namespace ksn::test {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  const std::wstring exe = to_wide(module_file_name());
  std::wstring command = L"\"" + exe + L"\"";
  for (const std::string& word : arguments) command += L" " + to_wide(word);
  std::wstring environment;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // Each entry ends in a null and an empty entry ends the block, so the step is the length plus
    // one: after "A=1" the next entry starts 4 characters on.
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      if (text.starts_with(L"GTEST_SHARD_INDEX=") || text.starts_with(L"GTEST_TOTAL_SHARDS=")) continue;
      environment.append(text);
      environment.push_back(L'\0');
    }
    FreeEnvironmentStringsW(block);
  }
  // This further null is the empty entry that ends the new block.
  environment.push_back(L'\0');
  PROCESS_INFORMATION process{};
  started_ = !exe.empty() && start_process(exe, command, CREATE_UNICODE_ENVIRONMENT, nullptr, process, environment.data());
  if (!started_) return;
  CloseHandle(process.hThread);
  handle_ = process.hProcess;
  id_ = process.dwProcessId;
}

ChildProcess::~ChildProcess() {
  wait();
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

int ChildProcess::wait() {
  if (!started_ || waited_) return exit_code_;
  waited_ = true;
  const HANDLE process = static_cast<HANDLE>(handle_);
  DWORD code = 0;
  if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) {
    exit_code_ = static_cast<int>(code);
  }
  return exit_code_;
}

bool ChildProcess::ended() {
  if (!started_ || waited_) return true;
  if (WaitForSingleObject(static_cast<HANDLE>(handle_), 0) != WAIT_OBJECT_0) return false;
  wait();
  return true;
}

void ChildProcess::kill() {
  if (!started_ || waited_) return;
  // TerminateProcess returns before the process is gone, so wait() follows; a child ended here has
  // exit code 1.
  TerminateProcess(static_cast<HANDLE>(handle_), 1);
  wait();
}

}  // namespace ksn::test
