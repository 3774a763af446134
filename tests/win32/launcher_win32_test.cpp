// The importer's progress window and the off-window runner of the Windows setup dialogs: a close
// request becomes a cancel, a quit request is passed on to the message loop, and the thread's other
// windows are disabled meanwhile. Nothing here waits for a user: no dialog is opened.

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "launcher/setup_dialogs_win32.hpp"

namespace ksn {
namespace {

// A visible top-level window of this thread, standing in for the launcher.
class LauncherStandIn {
 public:
  LauncherStandIn() {
    window_ = CreateWindowExW(0, L"STATIC", L"launcher", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~LauncherStandIn() { DestroyWindow(window_); }
  HWND window() const { return window_; }

 private:
  HWND window_;
};

TEST(ImportProgressWin32, CloseCancelsQuitIsPassedOn) {
  LauncherStandIn launcher;
  ASSERT_NE(launcher.window(), nullptr);
  auto dialogs = make_windows_setup_dialogs(nullptr);
  {
    auto progress = dialogs->open_import_progress("Kestrin: importing the game");
    HWND window = FindWindowW(L"KestrinImport", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowEnabled(launcher.window()));
    EXPECT_EQ(progress->show(10, "KESTRIN.IMG\n0.00 of 1.00 GB", "Kestrin: importing the game, 10 %"), ProgressRequest::none);
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    EXPECT_STREQ(title, L"Kestrin: importing the game, 10 %");

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(progress->show(20, "x", "y"), ProgressRequest::cancel);
    EXPECT_TRUE(IsWindow(window));  // the close request only asks; the import ends it

    PostQuitMessage(7);
    EXPECT_EQ(progress->show(30, "x", "y"), ProgressRequest::quit);
  }
  EXPECT_EQ(FindWindowW(L"KestrinImport", nullptr), nullptr);
  EXPECT_TRUE(IsWindowEnabled(launcher.window()));
  MSG message;
  bool quit = false;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = true;
      EXPECT_EQ(message.wParam, 7u);
    }
  }
  EXPECT_TRUE(quit);
}

TEST(SetupDialogsWin32, WorkRunsOnAnotherThreadWithTheWindowsDisabled) {
  LauncherStandIn launcher;
  auto dialogs = make_windows_setup_dialogs(nullptr);
  const std::thread::id window_thread = std::this_thread::get_id();
  std::thread::id work_thread;
  bool enabled_meanwhile = true;
  dialogs->run_off_window([&] {
    work_thread = std::this_thread::get_id();
    enabled_meanwhile = IsWindowEnabled(launcher.window()) != FALSE;
  });
  EXPECT_NE(work_thread, window_thread);
  EXPECT_NE(work_thread, std::thread::id());
  EXPECT_FALSE(enabled_meanwhile);
  EXPECT_TRUE(IsWindowEnabled(launcher.window()));
}

}  // namespace
}  // namespace ksn
