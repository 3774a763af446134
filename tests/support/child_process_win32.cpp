#include <windows.h>

#include "data/process.hpp"
#include "data/text_convert.hpp"
#include "support/child_process.hpp"
#include "support/start_process_win32.hpp"

namespace ksn::test {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  const std::wstring exe = to_wide(module_file_name());
  std::wstring command = L"\"" + exe + L"\"";
  for (const std::string& word : arguments) command += L" " + to_wide(word);
  PROCESS_INFORMATION process{};
  started_ = !exe.empty() && start_process(exe, command, 0, nullptr, process);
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

void ChildProcess::kill() {
  if (!started_ || waited_) return;
  TerminateProcess(static_cast<HANDLE>(handle_), 1);
  wait();
}

}  // namespace ksn::test
