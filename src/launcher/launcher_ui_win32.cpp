// The window utilities of the launcher and its dialogs: DPI, fonts, buttons and labels, dialog
// windows, placement and the dialog colours. The per-monitor DPI functions are looked up by name, so
// the program also runs on systems without them.

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <mutex>

#include "data/process.hpp"
#include "data/text_convert.hpp"
#include "launcher/launcher_layout.hpp"
#include "launcher/launcher_win32.hpp"

namespace ksn {

namespace {

// The slot is built on first use, so it can be set during static initialisation. Touch it only
// while holding answerer_lock.
LauncherAnswerer& answerer_slot() {
  static LauncherAnswerer answerer;
  return answerer;
}

// One mutex guards both the answerer and the opener slot.
std::mutex& answerer_lock() {
  static std::mutex lock;
  return lock;
}

LauncherOpener& opener_slot() {
  static LauncherOpener opener;
  return opener;
}

// GetModuleHandleW takes no reference, so there is nothing to free. A null result means the system
// lacks the function, and callers must test it before calling.
template <typename Function>
Function user32_function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

// Callers read c() from the temporary within one full expression, which keeps it alive until the
// parser has returned. Storing that pointer for later would outlive the object.
EnvText env_c(const char* name) { return EnvText{env_value(name)}; }

// Setting an empty answerer brings the real message boxes back.
void set_launcher_answerer(LauncherAnswerer answerer) {
  std::lock_guard<std::mutex> guard(answerer_lock());
  answerer_slot() = std::move(answerer);
}

int launcher_box(HWND owner, const std::string& text, unsigned type) {
  // The callback is copied under the lock and run outside it. Called with the lock held, an
  // answerer that sets a new one would block on the non-recursive mutex.
  LauncherAnswerer answerer;
  {
    std::lock_guard<std::mutex> guard(answerer_lock());
    answerer = answerer_slot();
  }
  if (answerer) return answerer(text, type);
  return MessageBoxW(owner, to_wide(text).c_str(), L"Kestrin", type);
}

void set_launcher_opener(LauncherOpener opener) {
  std::lock_guard<std::mutex> guard(answerer_lock());
  opener_slot() = std::move(opener);
}

void open_download_page(HWND owner, const std::string& url) {
  // Copied out and called without the lock, for the same reason as in launcher_box.
  LauncherOpener opener;
  {
    std::lock_guard<std::mutex> guard(answerer_lock());
    opener = opener_slot();
  }
  if (opener) {
    opener(url);
    return;
  }
  ShellExecuteW(owner, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Sources are tried from the most specific down: the forced value, the window's monitor, the
// system, the screen's device context and finally 96.
unsigned launcher_dpi(HWND window) {
  if (const std::optional<unsigned> forced = parse_launcher_dpi(env_c("KSN_LAUNCHER_DPI").c())) return *forced;
  if (window != nullptr) {
    if (auto for_window = user32_function<UINT(WINAPI*)(HWND)>("GetDpiForWindow")) {
      const UINT dpi = for_window(window);
      // GetDpiForWindow answers 0 for an invalid handle, and the search then goes on.
      if (dpi != 0) return dpi;
    }
  }
  if (auto for_system = user32_function<UINT(WINAPI*)()>("GetDpiForSystem")) return for_system();
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96u;
}

// A value the parser refuses, such as 500, does not count as forced.
bool launcher_dpi_forced() { return parse_launcher_dpi(env_c("KSN_LAUNCHER_DPI").c()).has_value(); }

HFONT make_ui_font(unsigned dpi, bool bold, double factor) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  bool have = false;
  using ForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  if (auto for_dpi = user32_function<ForDpi>("SystemParametersInfoForDpi")) {
    // These metrics already come scaled for dpi, so the rescaling below is left to the fallback.
    have = for_dpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi) != FALSE;
  }
  if (!have && SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) != FALSE) {
    HDC screen = GetDC(nullptr);
    int screen_dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    if (screen_dpi <= 0) screen_dpi = 96;
    // SystemParametersInfoW knows nothing of the wanted dpi, so the height is converted from the
    // screen's: -12 at 96 becomes -18 at 144. Scaling it twice would make the text too large.
    metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), screen_dpi);
    have = true;
  }
  LOGFONTW font = metrics.lfMessageFont;
  if (!have) {
    font = LOGFONTW{};
    // A negative height asks for the character height without internal leading. Nine points at 96
    // dpi give -12.
    font.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
    wcscpy_s(font.lfFaceName, L"Segoe UI");
  }
  font.lfQuality = CLEARTYPE_QUALITY;
  font.lfHeight = static_cast<LONG>(font.lfHeight * factor);
  if (bold) font.lfWeight = 600;
  // The caller owns the font and has to free it with DeleteObject.
  return CreateFontIndirectW(&font);
}

// The old fonts are freed first, so calling this again on a DPI change leaks nothing. Controls
// still hold the old handles until set_font gives them the new ones.
void LauncherFonts::create(unsigned dpi) {
  release();
  normal = make_ui_font(dpi, false, 1.0);
  bold = make_ui_font(dpi, true, 1.0);
  big = make_ui_font(dpi, true, 2.0);
}

void LauncherFonts::release() {
  // Each handle is cleared after deletion, which makes a second release do nothing.
  for (HFONT* font : {&normal, &bold, &big}) {
    if (*font != nullptr) DeleteObject(*font);
    *font = nullptr;
  }
}

// The control does not take ownership, so the font must live as long as the control uses it.
void set_font(HWND window, HFONT font) { SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }

HWND create_button(HWND parent, const std::wstring& text, int id, int x, int y, int width, int height, HFONT font,
                   bool default_button) {
  DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (default_button ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  // For a child window the menu parameter carries the control's id, which comes back in
  // WM_COMMAND.
  HWND button = CreateWindowExW(0, L"BUTTON", text.c_str(), style, x, y, width, height, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  if (button != nullptr) set_font(button, font);
  return button;
}

HWND create_label(HWND parent, const std::wstring& text, int x, int y, int width, int height, HFONT font) {
  // SS_NOPREFIX shows an ampersand in the text, as in a folder name, instead of turning it into an
  // underline.
  HWND label = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, x, y, width, height,
                               parent, nullptr, nullptr, nullptr);
  if (label != nullptr) set_font(label, font);
  return label;
}

int text_width(HFONT font, const std::wstring& text) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return 0;
  HGDIOBJ old = SelectObject(screen, font);
  SIZE size{};
  GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
  // The previous font goes back before the context is released, so the caller's font is no longer
  // selected and can be deleted.
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return size.cx;
}

void place_window(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  // A forced position is used as given, without fitting it to a monitor.
  if (const std::optional<ScreenPoint> at = parse_launcher_pos(env_c("KSN_LAUNCHER_POS").c())) {
    SetWindowPos(window, nullptr, at->x, at->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  HWND owner = GetWindow(window, GW_OWNER);
  // An owned dialog opens on its owner's monitor rather than where Windows first put it.
  HMONITOR monitor = MonitorFromWindow(owner != nullptr ? owner : window, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // If the monitor can't be queried, the primary monitor's work area takes its place.
  if (!GetMonitorInfoW(monitor, &info)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);
  const ScreenPoint place = default_window_place({info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom},
                                                 rect.right - rect.left, rect.bottom - rect.top);
  SetWindowPos(window, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void show_launcher_window(HWND window) {
  // With a forced position the window appears without taking the focus from whatever is active.
  if (parse_launcher_pos(env_c("KSN_LAUNCHER_POS").c())) {
    ShowWindow(window, SW_SHOWNOACTIVATE);
  } else {
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
  }
}

HWND create_dialog_window(HINSTANCE instance, const wchar_t* class_name, const std::wstring& title, HWND owner,
                          int client_width, int client_height, unsigned dpi) {
  const DWORD style = WS_POPUPWINDOW | WS_CAPTION | WS_DLGFRAME;
  RECT rect{0, 0, client_width, client_height};
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  if (auto adjust = user32_function<AdjustForDpi>("AdjustWindowRectExForDpi")) {
    adjust(&rect, style, FALSE, 0, dpi);
  } else {
    AdjustWindowRect(&rect, style, FALSE);
  }
  HWND window = CreateWindowExW(0, class_name, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                rect.right - rect.left, rect.bottom - rect.top, owner, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  RECT client{};
  RECT frame{};
  GetClientRect(window, &client);
  GetWindowRect(window, &frame);
  // The computed frame can differ from the real one, so the size is corrected by what the client
  // area lacks: 400 wanted and 396 obtained makes the window 4 wider.
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + client_width - client.right,
               frame.bottom - frame.top + client_height - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Placing comes after the final sizing because centring reads the window's current size.
  place_window(window);
  return window;
}

void register_dialog_class(HINSTANCE instance, const wchar_t* class_name, WNDPROC procedure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  // A class name registered before keeps its first procedure; a different one passed later is
  // ignored.
  if (GetClassInfoExW(instance, class_name, &existing)) return;
  static HBRUSH background = CreateSolidBrush(launcher_background);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = class_name;
  RegisterClassExW(&wc);
}

// The brush is shared by all callers and must not be deleted. It has the colour of the class
// background, so a control painted with it blends into the dialog.
HBRUSH dialog_brush(HDC dc) {
  static HBRUSH brush = CreateSolidBrush(launcher_background);
  SetBkColor(dc, launcher_background);
  SetTextColor(dc, launcher_text);
  return brush;
}

}  // namespace ksn
