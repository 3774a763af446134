#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include "data/text_convert.hpp"
#include "host/host_platform.hpp"

namespace ksn {

std::uint64_t system_tick_ms() { return GetTickCount64(); }

std::string user_temp_folder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return {};
  return to_utf8(std::wstring_view(buffer, n));
}

char native_separator() { return '\\'; }

const char* text_line_end() { return "\r\n"; }

void open_folder_selecting(const std::string& path) {
  const std::wstring parameters = L"/select,\"" + to_wide(path) + L"\"";
  ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
}

void end_process_now(int code) {
  ExitProcess(static_cast<UINT>(code));
}

bool module_of_address(std::uintptr_t address, std::string& file_name, std::uintptr_t& base) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(address), &module) ||
      !module) {
    return false;
  }
  wchar_t name[260];
  const DWORD n = GetModuleFileNameW(module, name, 259);
  std::wstring_view text(name, n);
  const std::size_t slash = text.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos) text.remove_prefix(slash + 1);
  file_name = to_utf8(text);
  base = reinterpret_cast<std::uintptr_t>(module);
  return true;
}

void cause_access_violation() {
  // Volatile, so that the compiler cannot see the null and put a trap of its own in its place.
  int* volatile target = nullptr;
  *target = 1;
  target = static_cast<int*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
  *target = 1;
}

void prepare_host_thread() {
  // Power throttling of the thread off; a failure (older systems) changes nothing. The record is
  // the system's thread power-throttling state (version 1), which the mingw headers lack.
  struct {
    ULONG Version;
    ULONG ControlMask;
    ULONG StateMask;
  } state{1, 1, 0};  // version 1, execution speed, not throttled
  SetThreadInformation(GetCurrentThread(), ThreadPowerThrottling, &state, sizeof state);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}

bool redirect_stderr_to(const std::string& path) {
  FILE* file = _wfopen(to_wide(path).c_str(), L"w");
  if (!file) return false;
  std::fflush(stderr);
  const bool ok = _dup2(_fileno(file), _fileno(stderr)) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace ksn
