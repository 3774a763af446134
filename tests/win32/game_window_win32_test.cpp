// The game window's procedure in this process: a window of the program's class, its messages sent
// as the system and the game host send them, and what the procedure leaves in the host's shared
// state, the settings file, the window and its cursor. Its boxes are answered by the test hook;
// the idle clock of the cursor is the test's own. The game's icon on the window, big and small.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/settings_store.hpp"
#include "graphics/image.hpp"
#include "graphics/png_writer.hpp"
#include "host/d3d11_presenter_win32.h"
#include "host/dialogs.hpp"
#include "host/game_tick.hpp"
#include "host/game_window_win32.h"
#include "host/host_fakes.hpp"
#include "input/controls.hpp"
#include "host/menu_mouse_support.hpp"
#include "launcher/launcher_win32.hpp"
#include "render/d3d11_renderer.hpp"
#include "render/viewport.hpp"
#include "vm/vm.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

// The settings file and the game's icon file of this run, in folders of its own.
test::TempDir data_dir{"window-data"};
test::ScopedEnv roaming{"APPDATA", data_dir.text()};
test::ScopedEnv local{"LOCALAPPDATA", data_dir.file("local")};

constexpr LPARAM repeat_bit = LPARAM{1} << 30;
constexpr LPARAM alt_bit = LPARAM{1} << 29;

DWORD fake_now = 0;
DWORD fake_clock() { return fake_now; }

void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

RECT window_rect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

RECT monitor_rect(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcMonitor;
}

bool same_rect(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != 0; }

// The game window with a client area of width x height, shown, over fresh shared state.
class GameWindow : public testing::Test {
 protected:
  static constexpr int width = 1200, height = 544;

  void SetUp() override {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = window_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = game_window_class;
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    set_game_window_parts(state, frame);
    set_window_mouse(mouse);
    set_window_clock(fake_clock);
    // One window serves the cases that leave it standing: under Wine a window's end waits for the
    // display, about two seconds each.
    RECT r{0, 0, width, height};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    if (!IsWindow(shared_window)) {
      shared_window = CreateWindowExW(0, game_window_class, L"Kestrin", WS_OVERLAPPEDWINDOW, 60, 50,
                                      r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                                      nullptr);
      ASSERT_NE(shared_window, nullptr);
    }
    window = shared_window;
    set_main_window(window);
    ShowWindow(window, SW_SHOWNORMAL);
    SetWindowPos(window, nullptr, 60, 50, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    pump();
    RECT client{};
    GetClientRect(window, &client);
    ASSERT_EQ(client.right, width);
    ASSERT_EQ(client.bottom, height);
  }

  void TearDown() override {
    set_message_answerer({});
    if (IsWindow(window) && window_is_fullscreen()) toggle_fullscreen(window);
    pump();  // the quit message that a window's end posts
    set_window_clock(nullptr);
  }

  // A window of its own for a case that ends it: one never shown ends at once.
  void use_unshown_window() {
    window = CreateWindowExW(0, game_window_class, L"Kestrin", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    set_main_window(window);
  }

  LRESULT send(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
    return SendMessageW(window, message, wparam, lparam);
  }
  LRESULT key(UINT message, WPARAM code, LPARAM data = 1) { return send(message, code, data); }

  std::shared_ptr<HostState> state = std::make_shared<HostState>();
  std::shared_ptr<SoftwareFrame> frame = std::make_shared<SoftwareFrame>();
  std::shared_ptr<MenuMouseSupport> mouse = std::make_shared<MenuMouseSupport>();
  HWND window = nullptr;
  static inline HWND shared_window = nullptr;
};

// ---- keys ----------------------------------------------------------------------------------------

// Esc asks once: while the question is open a second Esc and the close button ask nothing; after
// No the game goes on with no key held; a held Esc's repeats ask nothing; Yes ends the window.
TEST_F(GameWindow, EscAsksOnceAndNoLeavesTheGameWithNoKeyHeld) {
  use_unshown_window();
  std::vector<std::pair<std::string, unsigned>> asked;
  int answer = answer_no;
  set_message_answerer([&](const std::string& text, unsigned type) {
    asked.emplace_back(text, type);
    key(WM_KEYDOWN, VK_ESCAPE);
    send(WM_CLOSE);
    return answer;
  });
  key(WM_KEYDOWN, 'Z');
  state->pointer_down = 1;
  ASSERT_NE(state->key_bits.load(), 0u);
  key(WM_KEYDOWN, VK_ESCAPE);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, "Quit the game?\nProgress that has not been saved is lost.");
  EXPECT_EQ(asked[0].second, static_cast<unsigned>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(state->key_bits.load(), 0u);
  EXPECT_EQ(state->pointer_down.load(), 0);
  EXPECT_FALSE(state->quit_flag.load());

  key(WM_KEYDOWN, VK_ESCAPE, 1 | repeat_bit);
  EXPECT_EQ(asked.size(), 1u);

  answer = answer_yes;
  send(WM_CLOSE);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(state->quit_flag.load());
}

// The system's own question box belongs to the game window: the window is disabled behind it, so
// that it cannot come in front of the box, also in fullscreen.
TEST_F(GameWindow, TheQuitQuestionIsOwnedByTheWindow) {
  struct Seen {
    HWND game = nullptr;
    HWND owner = nullptr;
    HWND last_box = nullptr;
    bool game_enabled = true;
    int boxes = 0;
  };
  static Seen seen;
  seen = {window};
  const UINT_PTR timer = SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND box = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM to) {
          wchar_t name[16] = {};
          GetClassNameW(w, name, 16);
          if (std::wstring(name) == L"#32770" && IsWindowVisible(w)) *reinterpret_cast<HWND*>(to) = w;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&box));
    if (!box) return;
    if (box != seen.last_box) ++seen.boxes;
    seen.last_box = box;
    seen.owner = GetWindow(box, GW_OWNER);
    seen.game_enabled = IsWindowEnabled(seen.game) != 0;
    PostMessageW(box, WM_COMMAND, IDNO, 0);
  });
  key(WM_KEYDOWN, VK_ESCAPE);
  KillTimer(nullptr, timer);
  EXPECT_EQ(seen.boxes, 1);
  EXPECT_EQ(seen.owner, window);
  EXPECT_FALSE(seen.game_enabled);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(IsWindowEnabled(window));
}

// When the game host ends the run it closes the window without a question.
TEST_F(GameWindow, TheRunsEndClosesWithoutAQuestion) {
  use_unshown_window();
  int asked = 0;
  set_message_answerer([&](const std::string&, unsigned) { return ++asked, answer_no; });
  state->quit_flag = true;
  send(WM_CLOSE);
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(IsWindow(window));
}

// What the timer saw each time it found settings windows open.
struct SettingsVisit {
  std::size_t windows;
  bool settings_open;
  std::uint32_t keys;
  int pointer;
};
std::vector<SettingsVisit> settings_visits;

std::vector<HWND> settings_windows() {
  std::vector<HWND> found;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM to) {
        wchar_t name[64] = {};
        GetClassNameW(w, name, 64);
        if (std::wstring(name) == L"KestrinLauncher" && IsWindowVisible(w)) {
          reinterpret_cast<std::vector<HWND>*>(to)->push_back(w);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// F8 runs the settings window on the window's thread: meanwhile settings_open holds the tick, no
// key or button is held, and a second F8 opens nothing; closing it lets the tick go on. A held
// F8's repeat opens nothing.
TEST_F(GameWindow, F8OpensTheSettingsOnceAndHoldsTheTickWhileOpen) {
  set_launcher_answerer([](const std::string&, unsigned) { return IDNO; });
  settings_visits.clear();
  struct Context {
    HostState* state;
    HWND game;
  };
  static Context context;
  context = {state.get(), window};
  const UINT_PTR timer = SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) {
    const std::vector<HWND> open = settings_windows();
    if (open.empty()) return;
    settings_visits.push_back(
        {open.size(), context.state->settings_open.load(), context.state->key_bits.load(), context.state->pointer_down.load()});
    if (settings_visits.size() == 1) SendMessageW(context.game, WM_KEYDOWN, VK_F8, 1);
    PostMessageW(open.back(), WM_CLOSE, 0, 0);
  });
  key(WM_KEYDOWN, VK_F8, 1 | repeat_bit);
  EXPECT_TRUE(settings_visits.empty());
  key(WM_KEYDOWN, 'X');
  state->pointer_down = 1;
  key(WM_KEYDOWN, VK_F8);
  KillTimer(nullptr, timer);
  set_launcher_answerer({});
  ASSERT_EQ(settings_visits.size(), 1u);
  EXPECT_EQ(settings_visits[0].windows, 1u);
  EXPECT_TRUE(settings_visits[0].settings_open);
  EXPECT_EQ(settings_visits[0].keys, 0u);
  EXPECT_EQ(settings_visits[0].pointer, 0);
  EXPECT_FALSE(state->settings_open.load());
  EXPECT_TRUE(settings_windows().empty());
}

// F9 and F10 ask for a screenshot and a thread dump on the press and on every repeat.
TEST_F(GameWindow, F9AndF10AskOnEveryRepeat) {
  for (const LPARAM data : {LPARAM{1}, 1 | repeat_bit}) {
    state->shot_request = false;
    state->dump_request = false;
    key(WM_KEYDOWN, VK_F9, data);
    EXPECT_TRUE(state->shot_request.load()) << data;
    EXPECT_FALSE(state->dump_request.load()) << data;
    key(WM_KEYDOWN, VK_F10, data);
    EXPECT_TRUE(state->dump_request.load()) << data;
    EXPECT_EQ(state->key_bits.load(), 0u);
  }
}

// F11 and Alt+Enter switch to the monitor-sized popup and back, storing the mode as the setting
// "window"; their repeats do nothing; Enter alone is the start button.
TEST_F(GameWindow, F11AndAltEnterToggleFullscreenAndStoreIt) {
  const RECT framed = window_rect(window);
  struct Step {
    UINT message;
    WPARAM code;
    LPARAM data;
    bool fullscreen;
  };
  const Step steps[] = {
      {WM_KEYDOWN, VK_F11, 1, true},
      {WM_KEYDOWN, VK_F11, 1 | repeat_bit, true},
      {WM_KEYDOWN, VK_F11, 1, false},
      {WM_SYSKEYDOWN, VK_RETURN, 1 | alt_bit, true},
      {WM_SYSKEYDOWN, VK_RETURN, 1 | alt_bit | repeat_bit, true},
      {WM_SYSKEYDOWN, VK_RETURN, 1 | alt_bit, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.code) + " " + std::to_string(step.data));
    key(step.message, step.code, step.data);
    EXPECT_EQ(window_is_fullscreen(), step.fullscreen);
    EXPECT_EQ(config_get("window"), step.fullscreen ? "fullscreen" : "windowed");
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_EQ((style & WS_POPUP) != 0, step.fullscreen);
    EXPECT_TRUE(same_rect(window_rect(window), step.fullscreen ? monitor_rect(window) : framed));
  }
  EXPECT_EQ(state->key_bits.load(), 0u);
  key(WM_KEYDOWN, VK_RETURN);
  EXPECT_FALSE(window_is_fullscreen());
  EXPECT_EQ(state->key_bits.load(), static_cast<std::uint32_t>(GameButton::start));
  key(WM_KEYUP, VK_RETURN, 1 | repeat_bit | (LPARAM{1} << 31));
  EXPECT_EQ(state->key_bits.load(), 0u);
  // Down and up before the tick read the keys: the tick still gets the press, once.
  EXPECT_EQ(take_keys(*state), static_cast<std::uint32_t>(GameButton::start));
  EXPECT_EQ(take_keys(*state), 0u);
}

// Tab held while the window has the focus unpaces the tick: the window side learns it from the
// window's own key messages, a held Tab's repeats keep it, and its release or a lost focus end it.
TEST_F(GameWindow, TabHeldInTheWindowIsWhatTheTickAsks) {
  const std::shared_ptr<WindowSide> side = win32_window_side();
  EXPECT_FALSE(side->tab_held_in_front());
  key(WM_KEYDOWN, VK_TAB);
  EXPECT_TRUE(side->tab_held_in_front());
  key(WM_KEYDOWN, VK_TAB, 1 | repeat_bit);
  EXPECT_TRUE(side->tab_held_in_front());
  key(WM_KEYUP, VK_TAB, 1 | repeat_bit | (LPARAM{1} << 31));
  EXPECT_FALSE(side->tab_held_in_front());
  key(WM_KEYDOWN, VK_TAB);
  send(WM_KILLFOCUS);
  EXPECT_FALSE(side->tab_held_in_front());
}

// ---- the mouse and the cursor ----------------------------------------------------------------------

// The idle timer (number 7) hides a shown cursor more than 3 seconds after the last mouse use,
// never while a menu is driven by the mouse or the button is down, and counts across the clock's
// wrap; other timers do nothing.
TEST_F(GameWindow, TheIdleTimerHidesTheCursorAfterThreeSeconds) {
  struct Case {
    DWORD used, now;
    UINT_PTR timer;
    bool in_menu, button_down, hidden;
  };
  const Case cases[] = {
      {1000, 4000, cursor_timer_id, false, false, false},   // exactly 3 seconds
      {1000, 4001, cursor_timer_id, false, false, true},
      {1000, 90000, cursor_timer_id, true, false, false},   // a menu follows the mouse
      {1000, 90000, cursor_timer_id, false, true, false},   // the button is held
      {1000, 90000, cursor_timer_id + 1, false, false, false},
      {0xFFFFFC00u, 0x00000C00u, cursor_timer_id, false, false, true},   // 4 seconds over the wrap
      {0xFFFFFC00u, 0x00000400u, cursor_timer_id, false, false, false},  // 2 seconds over it
  };
  const LPARAM bar = MAKELPARAM(10, 10);  // a right press counts as use wherever it is
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.used) + " -> " + std::to_string(c.now));
    send(msg_hide_cursor);
    fake_now = c.used;
    send(WM_RBUTTONDOWN, MK_RBUTTON, bar);
    send(WM_RBUTTONUP, 0, bar);
    ASSERT_TRUE(state->cursor_shown.load());
    state->mouse_in_menu = c.in_menu;
    state->pointer_down = c.button_down ? 1 : 0;
    fake_now = c.now;
    send(WM_TIMER, c.timer);
    EXPECT_EQ(state->cursor_shown.load(), !c.hidden);
  }
  state->mouse_in_menu = false;
  state->pointer_down = 0;
}

// A left press on the picture captures the mouse; losing the focus then forgets every key, button,
// click and wheel turn, asks the tick to forget the mouse and gives the capture back.
TEST_F(GameWindow, LosingTheFocusEndsThePressAndForgetsTheInput) {
  const LPARAM centre = MAKELPARAM(width / 2, height / 2);
  send(WM_LBUTTONDOWN, MK_LBUTTON, centre);
  EXPECT_EQ(state->pointer_down.load(), 1);
  EXPECT_EQ(GetCapture(), window);
  EXPECT_TRUE(state->mouse_active.load());
  key(WM_KEYDOWN, 'Z');
  send(WM_RBUTTONDOWN, MK_RBUTTON, centre);
  send(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(2 * WHEEL_DELTA)), centre);
  ASSERT_EQ(state->wheel_steps.load(), 2);
  ASSERT_TRUE(state->right_click.load());
  send(WM_KILLFOCUS);
  EXPECT_EQ(state->key_bits.load(), 0u);
  EXPECT_EQ(state->pointer_down.load(), 0);
  EXPECT_FALSE(state->right_click.load());
  EXPECT_EQ(state->wheel_steps.load(), 0);
  EXPECT_TRUE(state->pointer_reset.load());
  EXPECT_EQ(GetCapture(), nullptr);
}

// The pointer is nowhere until it moves in the client area (or presses on the picture), and
// again once the window hears that it has left; a move in asks to hear of the leaving.
TEST_F(GameWindow, ThePointerIsUnknownUntilItMovesInAndOnceItHasLeft) {
  EXPECT_FALSE(std::make_shared<HostState>()->pointer_known.load());
  send(WM_MOUSELEAVE);  // the system's own pointer may have moved over the window as it was shown
  EXPECT_FALSE(state->pointer_known.load());
  send(WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
  EXPECT_TRUE(state->pointer_known.load());
  send(WM_MOUSELEAVE);
  EXPECT_FALSE(state->pointer_known.load());
  const LPARAM centre = MAKELPARAM(width / 2, height / 2);
  send(WM_LBUTTONDOWN, MK_LBUTTON, centre);
  EXPECT_TRUE(state->pointer_known.load());
  send(WM_LBUTTONUP, 0, centre);
  send(WM_MOUSELEAVE);
  EXPECT_FALSE(state->pointer_known.load());
}

// Losing the capture while the button is down ends the press as a reset; without a press it
// changes nothing. A left press on the black bar beside the picture neither captures nor counts as
// mouse use; a right press there is still a right click and a use.
TEST_F(GameWindow, CaptureLossAndPressesOnTheBlackBar) {
  send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(width / 2, height / 2));
  ASSERT_EQ(state->pointer_down.load(), 1);
  EXPECT_FALSE(state->pointer_reset.load());
  send(WM_CAPTURECHANGED);
  EXPECT_EQ(state->pointer_down.load(), 0);
  EXPECT_TRUE(state->pointer_reset.load());
  EXPECT_FALSE(take_pointer_down(*state));  // a cancelled press is not a click either
  ReleaseCapture();
  state->pointer_reset = false;
  send(WM_CAPTURECHANGED);
  EXPECT_FALSE(state->pointer_reset.load());

  const PixelRect picture = viewport_rect(width, height);
  ASSERT_GT(picture.x, 20);
  const LPARAM bar = MAKELPARAM(picture.x / 2, height / 2);
  state->mouse_active = false;
  send(WM_LBUTTONDOWN, MK_LBUTTON, bar);
  EXPECT_EQ(state->pointer_down.load(), 0);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_FALSE(state->mouse_active.load());
  send(WM_LBUTTONUP, 0, bar);
  EXPECT_FALSE(take_pointer_down(*state));
  // A click over before the tick read the button is a press for one tick: the release of our own
  // capture on the way up keeps it.
  send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(width / 2, height / 2));
  send(WM_LBUTTONUP, 0, MAKELPARAM(width / 2, height / 2));
  EXPECT_EQ(state->pointer_down.load(), 0);
  EXPECT_TRUE(take_pointer_down(*state));
  EXPECT_FALSE(take_pointer_down(*state));
  send(WM_RBUTTONDOWN, MK_RBUTTON, bar);
  EXPECT_TRUE(state->right_click.load());
  EXPECT_TRUE(state->mouse_active.load());
}

// The colours of an icon's or a cursor's pixels (blue, green, red, alpha, rows from the top) and
// its side.
std::vector<std::uint8_t> icon_pixels(HICON icon, int& side) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  side = bitmap.bmWidth;
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = bitmap.bmWidth;
  header.bmiHeader.biHeight = -bitmap.bmHeight;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  std::vector<std::uint8_t> pixels(std::size_t{4} * bitmap.bmWidth * bitmap.bmHeight);
  HDC dc = GetDC(nullptr);
  if (GetDIBits(dc, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &header, DIB_RGB_COLORS) != bitmap.bmHeight) {
    pixels.clear();
  }
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return pixels;
}

// The cursor over the client area: none once hidden (the tick's message on new pad input); the
// pointer's picture once the game has stored it and asked for the rebuild, in the picture's colour.
TEST_F(GameWindow, TheCursorHidesAndIsRebuiltFromThePointersPicture) {
  const auto cursor_now = [&] {
    EXPECT_EQ(send(WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
    return GetCursor();
  };
  fake_now = 5000;
  send(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(width / 2, height / 2));
  send(WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  const HCURSOR arrow = cursor_now();
  ASSERT_NE(arrow, nullptr);
  send(msg_hide_cursor);
  EXPECT_FALSE(state->cursor_shown.load());
  EXPECT_EQ(cursor_now(), nullptr);
  send(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(width / 2, height / 2));
  EXPECT_EQ(cursor_now(), arrow);

  Image sprite;
  sprite.width = 24;
  sprite.height = 24;
  for (int i = 0; i < 24 * 24; ++i) sprite.pixels.insert(sprite.pixels.end(), {200, 40, 90, 128});
  ASSERT_TRUE(mouse->store_cursor_picture(sprite));
  send(msg_rebuild_cursor);
  const HCURSOR rebuilt = cursor_now();
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, arrow);
  int cursor_side = 0;
  const std::vector<std::uint8_t> pixels = icon_pixels(rebuilt, cursor_side);
  ASSERT_FALSE(pixels.empty());
  std::size_t coloured = 0;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    coloured += pixels[i + 3] == 255 && std::abs(pixels[i + 2] - 200) <= 2 && std::abs(pixels[i + 1] - 40) <= 2 &&
                std::abs(pixels[i] - 90) <= 2;
  }
  EXPECT_GT(coloured, pixels.size() / 4 / 4) << "the cursor does not show the stored picture";
}

// ---- the window's size, place and mode -------------------------------------------------------------

// Leaving a move or a resize stores the client's size and its top-left corner on the screen, a
// minus sign for a corner off the left or top; a maximised or fullscreen window stores nothing.
TEST_F(GameWindow, TheSizeAndPlaceAreStoredOnLeavingAMove) {
  SetWindowPos(window, nullptr, -200, -150, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  send(WM_EXITSIZEMOVE);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  ASSERT_LT(origin.x, 0);
  EXPECT_EQ(config_get("ww"), std::to_string(width));
  EXPECT_EQ(config_get("wh"), std::to_string(height));
  EXPECT_EQ(config_get("wx"), std::to_string(origin.x));
  EXPECT_EQ(config_get("wy"), std::to_string(origin.y));
  EXPECT_EQ(config_get("wx").front(), '-');

  for (const bool maximised : {true, false}) {
    SCOPED_TRACE(maximised ? "maximised" : "fullscreen");
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    if (maximised) {
      // The maximised state as the window reads it; Wine without a window manager maximises nothing.
      SetWindowLongPtrW(window, GWL_STYLE, style | WS_MAXIMIZE);
      ASSERT_TRUE(IsZoomed(window));
    } else {
      SetWindowLongPtrW(window, GWL_STYLE, style & ~LONG_PTR{WS_MAXIMIZE});
      ASSERT_FALSE(IsZoomed(window));
      send(msg_set_fullscreen, 1);
      ASSERT_TRUE(window_is_fullscreen());
    }
    config_set("ww", "1");
    send(WM_EXITSIZEMOVE);
    EXPECT_EQ(config_get("ww"), "1");
  }
  send(msg_set_fullscreen, 0);
  EXPECT_FALSE(window_is_fullscreen());
}

// A new DPI moves and sizes the window to the rectangle the system suggests.
TEST_F(GameWindow, ANewDpiTakesTheSuggestedRectangle) {
  RECT suggested{40, 30, 900, 640};
  send(WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_TRUE(same_rect(window_rect(window), suggested));
}

// The display settings' message asks for a mode: only a change of mode toggles it.
TEST_F(GameWindow, TheFullscreenMessageTogglesOnlyAChange) {
  const RECT framed = window_rect(window);
  const struct {
    WPARAM wanted;
    bool fullscreen;
  } steps[] = {{1, true}, {1, true}, {0, false}, {0, false}, {7, true}, {0, false}};
  for (const auto& step : steps) {
    send(msg_set_fullscreen, step.wanted);
    EXPECT_EQ(window_is_fullscreen(), step.fullscreen) << step.wanted;
    EXPECT_TRUE(same_rect(window_rect(window), step.fullscreen ? monitor_rect(window) : framed)) << step.wanted;
  }
}

// ---- the software frame painted with GDI -----------------------------------------------------------

// The header of an uncompressed bitmap of w x h pixels, rows from the top.
BITMAPINFO top_down_bitmap(int w, int h, WORD bits_per_pixel) {
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = w;
  header.bmiHeader.biHeight = -h;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = bits_per_pixel;
  header.bmiHeader.biCompression = BI_RGB;
  return header;
}

// What the window's client area shows, as blue, green, red, x per pixel.
std::vector<std::uint8_t> client_pixels(HWND window, int w, int h) {
  HDC dc = GetDC(window);
  HDC memory = CreateCompatibleDC(dc);
  const BITMAPINFO header = top_down_bitmap(w, h, 32);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, dc, 0, 0, SRCCOPY);
  GdiFlush();
  std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(bits),
                                static_cast<const std::uint8_t*>(bits) + std::size_t{4} * w * h);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, dc);
  return out;
}

// Without Direct3D the window paints the software frame into the letterboxed picture and black
// bars around it, over whatever the client area held (it erases nothing); before the first frame
// the picture is black too.
TEST_F(GameWindow, TheSoftwareFrameIsPaintedBetweenBlackBars) {
  const std::array<std::uint8_t, 3> colour = {30, 160, 220};  // blue, green, red
  const std::pair<int, int> sizes[] = {{width, height}, {800, 600}};
  for (const bool with_frame : {true, false}) {
    {
      std::lock_guard lock(frame->mutex);
      frame->pixels.clear();
      if (with_frame) {
        for (int i = 0; i < 960 * 544; ++i) frame->pixels.insert(frame->pixels.end(), colour.begin(), colour.end());
      }
    }
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + (with_frame ? "" : ", no frame"));
      RECT r{0, 0, w, h};
      AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
      SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
      pump();
      HDC dc = GetDC(window);
      const RECT all{0, 0, w, h};
      FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      ReleaseDC(window, dc);
      RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      const std::vector<std::uint8_t> shown = client_pixels(window, w, h);
      const PixelRect p = viewport_rect(w, h);
      ASSERT_TRUE(p.x > 0 || p.y > 0);
      std::size_t wrong_inside = 0, wrong_bars = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const std::uint8_t* px = &shown[(static_cast<std::size_t>(y) * w + x) * 4];
          const bool inside = x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height;
          if (inside && with_frame) {
            wrong_inside += px[0] != colour[0] || px[1] != colour[1] || px[2] != colour[2];
          } else {
            wrong_bars += (px[0] | px[1] | px[2]) != 0;
          }
        }
      }
      EXPECT_EQ(wrong_inside, 0u);
      EXPECT_EQ(wrong_bars, 0u);
    }
  }
}

// ---- the tick beside a slow paint ------------------------------------------------------------------

// The window's thread is held inside a paint (its hook, the frame's stretch into the window, does
// not return until the test lets it), and meanwhile 300 ticks run on a thread of their own with
// the program's window side and the tick's own clock (a fake one, which jumps to each deadline).
// A tick that made a call into the window system that waits for the window's thread (as a
// key-state call under Wine waits for its drawing) could not end until the paint did: every tick
// ends while the paint is still held. The paint is let go as soon as the ticks are done, or
// after a minute when they never are, and the test then says so.
TEST_F(GameWindow, TheTickNeverWaitsForASlowPaint) {
  constexpr int ticks_to_run = 300;
  {
    std::lock_guard lock(frame->mutex);
    frame->pixels.assign(std::size_t{960} * 544 * 3, 90);
  }
  HANDLE paint_begun = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ticks_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(paint_begun, nullptr);
  ASSERT_NE(ticks_done, nullptr);
  std::atomic<bool> painting{false};
  std::atomic<int> paints{0};
  set_paint_hook([&](HDC, const RECT&) {
    if (paints++ > 0) return;  // the first paint is the one that holds the window's thread
    painting = true;
    SetEvent(paint_begun);
    WaitForSingleObject(ticks_done, 60000);
    painting = false;
  });

  test::TickRig rig;
  rig.context.state = state;
  rig.context.window = win32_window_side();
  restart_pacing(rig.context);
  const HostTime start = rig.clock->now();
  std::atomic<int> ran{0}, ran_while_painting{0};
  std::thread ticks([&] {
    if (WaitForSingleObject(paint_begun, 60000) == WAIT_OBJECT_0) {
      VM vm;
      for (int i = 1; i <= ticks_to_run; ++i) {
        vm.tick = i;
        game_tick(rig.context, vm);
        ++ran;
        if (painting.load()) ++ran_while_painting;
      }
    }
    SetEvent(ticks_done);
  });
  InvalidateRect(window, nullptr, FALSE);
  while (WaitForSingleObject(ticks_done, 0) != WAIT_OBJECT_0) {
    MsgWaitForMultipleObjects(1, &ticks_done, FALSE, INFINITE, QS_ALLINPUT);
    pump();
  }
  ticks.join();
  set_paint_hook({});
  CloseHandle(paint_begun);
  CloseHandle(ticks_done);
  pump();
  ASSERT_GT(paints.load(), 0) << "the window did not paint";
  EXPECT_EQ(ran.load(), ticks_to_run);
  EXPECT_EQ(ran_while_painting.load(), ticks_to_run) << "a tick waited for the window's paint";
  // The ticks counted on their own clock: a period of it each, whatever the machine's own took.
  EXPECT_EQ(rig.clock->now() - start, ticks_to_run * HostTime(std::chrono::microseconds(tick_period_us)));
}

// ---- the game's icon -------------------------------------------------------------------------------


// The game's icon0.png (here four coloured quarters) is the window's big and small icon, each at
// the system's size; a game without one leaves the window without an icon of its own.
TEST_F(GameWindow, TheWindowShowsTheGamesIconBigAndSmall) {
  test::TempDir game("icon-game");
  constexpr int side = 64;
  const std::array<std::array<std::uint8_t, 3>, 4> quarters = {{{220, 30, 40}, {30, 200, 60}, {40, 50, 210}, {230, 220, 20}}};
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const auto& c = quarters[(y >= side / 2 ? 2 : 0) + (x >= side / 2 ? 1 : 0)];
      rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
    }
  }
  game.write("sce_sys/icon0.png", "");
  write_png_rgba(game.file("sce_sys/icon0.png"), rgba, side, side);

  // A window of its own, which no icon was given yet.
  HWND fresh = CreateWindowExW(0, game_window_class, L"Kestrin", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(fresh, nullptr);
  struct Closer {
    HWND w;
    ~Closer() { DestroyWindow(w); }
  } closer{fresh};
  EXPECT_EQ(SendMessageW(fresh, WM_GETICON, ICON_BIG, 0), 0);
  set_game_window_icons(fresh, test::TempDir("no-icon-game").text());
  EXPECT_EQ(SendMessageW(fresh, WM_GETICON, ICON_BIG, 0), 0);

  set_game_window_icons(fresh, game.text());
  for (const auto& [type, metric] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
    SCOPED_TRACE(type == ICON_BIG ? "big" : "small");
    const auto icon = reinterpret_cast<HICON>(SendMessageW(fresh, WM_GETICON, type, 0));
    ASSERT_NE(icon, nullptr);
    int shown_side = 0;
    const std::vector<std::uint8_t> pixels = icon_pixels(icon, shown_side);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(shown_side, GetSystemMetrics(metric));
    for (int q = 0; q < 4; ++q) {
      const int x = shown_side / 4 + (q % 2) * shown_side / 2, y = shown_side / 4 + (q / 2) * shown_side / 2;
      const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * shown_side + x) * 4];
      EXPECT_NEAR(p[2], quarters[q][0], 8) << "quarter " << q;
      EXPECT_NEAR(p[1], quarters[q][1], 8) << "quarter " << q;
      EXPECT_NEAR(p[0], quarters[q][2], 8) << "quarter " << q;
    }
  }
}

// ---- a lost Direct3D device -------------------------------------------------------------------------

// A red scene over the whole frame.
ScenePtr red_scene() {
  auto scene = std::make_shared<Scene>();
  DrawItem item;
  item.src_w = 480;
  item.src_h = 272;
  item.light_g = item.light_b = 0;
  scene->items.push_back(item);
  return scene;
}

bool red(const std::uint8_t* bgra) { return bgra[2] > 200 && bgra[1] < 40 && bgra[0] < 40; }

// The game window over the Direct3D output and the program's own present side, with seams over
// Present's and the device's results: the next Present reports a removed device, and making the
// device fails while refused. Each device made records the thread that made it.
class LostDeviceWindow {
 public:
  LostDeviceWindow(HWND& window, std::shared_ptr<HostState> state, std::shared_ptr<SoftwareFrame> frame)
      : state_(std::move(state)) {
    RECT r{0, 0, 960, 544};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    own = CreateWindowExW(0, game_window_class, L"Kestrin", WS_OVERLAPPEDWINDOW, 40, 40, r.right - r.left,
                          r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!own) return;
    window = own;
    set_main_window(own);
    ShowWindow(own, SW_SHOWNORMAL);
    pump();
    D3D11Options options;
    options.present_result = [this](long hr) -> long {
      ++presents;
      return remove_next.exchange(false) ? DXGI_ERROR_DEVICE_REMOVED : hr;
    };
    options.device_result = [this](long hr) -> long {
      made_on = GetCurrentThreadId();
      return refuse.load() ? DXGI_ERROR_UNSUPPORTED : hr;
    };
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex);
      log.push_back(line);
    };
    presenter = make_d3d11_presenter(own, true, &failure, options);
    if (!presenter) return;
    set_window_presenter(presenter);
    win32_present_side(std::move(frame), presenter)->start(state_);
  }
  ~LostDeviceWindow() {
    set_quit(*state_);
    set_window_presenter(nullptr);
    if (own) DestroyWindow(own);
    pump();
  }

  // Pumps this thread's messages until done() holds or 20 s have passed; true when it held.
  template <class Done>
  bool pump_until(Done done) {
    const DWORD start = GetTickCount();
    while (!done()) {
      if (GetTickCount() - start > 20000) return false;
      pump();
      std::this_thread::yield();
    }
    return true;
  }

  // The client area with its centre red (the software frame of the red scene painted by GDI), once
  // the presenter has given up; empty when that did not come. Asks for repaints only when told to.
  std::vector<std::uint8_t> painted_red(bool ask_for_repaints) {
    const PixelRect p = viewport_rect(960, 544);
    std::vector<std::uint8_t> shown;
    const bool painted = pump_until([&] {
      publish_more();
      if (presenter->shows_frames()) return false;
      if (ask_for_repaints) RedrawWindow(own, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      shown = client_pixels(own, 960, 544);
      return red(&shown[(static_cast<std::size_t>(p.y + p.height / 2) * 960 + p.x + p.width / 2) * 4]);
    });
    if (!shown.empty()) {
      std::vector<std::uint8_t> rgb;
      for (std::size_t i = 0; i + 3 < shown.size(); i += 4) rgb.insert(rgb.end(), {shown[i + 2], shown[i + 1], shown[i]});
      write_png(test::output_file("gpu_shots/" + shot_name + ".png"), rgb, 960, 544);
    }
    if (!painted) shown.clear();
    return shown;
  }

  static std::size_t red_pixels(const std::vector<std::uint8_t>& shown) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < shown.size(); i += 4) n += red(&shown[i]);
    return n;
  }

  HWND own = nullptr;
  std::shared_ptr<D3D11Presenter> presenter;
  std::string failure;
  std::atomic<bool> remove_next{false}, refuse{false};
  std::atomic<int> presents{0};
  std::atomic<DWORD> made_on{0};
  std::mutex log_mutex;
  std::vector<std::string> log;
  std::function<void()> publish_more = [] {};
  std::string shot_name;

 private:
  std::shared_ptr<HostState> state_;
};

// The first Present reports a removed device and making it again is refused, so the renderer
// gives up, and the frames after it are the software frames, which the window paints with GDI in
// the same window; the log says so.
TEST_F(GameWindow, AfterALostDeviceThatCannotBeMadeAgainTheSoftwareFramesArePainted) {
  LostDeviceWindow lost(window, state, frame);
  ASSERT_NE(lost.own, nullptr);
  if (!lost.presenter) GTEST_SKIP() << "no Direct3D 11 here: " << lost.failure;
  lost.remove_next = true;
  lost.refuse = true;
  lost.publish_more = [this] { publish_scene(*state, red_scene()); };
  lost.shot_name = "software_after_device_loss";
  const std::vector<std::uint8_t> shown = lost.painted_red(true);
  EXPECT_FALSE(lost.presenter->shows_frames());
  EXPECT_FALSE(lost.presenter->draws_scenes());
  EXPECT_GT(LostDeviceWindow::red_pixels(shown), std::size_t{960} * 500) << "the software frame was not painted";
  std::lock_guard lock(lost.log_mutex);
  ASSERT_EQ(lost.log.size(), 1u);
  EXPECT_NE(lost.log[0].find("could not be made again"), std::string::npos) << lost.log[0];
  EXPECT_NE(lost.log[0].find("using the software output"), std::string::npos) << lost.log[0];
}

// A repaint whose Present reports the device removed while no scene comes (as while the settings
// window holds the game), and making it again is refused: the present thread gives up in the work
// the repaint posted, not the window's paint, and the window paints the last scene as the software
// frame at once, without another scene and without anyone else asking it to repaint.
TEST_F(GameWindow, AGiveUpWhileNoScenesComeShowsTheSoftwareFrameAtOnce) {
  LostDeviceWindow lost(window, state, frame);
  ASSERT_NE(lost.own, nullptr);
  if (!lost.presenter) GTEST_SKIP() << "no Direct3D 11 here: " << lost.failure;
  publish_scene(*state, red_scene());
  ASSERT_TRUE(lost.pump_until([&] { return lost.presents.load() >= 1; }));

  lost.made_on = 0;
  lost.refuse = true;
  lost.remove_next = true;
  InvalidateRect(lost.own, nullptr, FALSE);
  UpdateWindow(lost.own);  // WM_PAINT: the repaint's Present meets the loss
  lost.shot_name = "software_after_give_up_without_scenes";
  const std::vector<std::uint8_t> shown = lost.painted_red(false);
  {
    std::lock_guard lock(state->scene_mutex);
    EXPECT_FALSE(state->newest_scene) << "no other scene was published";
  }
  EXPECT_FALSE(lost.presenter->shows_frames());
  EXPECT_NE(lost.made_on.load(), 0u);
  EXPECT_NE(lost.made_on.load(), GetCurrentThreadId()) << "the device was made again inside the window's paint";
  EXPECT_GT(LostDeviceWindow::red_pixels(shown), std::size_t{960} * 500) << "the software frame was not painted";
}

}  // namespace
}  // namespace ksn
