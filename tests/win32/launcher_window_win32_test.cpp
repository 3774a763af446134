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
#include "input/controls.hpp"
#include "launcher/launcher_layout.hpp"
#include "launcher/launcher_win32.hpp"
#include "support/launcher_setup_fixture.hpp"
#include "launcher_driver.hpp"
#include "support/game_folder_writer.hpp"
#include "support/scoped_env.hpp"

namespace ksn {
namespace {

using test::check_done;
using test::Driver;
using test::launcher_window;
using test::make_drop;
using test::save_window_png;
using test::select_tab;
using test::window_text;

// The steps are only queued here. They run later, one per timer tick on this same thread, inside
// the message loop of run_launcher, so the locals they capture by reference must outlive
// steps.run. Most checks wait until the loop has ended and read what the steps stored.
TEST(LauncherWindowWin32, OpensChecksStoresRebindsAndStarts) {
  test::SetupEnvironment environment;
  test::ScopedEnv position("KSN_LAUNCHER_POS", "0,0");
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  test::ScopedEnv tab("KSN_LAUNCHER_TAB", std::nullopt);
  test::TempDir dir("launcher window");
  const std::string root = test::write_game_folder(dir, "Kestrin game");
  std::vector<std::uint8_t> icon(4 * 32 * 32);
  // i is a byte offset: i / 4 is the pixel, its remainder by 32 the column, and i / 128 the row,
  // as a row is 32 pixels of 4 bytes. For i = 132 that is pixel 33, column 1 and row 1, so the
  // first and third channels are both 8. The largest value is 31 * 8 = 248, which fits a byte.
  for (std::size_t i = 0; i < icon.size(); i += 4) {
    icon[i] = static_cast<std::uint8_t>(i / 4 % 32 * 8);
    icon[i + 1] = 90;
    icon[i + 2] = static_cast<std::uint8_t>(i / 128 * 8);
    icon[i + 3] = 255;
  }
  write_png_rgba(dir.file("Kestrin game/sce_sys/icon0.png"), icon, 32, 32);
  const std::string dropped = test::write_game_folder(dir, "Dropped copy");

  // These hooks are shared beyond this test, so the old ones are kept and put back at the end.
  const SettingGetter old_getter = setting_getter;
  const SettingSetter old_setter = setting_setter;
  setting_getter = [](const std::string& key) { return config_get(key); };
  setting_setter = [](const std::string& key, const std::string& value) { config_set(key, value); };
  LauncherHost host;
  // The updates setting reads as off whatever the configuration holds; other keys come from it.
  host.get = [](const std::string& key) { return key == "updates" ? std::string("off") : config_get(key); };
  host.set = [](const std::string& key, const std::string& value) { config_set(key, value); };
  std::vector<std::string> dropped_paths;
  // Returning the path unchanged accepts the dropped folder as it is. The record lets a later step
  // see that the drop has been handled.
  host.use_dropped = [&](const std::string& path) {
    dropped_paths.push_back(path);
    return path;
  };
  std::vector<std::string> boxes;
  // A message box is recorded and answered at once, so none holds up the run. The list is expected
  // to stay empty.
  set_launcher_answerer([&](const std::string& text, unsigned) {
    boxes.push_back(text);
    return IDNO;
  });

  const auto table = game_button_table();
  const OptionRowData vsync = make_option_row("vsync", root, host);
  ASSERT_GE(vsync.values.size(), 2u);
  // The choice must differ from the current one, or the stored value would prove nothing: index 0
  // gives 1, and an index of 2 gives 0. This needs the two values asserted above.
  const std::size_t vsync_choice = vsync.index == 0 ? 1 : 0;
  std::wstring check_text;
  bool pictures = true;

  Driver steps;
  auto& s = steps.steps;
  s.push_back([&] { return launcher_window() != nullptr && check_done(launcher_window()); });
  HICON window_icons[2] = {nullptr, nullptr};
  s.push_back([&] {
    // The handles are taken while the window lives, to be tested after it has gone.
    window_icons[0] = reinterpret_cast<HICON>(SendMessageW(launcher_window(), WM_GETICON, ICON_BIG, 0));
    window_icons[1] = reinterpret_cast<HICON>(SendMessageW(launcher_window(), WM_GETICON, ICON_SMALL, 0));
    check_text = window_text(GetDlgItem(launcher_window(), 23));
    RedrawWindow(launcher_window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return true;
  });
  for (int page = 0; page < 4; ++page) {
    // page is captured by value, because the loop variable is gone by the time the step runs.
    s.push_back([&, page] {
      if (page > 0) select_tab(launcher_window(), page);
      return true;
    });
    // The picture is a step of its own, so the message loop runs between choosing the tab and
    // saving it.
    s.push_back([&, page] {
      // The save stands before && so that a page is still written after an earlier one came out
      // blank.
      pictures = save_window_png(launcher_window(), "launcher_tab_" + std::to_string(page) + ".png") && pictures;
      return true;
    });
  }
  s.push_back([&] {
    // The drop-downs are numbered in creation order: the Game files language, General, then Display.
    const std::vector<std::string> display = display_option_keys();
    // 100 is the first drop-down and the 1 steps over the language. With 3 general options and
    // vsync third on the Display page, the id would be 100 + 1 + 3 + 2 = 106.
    const int id = 100 + 1 + static_cast<int>(general_option_keys().size()) +
                   static_cast<int>(std::find(display.begin(), display.end(), "vsync") - display.begin());
    HWND window = launcher_window();
    HWND combo = GetDlgItem(window, id);
    SendMessageW(combo, CB_SETCURSEL, vsync_choice, 0);
    // CB_SETCURSEL does not make the combo box notify its parent, so the notification a user's
    // choice would cause is sent by hand.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    return true;
  });
  // Posted, not sent: a sent message returns only when its handler does. If that handler ran a
  // dialog's own loop, the driver would stay busy and the later steps would never run.
  s.push_back([&] { return PostMessageW(launcher_window(), WM_COMMAND, 14, 0) != FALSE; });
  s.push_back([&] { return test::own_window(L"KestrinControls") != nullptr; });
  s.push_back([&] {
    pictures = save_window_png(test::own_window(L"KestrinControls"), "launcher_controls_dialog.png") && pictures;
    // Command 300 starts the rebinding of the first button in the table, and the F2 of the next
    // step becomes its key.
    return PostMessageW(test::own_window(L"KestrinControls"), WM_COMMAND, 300, 0) != FALSE;
  });
  s.push_back([&] { return PostMessageW(test::own_window(L"KestrinControls"), WM_KEYDOWN, VK_F2, 0) != FALSE; });
  s.push_back([&] { return PostMessageW(test::own_window(L"KestrinControls"), WM_COMMAND, 2, 0) != FALSE; });
  // The launcher must be enabled again before the drop is posted.
  s.push_back([&] { return test::own_window(L"KestrinControls") == nullptr && IsWindowEnabled(launcher_window()); });
  s.push_back([&] { return PostMessageW(launcher_window(), WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop({dropped})), 0) != FALSE; });
  // check_done may still hold from the first folder, so the recorded path is needed as well to
  // show that the drop was taken.
  s.push_back([&] { return !dropped_paths.empty() && check_done(launcher_window()); });
  s.push_back([&] { return PostMessageW(launcher_window(), WM_COMMAND, 1, 0) != FALSE; });
  std::string chosen;
  steps.run([&] { chosen = run_launcher(GetModuleHandleW(nullptr), root, host); });
  // The answerer captures boxes, a local, and so must not stay set after this test.
  set_launcher_answerer(nullptr);

  // An empty failure means that every step finished before the launcher closed and within the
  // deadline.
  EXPECT_EQ(steps.failure, "");
  EXPECT_EQ(chosen, dropped);
  EXPECT_EQ(dropped_paths, std::vector<std::string>{dropped});
  EXPECT_NE(check_text.find(L"Game data"), std::wstring::npos) << to_utf8(check_text);
  EXPECT_EQ(config_get("vsync"), vsync.values[vsync_choice]);
  EXPECT_EQ(config_get(std::string("key_") + table[0].name), std::to_string(VK_F2));
  EXPECT_TRUE(pictures) << "a screenshot shows a blank frame";
  // The game's icons that the window showed (WM_SETICON) went with it.
  for (HICON icon : window_icons) {
    ASSERT_NE(icon, nullptr);
    // GetIconInfo fails on a destroyed icon, which is how the test sees that the handle is dead.
    ICONINFO info{};
    EXPECT_FALSE(GetIconInfo(icon, &info)) << "a window icon outlived the launcher";
  }
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  setting_getter = old_getter;
  setting_setter = old_setter;
  config_set(std::string("key_") + table[0].name, "");
  // The map is loaded after the key's entry is cleared; the other way round it would take up F2
  // again.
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
  // -1 is no tab's index, so a step that never ran cannot pass for a right answer.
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
  // Another program's window over the middle of this one, as a test running beside it may show: it
  // is on the screen, and not in the window's picture.
  WNDCLASSW cover_class{};
  cover_class.lpfnWndProc = DefWindowProcW;
  cover_class.hInstance = GetModuleHandleW(nullptr);
  // The class brush paints the cover when its background is erased, so DefWindowProcW is enough.
  // The pixel count later relies on the settings window having none of this colour itself.
  cover_class.hbrBackground = CreateSolidBrush(RGB(255, 0, 255));
  cover_class.lpszClassName = L"KsnTestCover";
  RegisterClassW(&cover_class);
  HWND cover = nullptr;
  COLORREF on_screen = 0;
  std::size_t covered_pixels = 0;
  steps.steps.push_back([&] {
    RECT rect{};
    GetWindowRect(launcher_window(), &rect);
    // Topmost keeps the cover above the settings window, and WS_EX_NOACTIVATE keeps it from being
    // activated by a click.
    cover = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, L"KsnTestCover", L"", WS_POPUP | WS_VISIBLE,
                            rect.left + 100, rect.top + 100, 200, 150, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    RedrawWindow(cover, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return true;
  });
  // The screen shows the cover once the display has caught up.
  steps.steps.push_back([&] {
    RECT rect{};
    GetWindowRect(cover, &rect);
    HDC screen = GetDC(nullptr);
    // The point lies 50 pixels inside the 200 by 150 cover. The step repeats until the colour is
    // there, and on_screen keeps the last reading for the check after the run.
    on_screen = GetPixel(screen, rect.left + 50, rect.top + 50);
    ReleaseDC(nullptr, screen);
    return on_screen == RGB(255, 0, 255);
  });
  steps.steps.push_back([&] {
    // Both pictures are taken while the cover is still up; without it the count of its pixels
    // would be zero for no reason.
    picture = save_window_png(launcher_window(), "settings_window.png");
    int w = 0;
    int h = 0;
    const std::vector<std::uint8_t> rgb = test::window_rgb(launcher_window(), w, h);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) covered_pixels += rgb[i] == 255 && rgb[i + 1] == 0 && rgb[i + 2] == 255;
    // A window can be destroyed only by the thread that made it, which holds here because the
    // steps share one thread.
    DestroyWindow(cover);
    return PostMessageW(launcher_window(), WM_COMMAND, 1, 0) != FALSE;
  });
  steps.run([&] { run_settings_window(nullptr, GetModuleHandleW(nullptr), host); });
  EXPECT_EQ(steps.failure, "");
  EXPECT_EQ(on_screen, RGB(255, 0, 255)) << "the cover is not on the screen";
  EXPECT_EQ(covered_pixels, 0u) << "the window over it shows in the picture";
  // The class can be unregistered only once its window is destroyed, which the last step has done.
  UnregisterClassW(L"KsnTestCover", GetModuleHandleW(nullptr));
  DeleteObject(cover_class.hbrBackground);
  EXPECT_EQ(tabs, 3);
  // Tabs count from 0, so the requested 3 is one past the end of three tabs and becomes 2.
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(title, L"Settings");
  EXPECT_TRUE(picture);
  EXPECT_EQ(launcher_window(), nullptr);
}

}  // namespace
}  // namespace ksn
