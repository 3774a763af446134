// The launcher window under Wine, driven by messages from a thread timer while run_launcher's own
// loop runs: it opens on a fixture game folder, the Game files tab fills with the checker's rows, a
// setting chosen on a page lands in config.ini, the Controls dialog rebinds a key, a dropped folder
// is checked, and Start game returns that folder. Every tab is saved as a PNG in the working folder
// for a person to look at. Message boxes are answered by the test.

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/settings_store.hpp"
#include "data/settings_table.hpp"
#include "data/text_convert.hpp"
#include "graphics/png_writer.hpp"
#include "host/controls.hpp"
#include "launcher/launcher_layout.hpp"
#include "launcher/launcher_win32.hpp"
#include "launcher/setup_fixture.hpp"
#include "support/game_folder_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

// The window's pixels as the screen shows them, as RGB rows from the top.
bool save_window_png(HWND window, const std::string& path) {
  RECT rect{};
  GetWindowRect(window, &rect);
  const int w = rect.right - rect.left;
  const int h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, rect.left, rect.top, SRCCOPY);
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
  ReleaseDC(nullptr, screen);
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(w) * h * 3);
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    rgb.push_back(bgra[i + 2]);
    rgb.push_back(bgra[i + 1]);
    rgb.push_back(bgra[i]);
    if (i > 0 && bgra[i] != bgra[i - 4]) ++distinct;
  }
  write_png(test::output_file(path), rgb, w, h);
  return distinct > 100;  // a frame of one colour shows nothing
}

std::wstring window_text(HWND window) {
  wchar_t text[4096] = {};
  GetWindowTextW(window, text, 4096);
  return text;
}

// A drop of one folder, as the shell hands it to WM_DROPFILES.
HDROP make_drop(const std::string& folder) {
  const std::wstring wide = to_wide(folder);
  const std::size_t bytes = sizeof(DROPFILES) + (wide.size() + 2) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), wide.c_str(), wide.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// The steps run one per timer tick; a step that waits returns false until its condition holds.
struct Driver {
  std::vector<std::function<bool()>> steps;
  std::size_t next = 0;
  bool busy = false;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string failure;
};

Driver* driver = nullptr;

void CALLBACK drive(HWND, UINT, UINT_PTR, DWORD) {
  if (driver == nullptr || driver->busy || driver->next >= driver->steps.size()) return;
  driver->busy = true;
  if (std::chrono::steady_clock::now() > driver->deadline) {
    driver->failure = "timed out at step " + std::to_string(driver->next);
    driver->next = driver->steps.size();
    if (HWND window = FindWindowW(L"KestrinControls", nullptr)) PostMessageW(window, WM_CLOSE, 0, 0);
    if (HWND window = FindWindowW(L"KestrinLauncher", nullptr)) PostMessageW(window, WM_CLOSE, 0, 0);
  } else if (driver->steps[driver->next]()) {
    ++driver->next;
  }
  driver->busy = false;
}

HWND launcher_window() { return FindWindowW(L"KestrinLauncher", nullptr); }

bool check_done(HWND window) {
  HWND start = GetDlgItem(window, 1);
  return start != nullptr && IsWindowEnabled(start) && !window_text(GetDlgItem(window, 23)).empty();
}

void select_tab(HWND window, int index) {
  HWND tabs = GetDlgItem(window, 22);
  SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  NMHDR header{tabs, 22, static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(window, WM_NOTIFY, 22, reinterpret_cast<LPARAM>(&header));
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

TEST(LauncherWindowWin32, OpensChecksStoresRebindsAndStarts) {
  test::SetupEnvironment environment;
  test::ScopedEnv position("KSN_LAUNCHER_POS", "0,0");
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  test::ScopedEnv tab("KSN_LAUNCHER_TAB", std::nullopt);
  test::TempDir dir("launcher window");
  const std::string root = test::write_game_folder(dir, "Kestrin game");
  std::vector<std::uint8_t> icon(4 * 32 * 32);
  for (std::size_t i = 0; i < icon.size(); i += 4) {
    icon[i] = static_cast<std::uint8_t>(i / 4 % 32 * 8);
    icon[i + 1] = 90;
    icon[i + 2] = static_cast<std::uint8_t>(i / 128 * 8);
    icon[i + 3] = 255;
  }
  write_png_rgba(dir.file("Kestrin game/sce_sys/icon0.png"), icon, 32, 32);
  const std::string dropped = test::write_game_folder(dir, "Dropped copy");

  const SettingGetter old_getter = setting_getter;
  const SettingSetter old_setter = setting_setter;
  setting_getter = [](const std::string& key) { return config_get(key); };
  setting_setter = [](const std::string& key, const std::string& value) { config_set(key, value); };
  LauncherHost host;
  host.get = [](const std::string& key) { return key == "updates" ? std::string("off") : config_get(key); };
  host.set = [](const std::string& key, const std::string& value) { config_set(key, value); };
  std::vector<std::string> dropped_paths;
  host.use_dropped = [&](const std::string& path) {
    dropped_paths.push_back(path);
    return path;
  };
  std::vector<std::string> boxes;
  set_launcher_answerer([&](const std::string& text, unsigned) {
    boxes.push_back(text);
    return IDNO;
  });

  const auto table = game_button_table();
  const OptionRowData vsync = make_option_row("vsync", root, host);
  ASSERT_GE(vsync.values.size(), 2u);
  const std::size_t vsync_choice = vsync.index == 0 ? 1 : 0;
  std::wstring check_text;
  bool pictures = true;

  Driver steps;
  auto& s = steps.steps;
  s.push_back([&] { return launcher_window() != nullptr && check_done(launcher_window()); });
  s.push_back([&] {
    check_text = window_text(GetDlgItem(launcher_window(), 23));
    RedrawWindow(launcher_window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return true;
  });
  for (int page = 0; page < 4; ++page) {
    s.push_back([&, page] {
      if (page > 0) select_tab(launcher_window(), page);
      return true;
    });
    s.push_back([&, page] {
      pictures = save_window_png(launcher_window(), "launcher_tab_" + std::to_string(page) + ".png") && pictures;
      return true;
    });
  }
  s.push_back([&] {
    // The drop-downs are numbered in creation order: the Game files language, General, then Display.
    const std::vector<std::string> display = display_option_keys();
    const int id = 100 + 1 + static_cast<int>(general_option_keys().size()) +
                   static_cast<int>(std::find(display.begin(), display.end(), "vsync") - display.begin());
    HWND window = launcher_window();
    HWND combo = GetDlgItem(window, id);
    SendMessageW(combo, CB_SETCURSEL, vsync_choice, 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    return true;
  });
  s.push_back([&] { return PostMessageW(launcher_window(), WM_COMMAND, 14, 0) != FALSE; });
  s.push_back([&] { return FindWindowW(L"KestrinControls", nullptr) != nullptr; });
  s.push_back([&] {
    pictures = save_window_png(FindWindowW(L"KestrinControls", nullptr), "launcher_controls_dialog.png") && pictures;
    return PostMessageW(FindWindowW(L"KestrinControls", nullptr), WM_COMMAND, 300, 0) != FALSE;
  });
  s.push_back([&] { return PostMessageW(FindWindowW(L"KestrinControls", nullptr), WM_KEYDOWN, VK_F2, 0) != FALSE; });
  s.push_back([&] { return PostMessageW(FindWindowW(L"KestrinControls", nullptr), WM_COMMAND, 2, 0) != FALSE; });
  s.push_back([&] { return FindWindowW(L"KestrinControls", nullptr) == nullptr && IsWindowEnabled(launcher_window()); });
  s.push_back([&] { return PostMessageW(launcher_window(), WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(dropped)), 0) != FALSE; });
  s.push_back([&] { return !dropped_paths.empty() && check_done(launcher_window()); });
  s.push_back([&] { return PostMessageW(launcher_window(), WM_COMMAND, 1, 0) != FALSE; });
  driver = &steps;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, drive);
  const std::string chosen = run_launcher(GetModuleHandleW(nullptr), root, host);
  KillTimer(nullptr, timer);
  driver = nullptr;
  set_launcher_answerer(nullptr);

  EXPECT_EQ(steps.failure, "");
  EXPECT_EQ(chosen, dropped);
  EXPECT_EQ(dropped_paths, std::vector<std::string>{dropped});
  EXPECT_NE(check_text.find(L"Game data"), std::wstring::npos) << to_utf8(check_text);
  EXPECT_EQ(config_get("vsync"), vsync.values[vsync_choice]);
  EXPECT_EQ(config_get(std::string("key_") + table[0].name), std::to_string(VK_F2));
  EXPECT_TRUE(pictures) << "a screenshot shows a blank frame";
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  setting_getter = old_getter;
  setting_setter = old_setter;
  config_set(std::string("key_") + table[0].name, "");
  load_key_map([](const std::string& key) { return config_get(key); });
}

// The settings window of the game's F8: three tabs, KSN_LAUNCHER_TAB past the last selects the last,
// and Enter (id 1) closes it.
TEST(LauncherWindowWin32, SettingsModeShowsThreeTabsAndCloses) {
  test::SetupEnvironment environment;
  test::ScopedEnv position("KSN_LAUNCHER_POS", "0,0");
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  test::ScopedEnv tab("KSN_LAUNCHER_TAB", "3");
  LauncherHost host;
  host.get = [](const std::string& key) { return config_get(key); };
  host.set = [](const std::string& key, const std::string& value) { config_set(key, value); };
  LRESULT tabs = 0;
  LRESULT selected = -1;
  std::wstring title;
  bool picture = false;
  Driver steps;
  steps.steps.push_back([&] { return launcher_window() != nullptr && IsWindowVisible(launcher_window()); });
  steps.steps.push_back([&] {
    HWND window = launcher_window();
    tabs = SendMessageW(GetDlgItem(window, 22), TCM_GETITEMCOUNT, 0, 0);
    selected = SendMessageW(GetDlgItem(window, 22), TCM_GETCURSEL, 0, 0);
    title = window_text(window);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return true;
  });
  steps.steps.push_back([&] {
    picture = save_window_png(launcher_window(), "settings_window.png");
    return PostMessageW(launcher_window(), WM_COMMAND, 1, 0) != FALSE;
  });
  driver = &steps;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, drive);
  run_settings_window(nullptr, GetModuleHandleW(nullptr), host);
  KillTimer(nullptr, timer);
  driver = nullptr;
  EXPECT_EQ(steps.failure, "");
  EXPECT_EQ(tabs, 3);
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(title, L"Settings");
  EXPECT_TRUE(picture);
  EXPECT_EQ(launcher_window(), nullptr);
}

}  // namespace
}  // namespace ksn
