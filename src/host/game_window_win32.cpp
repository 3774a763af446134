/*
 * Turns the game window's messages into flags and values in the shared HostState, which other
 * threads read. The host's requests come the other way as posted messages, so the cursor and the
 * quit question stay on the window's thread. A paint goes to the Direct3D presenter once it shows
 * frames, and otherwise stretches a copy of the software frame with GDI. The present side runs on
 * a detached thread of its own. The shared parts have to be set before the window exists; until
 * then window_proc leaves each message to the default procedure.
 */
#include "host/game_window_win32.h"

#include <atomic>
#include <string>
#include <thread>

#include "data/settings_store.hpp"
#include "data/text_convert.hpp"
#include "data/ui_text.hpp"
#include "host/crash_report.hpp"
#include "host/d3d11_presenter_win32.h"
#include "host/dialogs.hpp"
#include "host/display_settings.hpp"
#include "input/controls.hpp"
#include "host/menu_mouse_support.hpp"
#include "launcher/launcher_host.hpp"
#include "launcher/launcher_win32.hpp"
#include "mouse/pointer_cursor.hpp"
#include "render/viewport.hpp"

namespace ksn {

namespace {

// Written once by the entry before the window exists.
std::shared_ptr<HostState> host_state;
std::shared_ptr<D3D11Presenter> window_presenter;
std::shared_ptr<SoftwareFrame> software_frame;
std::shared_ptr<MenuMouseSupport> window_mouse;

std::atomic<HWND> the_window{nullptr};
std::atomic<bool> is_fullscreen{false};

// The window thread's own state.
// The cursor made from the pointer picture: the game's pointer sprite once the game has stored it,
// the built-in arrow in the game's style before; none only without mouse support or while Windows
// refuses to make one, and then the system arrow stands in.
HCURSOR window_cursor = nullptr;
int cursor_built_size = 0;
WINDOWPLACEMENT saved_placement{};
DWORD last_mouse_tick = 0;
// -1 until the first WM_MOUSEMOVE, which only records the position and does not count as use of
// the mouse.
int last_mouse_x = -1, last_mouse_y = -1;
// The message box pumps messages, so window_proc can run again while the question stands; this
// keeps a second one from opening.
bool quit_question_open = false;
int wheel_rest = 0;  // wheel delta short of a notch, kept until it adds up
WindowClock window_clock = nullptr;
PaintHook paint_hook;

// The system's millisecond tick count, or the clock a test gave.
DWORD now_ms() { return window_clock ? window_clock() : GetTickCount(); }

HCURSOR shown_cursor() { return window_cursor ? window_cursor : LoadCursorW(nullptr, IDC_ARROW); }

bool cursor_over_window(HWND window) {
  POINT p;
  if (!GetCursorPos(&p)) return false;
  return WindowFromPoint(p) == window;
}

void hide_cursor(HWND window) {
  // exchange lets only the call that changes the state touch the system cursor. SetCursor is kept
  // to the time the pointer is over this window, because all windows share one cursor; later moves
  // are settled by WM_SETCURSOR.
  if (!host_state->cursor_shown.exchange(false)) return;
  if (cursor_over_window(window)) SetCursor(nullptr);
}

void show_cursor(HWND window) {
  if (host_state->cursor_shown.exchange(true)) return;
  if (cursor_over_window(window)) SetCursor(shown_cursor());
}

// Makes window_cursor for the picture's current height; a failure keeps the previous cursor.
void update_window_cursor(HWND window, const PixelRect& picture) {
  if (!window_mouse) return;
  const int size = window_mouse->cursor_size(picture.height);
  if (size == cursor_built_size && window_cursor) return;
  auto* made = static_cast<HCURSOR>(make_windows_cursor(window_mouse->cursor_bitmap(size)));
  if (!made) return;
  // The new cursor is put in place before the old one is destroyed, since Windows does not allow
  // destroying a cursor that is in use.
  HCURSOR previous = window_cursor;
  window_cursor = made;
  cursor_built_size = size;
  if (host_state->cursor_shown.load() && cursor_over_window(window)) SetCursor(window_cursor);
  destroy_windows_cursor(previous);
}

void mouse_use(HWND window) {
  host_state->mouse_active = true;
  last_mouse_tick = now_ms();
  show_cursor(window);
}

// The pointer is in the client area; its leaving is asked for once per entry.
void pointer_seen(HWND window) {
  if (host_state->pointer_known.exchange(true)) return;
  // TrackMouseEvent reports one leaving and then stops; WM_MOUSELEAVE clears pointer_known so that
  // the next entry asks again.
  TRACKMOUSEEVENT track{};
  track.cbSize = sizeof track;
  track.dwFlags = TME_LEAVE;
  track.hwndTrack = window;
  TrackMouseEvent(&track);
}

PixelRect client_viewport(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return viewport_rect(r.right, r.bottom);
}

bool inside(const PixelRect& v, int x, int y) {
  return x >= v.x && y >= v.y && x < v.x + v.width && y < v.y + v.height;
}

// Owned by the game window, so that the window is disabled behind the question and cannot hide it
// in fullscreen.
bool confirm_quit(HWND window) {
  if (host_state->quit_flag.load()) return true;
  if (quit_question_open) return false;
  quit_question_open = true;
  // The box takes the focus, so releases of keys and buttons held now may not reach this window;
  // letting go first keeps them from sticking.
  drop_keys(*host_state);
  drop_pointer(*host_state);
  const int answer = show_message(translate("Quit the game?\nProgress that has not been saved is lost."),
                                  box_yes_no | 0x20 /* question icon */ | 0x100 /* No is the default */, window);
  quit_question_open = false;
  return answer == answer_yes;
}

void paint_software(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client{};
  GetClientRect(window, &client);
  const int W = client.right, H = client.bottom;
  static std::vector<std::uint8_t> pixels;
  {
    // The lock covers only the copy, so a slow stretch does not hold up a thread writing the next
    // frame. The static buffer keeps its memory from paint to paint.
    std::lock_guard lock(software_frame->mutex);
    pixels = software_frame->pixels;
  }
  const PixelRect p = viewport_rect(W, H);
  const RECT picture{p.x, p.y, p.x + p.width, p.y + p.height};
  const auto black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  // Above, below, left and right of the picture. For a picture of 1920 by 1088 at (0, 56) in a
  // client area of 1920 by 1200, the first two cover rows 0 to 55 and 1144 to 1199, and the side
  // bars are empty and skipped.
  const RECT bars[] = {{0, 0, W, p.y},
                       {0, p.y + p.height, W, H},
                       {0, p.y, p.x, p.y + p.height},
                       {p.x + p.width, p.y, W, p.y + p.height}};
  for (const RECT& bar : bars) {
    if (bar.right > bar.left && bar.bottom > bar.top) FillRect(dc, &bar, black);
  }
  // A full frame is 960 * 544 * 3 = 1566720 bytes. StretchDIBits would read past the end of a
  // shorter buffer, so the picture is painted black instead.
  if (pixels.size() < std::size_t{960} * 544 * 3) {
    FillRect(dc, &picture, black);
  } else {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 960;
    // The negative height means that the first row is the top one. A row is 960 * 3 = 2880 bytes,
    // a multiple of 4, so it needs none of the padding a DIB otherwise wants.
    info.bmiHeader.biHeight = -544;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, p.x, p.y, p.width, p.height, 0, 0, 960, 544, pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  }
  if (paint_hook) paint_hook(dc, picture);
  EndPaint(window, &ps);
}

void store_window_rect(HWND window) {
  if (is_fullscreen.load() || IsIconic(window) || IsZoomed(window)) return;
  RECT r{};
  if (!GetClientRect(window, &r)) return;
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  config_set("ww", std::to_string(r.right));
  config_set("wh", std::to_string(r.bottom));
  config_set("wx", std::to_string(origin.x));
  config_set("wy", std::to_string(origin.y));
}

// The settings window (F8) runs on this thread while the tick waits; a second F8 while it is open
// does nothing.
bool settings_running = false;

void open_settings_window(HWND window) {
  if (settings_running) return;
  HostState& s = *host_state;
  settings_running = true;
  drop_keys(s);
  drop_pointer(s);
  s.settings_open = true;
  LauncherHost host;
  host.get = [](const std::string& key) { return config_get(key); };
  host.set = [](const std::string& key, const std::string& value) { config_set(key, value); };
  run_settings_window(window, GetModuleHandleW(nullptr), host);
  s.settings_open = false;
  settings_running = false;
}

void key_down(HWND window, WPARAM key, LPARAM lparam) {
  const bool repeat = (lparam & (1 << 30)) != 0;
  const bool alt = (lparam & (1 << 29)) != 0;
  HostState& s = *host_state;
  switch (key) {
    case VK_ESCAPE:
      if (!repeat && confirm_quit(window)) DestroyWindow(window);
      return;
    case VK_F8:
      if (!repeat) open_settings_window(window);
      return;
    case VK_F9:
      s.shot_request = true;
      return;
    case VK_F10:
      s.dump_request = true;
      return;
    default:
      break;
  }
  if (key == VK_F11 || (key == VK_RETURN && alt)) {
    if (repeat) return;
    toggle_fullscreen(window);
    config_set("window", is_fullscreen.load() ? "fullscreen" : "windowed");
    return;
  }
  const std::uint32_t bits = bits_for_key_message(static_cast<int>(key), static_cast<std::uint32_t>(lparam));
  // Only a key with game bits hands control to the keyboard and hides the cursor; other keys leave
  // the mouse active.
  if (bits != 0) {
    use_keyboard_source();
    s.mouse_active = false;
    hide_cursor(window);
  }
  press_keys(s, bits);
}

}  // namespace

void set_game_window_parts(std::shared_ptr<HostState> state, std::shared_ptr<SoftwareFrame> frame) {
  host_state = std::move(state);
  software_frame = std::move(frame);
  host_state->cursor_shown = true;
}

HWND main_window() { return the_window.load(); }
void set_main_window(HWND window) { the_window = window; }
bool window_is_fullscreen() { return is_fullscreen.load(); }

void set_game_window_icons(HWND window, const std::string& game_folder) {
  if (HICON big_icon = load_game_icon(game_folder, GetSystemMetrics(SM_CXICON))) {
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
  }
  if (HICON small_icon = load_game_icon(game_folder, GetSystemMetrics(SM_CXSMICON))) {
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
  }
}

void toggle_fullscreen(HWND window) {
  if (is_fullscreen.load()) {
    // The style changes first, and SWP_FRAMECHANGED at the end makes Windows recompute the frame,
    // which a new style alone does not do.
    SetWindowLongPtrW(window, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    SetWindowPlacement(window, &saved_placement);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    is_fullscreen = false;
  } else {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    saved_placement.length = sizeof saved_placement;
    // The placement is read before the style changes, since it is what the way back restores. If
    // either call fails, the window and the flag stay as they were.
    if (!GetWindowPlacement(window, &saved_placement) ||
        !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
      return;
    }
    SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    const RECT& m = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    is_fullscreen = true;
  }
  InvalidateRect(window, nullptr, TRUE);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!host_state) return DefWindowProcW(window, message, wparam, lparam);
  HostState& s = *host_state;
  // Signed, because a captured pointer can be left of or above the client area: a low word of
  // 65531 is x = -5.
  const int x = static_cast<short>(LOWORD(lparam)), y = static_cast<short>(HIWORD(lparam));
  switch (message) {
    case WM_DESTROY:
      set_quit(s);
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      s.client_width = LOWORD(lparam);
      s.client_height = HIWORD(lparam);
      if (window_presenter) window_presenter->resize(LOWORD(lparam), HIWORD(lparam));
      if (LOWORD(lparam) != 0 && HIWORD(lparam) != 0) {
        update_window_cursor(window, viewport_rect(LOWORD(lparam), HIWORD(lparam)));
      }
      return 0;
    case WM_KILLFOCUS:
      // Once the focus is gone, releases go to another window, so held keys, the pointer, a
      // waiting right click and a partly counted wheel notch are cleared here.
      s.tab_held = false;
      drop_keys(s);
      drop_pointer(s);
      s.right_click = false;
      s.wheel_steps = 0;
      wheel_rest = 0;
      s.pointer_reset = true;
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    case WM_PAINT:
      if (window_presenter && window_presenter->shows_frames()) {
        // Nothing calls BeginPaint on this path, so the area is validated by hand; otherwise
        // Windows would keep sending WM_PAINT.
        ValidateRect(window, nullptr);
        window_presenter->repaint();
      } else {
        paint_software(window);
      }
      return 0;
    case WM_CLOSE:
      if (confirm_quit(window)) DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND:
      // Claims the erase as done: the paint covers the whole client area, and a background fill
      // first would flicker.
      return 1;
    case WM_SETCURSOR:
      // Returning 1 keeps the default procedure from putting the class cursor back; outside the
      // client area the default supplies the resize arrows.
      if (LOWORD(lparam) == HTCLIENT) {
        SetCursor(s.cursor_shown.load() ? shown_cursor() : nullptr);
        return 1;
      }
      break;
    case WM_MOUSEACTIVATE:
      // The click that brings the window to the front is eaten, so it does not also press
      // something in the game.
      if (LOWORD(lparam) == HTCLIENT && GetForegroundWindow() != window) return MA_ACTIVATEANDEAT;
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (wparam == VK_TAB) s.tab_held = true;
      // F10 and keys with Alt arrive as WM_SYSKEYDOWN; answering them here keeps F10 from starting
      // the window's menu mode.
      key_down(window, wparam, lparam);
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (wparam == VK_TAB) s.tab_held = false;
      release_keys(s, bits_for_key_message(static_cast<int>(wparam), static_cast<std::uint32_t>(lparam)));
      return 0;
    case WM_SYSCHAR:
      return 0;
    case WM_TIMER:
      // The unsigned difference stays right when the tick count wraps: from 4294967000 to 3000 it
      // is 3296, so the cursor hides. A held button or the menu flag keeps it shown.
      if (wparam == cursor_timer_id && s.cursor_shown.load() && !s.mouse_in_menu.load() &&
          now_ms() - last_mouse_tick > 3000 && s.pointer_down.load() == 0) {
        hide_cursor(window);
      }
      return 0;
    case WM_MOUSEMOVE:
      s.pointer_x = x;
      s.pointer_y = y;
      pointer_seen(window);
      // Windows also sends WM_MOUSEMOVE when the pointer has not moved; counting those would bring
      // a hidden cursor back.
      if (x == last_mouse_x && y == last_mouse_y) return 0;
      if (last_mouse_x >= 0) {
        last_mouse_tick = now_ms();
        show_cursor(window);
        s.mouse_active = true;
      }
      last_mouse_x = x;
      last_mouse_y = y;
      return 0;
    case WM_LBUTTONDOWN:
      s.pointer_x = x;
      s.pointer_y = y;
      // A press on the black bars only updates the position. Inside the picture, the capture makes
      // the release arrive here even if the pointer has left the window.
      if (inside(client_viewport(window), x, y)) {
        pointer_seen(window);
        s.pointer_reset = false;
        SetCapture(window);
        press_pointer(s);
        mouse_use(window);
      }
      return 0;
    case WM_LBUTTONUP:
      s.pointer_x = x;
      s.pointer_y = y;
      // This has to come before ReleaseCapture, which sends WM_CAPTURECHANGED at once; with
      // pointer_down still set, that handler would take the release for a lost capture and cancel
      // the click.
      release_pointer(s);
      ReleaseCapture();
      return 0;
    case WM_RBUTTONDOWN:
      s.right_click = true;
      mouse_use(window);
      return 0;
    case WM_MOUSEWHEEL: {
      wheel_rest += GET_WHEEL_DELTA_WPARAM(wparam);
      // Division rounds toward zero, so both directions work alike: with 120 to a notch, three
      // deltas of 50 give 0, 0 and 1 step and leave 30.
      const int steps = wheel_rest / WHEEL_DELTA;
      wheel_rest -= steps * WHEEL_DELTA;
      s.wheel_steps += steps;
      mouse_use(window);
      return 0;
    }
    case WM_MOUSELEAVE:
      s.pointer_known = false;
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the held button: the press is cancelled, latched or not. Our own
      // release on the button's way up comes here with the button already up and keeps its click.
      if (s.pointer_down.exchange(0) != 0) {
        s.pointer_tapped = false;
        s.pointer_reset = true;
      }
      return 0;
    case WM_EXITSIZEMOVE:
      store_window_rect(window);
      return 0;
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case msg_set_fullscreen:
      // wparam is the wanted state, not a toggle, so repeating the message changes nothing.
      if ((wparam != 0) != is_fullscreen.load()) toggle_fullscreen(window);
      return 0;
    case msg_hide_cursor:
      hide_cursor(window);
      return 0;
    case msg_rebuild_cursor: {
      // The game's pointer sprite has been stored: it replaces the arrow at the same size.
      cursor_built_size = 0;
      RECT r{};
      GetClientRect(window, &r);
      if (r.right > 0 && r.bottom > 0) update_window_cursor(window, viewport_rect(r.right, r.bottom));
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

namespace {

// Requests are posted rather than carried out, so the caller neither waits for the window nor
// touches the cursor's state. Before the window exists they are dropped.
class Win32WindowSide final : public WindowSide {
 public:
  void post(WindowMessage message) override {
    HWND window = main_window();
    if (!window) return;
    switch (message) {
      case WindowMessage::hide_cursor:
        PostMessageW(window, msg_hide_cursor, 0, 0);
        break;
      case WindowMessage::rebuild_cursor:
        PostMessageW(window, msg_rebuild_cursor, 0, 0);
        break;
      case WindowMessage::close:
        PostMessageW(window, WM_CLOSE, 0, 0);
        break;
    }
  }
  // Key messages reach the game window only while it has the focus, so the window procedure's
  // record of Tab is already "held while in front".
  bool tab_held_in_front() override { return host_state && host_state->tab_held.load(); }
};

class GdiWindow final : public PresentWindow {
 public:
  bool minimized() override { return IsIconic(main_window()) != 0; }
  void invalidate() override { InvalidateRect(main_window(), nullptr, FALSE); }
  // The wide-character call, so that any input-source name shows as it is.
  void set_title(const std::string& title) override { SetWindowTextW(main_window(), to_wide(title).c_str()); }
};

class Win32PresentSide final : public PresentSide {
 public:
  Win32PresentSide(std::shared_ptr<SoftwareFrame> frame, std::shared_ptr<ScenePresenter> presenter)
      : frame_(std::move(frame)), presenter_(std::move(presenter)) {}

  void start(std::shared_ptr<HostState> state) override {
    PresentParts parts;
    parts.state = std::move(state);
    parts.window = std::make_shared<GdiWindow>();
    parts.presenter = presenter_;
    parts.frame = frame_;
    parts.show_title = stats_enabled();
    parts.input_source = [] { return input_source_name(); };
    // The thread is detached and works on its own copy of parts, whose shared pointers keep the
    // state, frame and presenter alive after this object is gone.
    std::thread([parts] {
      disable_power_throttling(false);
      SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
      // A failed frame ends the program with a crash report that names the failure.
      present_thread_body(parts, [](const std::string& failure) { report_unhandled_error(failure); });
    }).detach();
  }

 private:
  std::shared_ptr<SoftwareFrame> frame_;
  std::shared_ptr<ScenePresenter> presenter_;
};

}  // namespace

void set_window_clock(WindowClock clock) { window_clock = clock; }

void set_paint_hook(PaintHook hook) { paint_hook = std::move(hook); }

void set_window_mouse(std::shared_ptr<MenuMouseSupport> mouse) { window_mouse = std::move(mouse); }

void set_window_presenter(std::shared_ptr<D3D11Presenter> presenter) { window_presenter = std::move(presenter); }

std::shared_ptr<WindowSide> win32_window_side() { return std::make_shared<Win32WindowSide>(); }

std::shared_ptr<PresentSide> win32_present_side(std::shared_ptr<SoftwareFrame> frame,
                                                std::shared_ptr<ScenePresenter> presenter) {
  return std::make_shared<Win32PresentSide>(std::move(frame), std::move(presenter));
}

void disable_power_throttling(bool process) {
  using SetProcessInfo = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
  using SetThreadInfo = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
  // Looked up at run time, so the program still starts on a Windows that does not export these
  // functions.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  struct {
    // control names the settings to take over and state gives their values, so 0 in state turns
    // each named one off.
    ULONG version, control, state;
  } throttling{1, process ? 5u : 1u, 0};
  if (process) {
    if (auto f = system_function<SetProcessInfo>(kernel, "SetProcessInformation")) {
      f(GetCurrentProcess(), 4 /* ProcessPowerThrottling */, &throttling, sizeof throttling);
    }
  } else if (auto f = system_function<SetThreadInfo>(kernel, "SetThreadInformation")) {
    f(GetCurrentThread(), 3 /* ThreadPowerThrottling */, &throttling, sizeof throttling);
  }
}

}  // namespace ksn
