#pragma once
// What the launcher window tests share: a driver that runs steps from a thread timer while the
// launcher's own message loop runs, and pictures of windows written as PNG files.

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/text_convert.hpp"
#include "graphics/png_writer.hpp"
#include "own_window.hpp"
#include "support/temp_dir.hpp"

namespace ksn::test {

// The pixels of the window's client area as the window itself holds them, as RGB rows from the
// top. They are read from the window's own device context right after a synchronous repaint of the
// window and all its children: Wine keeps each window's pixels apart, so windows of other tests that overlap it on the
// screen do not show (the screen's pixels would show them, and PrintWindow gives a blank frame).
inline std::vector<std::uint8_t> client_rgb(HWND window, int& w, int& h);

inline std::vector<std::uint8_t> window_rgb(HWND window, int& w, int& h) {
  // Twice: a first paint may change a control's frame (the check list hides its scroll bar once it
  // knows its height), which only the next paint shows.
  for (int pass = 0; pass < 2; ++pass) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
  return client_rgb(window, w, h);
}

// The pixels as the window shows them now: the paints it has pending are done, and nothing else is
// painted again, so a part the window left stale shows as it is on the screen.
inline std::vector<std::uint8_t> shown_rgb(HWND window, int& w, int& h) {
  RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  return client_rgb(window, w, h);
}

inline std::vector<std::uint8_t> client_rgb(HWND window, int& w, int& h) {
  RECT rect{};
  GetClientRect(window, &rect);
  w = rect.right;
  h = rect.bottom;
  if (w <= 0 || h <= 0) return {};
  HDC source = GetDC(window);
  HDC memory = CreateCompatibleDC(source);
  HBITMAP bitmap = CreateCompatibleBitmap(source, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, source, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
  GetDIBits(memory, bitmap, 0, h, bgra.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, source);
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    rgb.push_back(bgra[i + 2]);
    rgb.push_back(bgra[i + 1]);
    rgb.push_back(bgra[i]);
  }
  return rgb;
}

// The window's picture written as a PNG; false when it is of one colour (it shows nothing).
inline bool save_window_png(HWND window, const std::string& path) {
  int w = 0;
  int h = 0;
  const std::vector<std::uint8_t> rgb = window_rgb(window, w, h);
  if (rgb.empty()) return false;
  write_png(test::output_file(path), rgb, w, h);
  std::size_t distinct = 0;
  for (std::size_t i = 3; i < rgb.size(); i += 3) {
    if (rgb[i] != rgb[i - 3] || rgb[i + 1] != rgb[i - 2] || rgb[i + 2] != rgb[i - 1]) ++distinct;
  }
  return distinct > 100;
}

inline std::wstring window_text(HWND window) {
  wchar_t text[4096] = {};
  GetWindowTextW(window, text, 4096);
  return text;
}

// A drop of one or more folders, as the shell hands it to WM_DROPFILES.
inline HDROP make_drop(const std::vector<std::string>& folders) {
  std::wstring names;
  for (const std::string& folder : folders) names += to_wide(folder) + L'\0';
  names += L'\0';
  const std::size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// The steps run one per timer tick; a step that waits returns false until its condition holds.
// Past the deadline every window of the launcher is closed, so that a stuck run ends.
struct Driver {
  std::vector<std::function<bool()>> steps;
  std::size_t next = 0;
  bool busy = false;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string failure;

  void add(std::function<bool()> step) { steps.push_back(std::move(step)); }
  // Runs body while the driver ticks on the calling thread.
  template <typename Body>
  void run(Body body);
};

inline Driver*& active_driver() {
  static Driver* driver = nullptr;
  return driver;
}

inline void CALLBACK drive(HWND, UINT, UINT_PTR, DWORD) {
  Driver* driver = active_driver();
  if (driver == nullptr || driver->busy || driver->next >= driver->steps.size()) return;
  driver->busy = true;
  if (std::chrono::steady_clock::now() > driver->deadline) {
    driver->failure = "timed out at step " + std::to_string(driver->next);
    driver->next = driver->steps.size();
    for (const wchar_t* name : {L"KestrinPad", L"KestrinControls", L"KestrinLauncher"}) {
      if (HWND window = own_window(name)) PostMessageW(window, WM_CLOSE, 0, 0);
    }
  } else if (driver->steps[driver->next]()) {
    ++driver->next;
  }
  driver->busy = false;
}

template <typename Body>
void Driver::run(Body body) {
  active_driver() = this;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, drive);
  body();
  KillTimer(nullptr, timer);
  active_driver() = nullptr;
  if (failure.empty() && next < steps.size()) failure = "ended before step " + std::to_string(next);
}

inline HWND launcher_window() { return own_window(L"KestrinLauncher"); }

// The folder check has ended: Start game exists and is enabled, and the check list holds its text.
inline bool check_done(HWND window) {
  HWND start = GetDlgItem(window, 1);
  return start != nullptr && IsWindowEnabled(start) && !window_text(GetDlgItem(window, 23)).empty();
}

// A tab chosen as the user's click does it: the tab control's selection, then its notification.
inline void select_tab(HWND window, int index) {
  HWND tabs = GetDlgItem(window, 22);
  SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  NMHDR header{tabs, 22, static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(window, WM_NOTIFY, 22, reinterpret_cast<LPARAM>(&header));
}

inline int selected_tab(HWND window) { return static_cast<int>(SendMessageW(GetDlgItem(window, 22), TCM_GETCURSEL, 0, 0)); }

}  // namespace ksn::test
