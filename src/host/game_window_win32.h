#pragma once
// The game window of the Windows program: its class, its procedure and what the game host and the
// present thread reach it through. The entry and the window's own test include this header.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "host/host_seams.hpp"
#include "host/host_state.hpp"
#include "host/present_thread.hpp"

namespace ksn {

inline constexpr UINT msg_set_fullscreen = WM_APP + 1;
inline constexpr UINT msg_hide_cursor = WM_APP + 2;
inline constexpr UINT msg_rebuild_cursor = WM_APP + 3;
inline constexpr UINT_PTR cursor_timer_id = 7;
inline constexpr wchar_t game_window_class[] = L"KestrinPort";

// What the window procedure works on; set once by the entry before the window is created.
void set_game_window_parts(std::shared_ptr<HostState> state, std::shared_ptr<SoftwareFrame> frame);

class MenuMouseSupport;
// The mouse support whose pointer picture becomes the window's cursor; none: the system arrow.
// Set by the entry before the window is created.
void set_window_mouse(std::shared_ptr<MenuMouseSupport> mouse);

class D3D11Presenter;
// The Direct3D output the window procedure resizes and repaints; none: GDI paints. Set on the
// window's thread.
void set_window_presenter(std::shared_ptr<D3D11Presenter> presenter);

// Tests: more drawing in a paint of the software frame, on its device context and after the
// frame's stretch into the picture's rectangle (a slow paint, as a large window's is); none by
// default. Set on the window's thread.
using PaintHook = std::function<void(HDC dc, const RECT& picture)>;
void set_paint_hook(PaintHook hook);

// The millisecond clock of the pointer's idle time, which hides the cursor after 3 seconds: the
// system's tick count, or (tests) another; null: the system's again.
using WindowClock = DWORD (*)();
void set_window_clock(WindowClock clock);

// The game window, null until created.
HWND main_window();
void set_main_window(HWND window);

// The game's own icon (sce_sys/icon0.png of the game folder), big and small, in the title bar and
// the task bar, as the launcher shows it; without one the program's icon of the window class stays.
void set_game_window_icons(HWND window, const std::string& game_folder);

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

bool window_is_fullscreen();
void toggle_fullscreen(HWND window);

// The window side of the game host: posts to the game window.
std::shared_ptr<WindowSide> win32_window_side();
// The present side: a thread running present_loop over the game window, with the presenter (none:
// GDI paints the software frame).
std::shared_ptr<PresentSide> win32_present_side(std::shared_ptr<SoftwareFrame> frame,
                                                std::shared_ptr<ScenePresenter> presenter);

// Power throttling of the process (true) or the calling thread (false) switched off; failures
// are ignored.
void disable_power_throttling(bool process);

// A function of a system library looked up by name, null when it is not exported.
template <class F>
F system_function(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace ksn
