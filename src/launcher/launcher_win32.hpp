#pragma once
// The launcher window on Windows: the window before the game (run_launcher) and the settings window
// the game opens with F8 (run_settings_window), their dialogs, and the window utilities they share.
// The decisions they show are in launcher_layout, launcher_controls and game_icon.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "launcher/launcher_host.hpp"

namespace ksn {

// Runs the launcher on the calling thread until the user starts the game or closes the window.
// root is the first folder shown (the setting "root", or "." when the working folder is a game
// folder). Returns the folder to start, empty when the window was closed without Start game.
std::string run_launcher(HINSTANCE instance, const std::string& root, LauncherHost& host);

// The settings window over the game window, which is disabled meanwhile; host needs only get and set.
void run_settings_window(HWND game_window, HINSTANCE instance, LauncherHost& host);

// The launcher window of run_launcher on the calling thread, null before it exists and once it is
// destroyed. The setup flows that its commands call (the folder dialog, their questions and
// messages, the shortcut question) are owned by it, so it stays disabled behind them and cannot
// start a second flow meanwhile; before the launcher opens they have no owner.
HWND current_launcher_window();

// Every message box of the launcher and its dialogs: while an answerer is set it is asked instead of
// the system (tests), so nothing blocks. type holds the MB_ flags; the answer is an ID value.
using LauncherAnswerer = std::function<int(const std::string& text, unsigned type)>;
void set_launcher_answerer(LauncherAnswerer answerer);
int launcher_box(HWND owner, const std::string& text, unsigned type);

// Opens a web page with the shell's "open" verb; while an opener is set it is given the address
// instead (tests), so no browser starts.
using LauncherOpener = std::function<void(const std::string& url)>;
void set_launcher_opener(LauncherOpener opener);
void open_download_page(HWND owner, const std::string& url);

// The Controls and Pad mapping dialogs (modal, own message loop).
void run_controls_dialog(HWND owner, HINSTANCE instance, const LauncherHost& host);
void run_pad_mapping_dialog(HWND owner, HINSTANCE instance);

// The game's icon as a window icon of size pixels; null when there is none.
HICON load_game_icon(const std::string& root, int size);
// Both shortcuts; empty when both were made, else the translated failure text.
std::string make_shortcuts(const std::string& root);
// Asks once (not in portable mode) whether to make the shortcuts.
void ask_for_shortcuts(const std::string& root, bool already_offered, const std::function<void()>& mark_offered);
// Points the program's own existing shortcuts at the running program when it has moved.
void refresh_shortcuts(const std::string& root);
// The question of ask_for_shortcuts for a game folder just set up, once per user: the setting
// "shortcut_offered" remembers that it was asked.
void offer_desktop_shortcut(const std::string& root);

// An environment variable read through the program's own reader (which sees changes made while it
// runs); c() is null when it is unset.
struct EnvText {
  std::optional<std::string> value;
  const char* c() const { return value ? value->c_str() : nullptr; }
};
EnvText env_c(const char* name);

// Window utilities.
unsigned launcher_dpi(HWND window);
bool launcher_dpi_forced();

struct LauncherFonts {
  HFONT normal = nullptr;
  HFONT bold = nullptr;
  HFONT big = nullptr;
  void create(unsigned dpi);
  void release();
};

HFONT make_ui_font(unsigned dpi, bool bold, double factor);
HWND create_button(HWND parent, const std::wstring& text, int id, int x, int y, int width, int height, HFONT font,
                   bool default_button);
HWND create_label(HWND parent, const std::wstring& text, int x, int y, int width, int height, HFONT font);
void set_font(HWND window, HFONT font);
int text_width(HFONT font, const std::wstring& text);
HWND create_dialog_window(HINSTANCE instance, const wchar_t* class_name, const std::wstring& title, HWND owner,
                          int client_width, int client_height, unsigned dpi);
void place_window(HWND window);
void show_launcher_window(HWND window);
void register_dialog_class(HINSTANCE instance, const wchar_t* class_name, WNDPROC procedure);
HBRUSH dialog_brush(HDC dc);

inline constexpr COLORREF launcher_background = RGB(247, 246, 244);
inline constexpr COLORREF launcher_text = RGB(40, 35, 62);
inline constexpr COLORREF launcher_secondary_text = RGB(93, 88, 112);
inline constexpr COLORREF launcher_separator = RGB(222, 219, 214);

}  // namespace ksn
