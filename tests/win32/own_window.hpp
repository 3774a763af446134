#pragma once
// Wine tests run side by side on one virtual display, and a window class such as the launcher's is
// shown by several of them at once (a test program and the kestrin.exe another test starts). A
// search by class alone may find another process's window, so the tests look for windows by class
// and process.

#include <windows.h>

namespace ksn::test {

// The top-level window of the class that the process shows, or null.
inline HWND window_of(DWORD process, const wchar_t* class_name) {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, class_name, nullptr)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process) return window;
  }
  return nullptr;
}

// The top-level window of the class that this test program shows, or null.
inline HWND own_window(const wchar_t* class_name) { return window_of(GetCurrentProcessId(), class_name); }

}  // namespace ksn::test
