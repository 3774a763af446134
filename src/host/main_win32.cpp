// kestrin.exe: the program's entry. It connects the settings, reads the command line, opens the
// game window, starts the game host on a thread of its own and from then on only pumps the
// window's messages; the process ends from the message loop, never waiting for the other threads.

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/folders.hpp"
#include "data/process.hpp"
#include "data/settings_store.hpp"
#include "data/settings_table.hpp"
#include "data/text_convert.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "host/crash_report.hpp"
#include "host/d3d11_presenter_win32.h"
#include "host/dialogs.hpp"
#include "host/display_settings.hpp"
#include "host/entry_options.hpp"
#include "host/game_host.hpp"
#include "host/game_window_win32.h"
#include "input/controls.hpp"
#include "input/gamepad.hpp"
#include "host/menu_mouse_support.hpp"
#include "host/shipped_resources.hpp"
#include "host/skin_button_pictures.hpp"
#include "host/sound_side.hpp"
#include "launcher/english_patch.hpp"
#include "launcher/file_ops.hpp"
#include "launcher/game_copies.hpp"
#include "launcher/game_folder.hpp"
#include "launcher/importer.hpp"
#include "launcher/launcher_host.hpp"
#include "launcher/launcher_win32.hpp"
#include "launcher/setup_dialogs_win32.hpp"
#include "launcher/setup_flows.hpp"
#include "launcher/update_check.hpp"
#include "launcher/update_install.hpp"

namespace ksn {

namespace {

// The command line without the program's name, as UTF-8: the wide text, so that a folder name
// that the ANSI code page cannot hold arrives whole.
std::string command_line_text() {
  const wchar_t* line = GetCommandLineW();
  if (!line) return {};
  std::wstring_view rest(line);
  if (!rest.empty() && rest.front() == L'"') {
    const std::size_t end = rest.find(L'"', 1);
    rest = end == std::wstring_view::npos ? std::wstring_view{} : rest.substr(end + 1);
  } else {
    const std::size_t end = rest.find_first_of(L" \t");
    rest = end == std::wstring_view::npos ? std::wstring_view{} : rest.substr(end);
  }
  while (!rest.empty() && (rest.front() == L' ' || rest.front() == L'\t')) rest.remove_prefix(1);
  return to_utf8(rest);
}

// Text of a switch on the standard output. Started from a console without a redirection, the
// program (a windows program, which has no console of its own) writes to its parent's console.
bool print_text(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL done = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return done && written == text.size();
}

// --version: the build's version ("dev" for a development build), so that a script can check
// which build it ships.
int print_version() { return print_text(program_version() + "\n") ? 0 : 1; }

// --resources: each resource the program looks for beside itself and where it was found, so that
// a script can check that a packaged copy is complete; exit code 1 when one is missing.
int print_resources() {
  const std::vector<ShippedResource> resources = find_shipped_resources();
  if (!print_text(describe_shipped_resources(resources))) return 1;
  return all_found(resources) ? 0 : 1;
}

// KSN_TEST_DIALOGS names a file: every message box is then written there and answered at once
// (No to a question, else OK), so that a test run never waits on a box.
void install_test_dialogs() {
  const auto path = env_value("KSN_TEST_DIALOGS");
  if (!path || path->empty()) return;
  auto answer = [file = *path](const std::string& text, unsigned type) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::ofstream out(path_from_text(file), std::ios::app | std::ios::binary);
    out << "box " << type << ": " << text << "\n";
    switch (type & 0xF) {
      case box_yes_no: return answer_no;
      case 0x3: return answer_cancel;  // Yes, No and Cancel
      default: return answer_ok;
    }
  };
  // The launcher's boxes (its commands, dialogs and the shortcut question) have their own hook.
  set_message_answerer(answer);
  set_launcher_answerer(answer);
}

void install_settings_hooks() {
  setting_getter = [](const std::string& key) { return config_get(key); };
  setting_setter = on_setting_changed;
  SettingChangeHooks hooks;
  hooks.reload_controls_options = reload_controls_options;
  hooks.reload_key_map = reload_key_map;
  hooks.reload_pad_map = reload_pad_map;
  hooks.apply_display_settings = apply_display_settings;
  set_setting_change_hooks(std::move(hooks));
  set_settings_warning_box(
      [](const std::string& text) { show_message(text, box_ok | box_icon_warning | box_topmost); });
}

// The setup flows' boxes and folder dialog through the host's answerable ones, so that a test run
// never waits on a dialog; the importer's progress window and the off-thread work are the
// launcher's own. While the launcher is open (its commands run the flows) they belong to its
// window, which stays disabled behind them; at the first start, before any window, they have none.
class HostSetupDialogs final : public SetupDialogs {
 public:
  HostSetupDialogs() : windows_(make_windows_setup_dialogs(nullptr)) {}
  BoxAnswer show_message(BoxKind kind, const std::string& text) override {
    unsigned type = box_ok;
    switch (kind) {
      case BoxKind::information: type = 0x40; break;
      case BoxKind::warning: type = box_icon_warning; break;
      case BoxKind::warning_question: type = box_yes_no | box_icon_warning; break;
      case BoxKind::question: type = box_yes_no | box_icon_warning | 0x100; break;
      case BoxKind::offer: type = 0x3 | 0x20; break;
      case BoxKind::error: type = box_icon_error; break;
    }
    switch (ksn::show_message(text, type, current_launcher_window())) {
      case answer_yes: return BoxAnswer::yes;
      case answer_no: return BoxAnswer::no;
      case answer_cancel: return BoxAnswer::cancel;
      default: return BoxAnswer::ok;
    }
  }
  std::string pick_folder(const std::string& title) override {
    return ksn::pick_folder(title, current_launcher_window());
  }
  void offer_desktop_shortcut(const std::string& folder) override { ksn::offer_desktop_shortcut(folder); }
  std::unique_ptr<ImportProgressWindow> open_import_progress(const std::string& title) override {
    return windows_->open_import_progress(title);
  }
  void run_off_window(const std::function<void()>& work) override { windows_->run_off_window(work); }

 private:
  std::unique_ptr<SetupDialogs> windows_;
};

// The stored root: the setting, or the working folder when that holds a usable game.
std::string stored_root() {
  const std::string root = config_get("root");
  if (root.empty() && validate_game_folder(".").empty()) return ".";
  return root;
}

// The launcher may be skipped by the setting, unless Shift is held at start, when the stored
// root is a complete game.
bool launcher_skipped(const std::string& root) {
  if (config_get("launcher") != "skip" || (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0) return false;
  return start_may_skip_launcher(root);
}

// The game folder: a direct start (or a skipped launcher) resolves it, asking the user when the
// folder given is not a usable copy; otherwise the launcher runs and gives the folder the user
// started. Empty when there is none to start.
std::string start_folder(HINSTANCE instance, const StartOptions& options) {
  HostSetupDialogs dialogs;
  SetupContext setup{dialogs, system_file_ops()};
  if (!options.direct()) {
    const std::string root = stored_root();
    // An addition of the English patch that a crash cut short is settled before the folder is checked.
    settle_english_patch(root, system_file_ops());
    // Likewise a replacement of the program's copy, so that the check sees the copy whole.
    settle_game_copy(game_copy_folder(), system_file_ops());
    refresh_shortcuts(root);
    if (!launcher_skipped(root)) {
      LauncherHost host;
      host.get = [](const std::string& key) { return config_get(key); };
      host.set = [](const std::string& key, const std::string& value) { config_set(key, value); };
      host.choose_folder = [&setup] { return choose_game_folder(setup); };
      host.add_patch = [&setup](const std::string& folder) { return add_english_patch(folder, setup); };
      host.find_copies = [] { return find_game_copies(); };
      host.use_dropped = [&setup](const std::string& path) { return use_dropped_folder(path, setup); };
      return run_launcher(instance, root, host);
    }
  }
  return resolve_start_root(options.root, options.import, options.reimport, setup);
}

// The game folder's icon from the folder it was imported from; every failure is ignored.
void copy_source_icon(const std::string& game_folder) {
  namespace fs = std::filesystem;
  const std::string source = config_get("source");
  if (source.empty()) return;
  std::error_code ec;
  const fs::path target = path_from_text(game_folder) / "sce_sys" / "icon0.png";
  const fs::path from = path_from_text(source) / "sce_sys" / "icon0.png";
  if (fs::exists(target, ec) || !fs::is_regular_file(from, ec)) return;
  fs::create_directories(target.parent_path(), ec);
  fs::copy_file(from, target, ec);
}

bool rect_on_a_monitor(int x, int y, int w, int h) {
  const auto clamp = [](long long v) { return static_cast<LONG>(std::clamp<long long>(v, LONG_MIN, LONG_MAX)); };
  const RECT r{x, y, clamp(static_cast<long long>(x) + w), clamp(static_cast<long long>(y) + h)};
  return MonitorFromRect(&r, MONITOR_DEFAULTTONULL) != nullptr;
}

UINT system_dpi() {
  HMODULE user = GetModuleHandleW(L"user32.dll");
  if (!user) return 96;
  using SetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set = system_function<SetContext>(user, "SetThreadDpiAwarenessContext")) {
    set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
  using GetDpi = UINT(WINAPI*)();
  if (auto get = system_function<GetDpi>(user, "GetDpiForSystem")) return get();
  return 96;
}

void adjust_for_frame(RECT& r, UINT dpi) {
  using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  HMODULE user = GetModuleHandleW(L"user32.dll");
  if (auto adjust = user ? system_function<Adjust>(user, "AdjustWindowRectExForDpi") : nullptr) {
    adjust(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  } else {
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  }
}

DisplayTargets display_targets_of_window() {
  DisplayTargets targets;
  targets.has_window = [] { return main_window() != nullptr; };
  targets.is_fullscreen = window_is_fullscreen;
  targets.request_fullscreen = [](bool on) { PostMessageW(main_window(), msg_set_fullscreen, on ? 1 : 0, 0); };
  return targets;
}

int run_program(HINSTANCE instance, int show) {
  install_crash_handlers();
  const std::string line = command_line_text();
  const StartOptions options = read_start_options(line);
  if (options.version) return print_version();
  if (options.resources) return print_resources();
  // The files a finished update moved aside go now, before anything else reads the folder.
  delete_update_leftovers();
  install_test_dialogs();
  install_settings_hooks();
  load_key_map(setting_getter);
  load_pad_map(setting_getter);
  set_ui_language(config_get("ui_lang"));

  const std::string game_folder = start_folder(instance, options);
  if (game_folder.empty()) return 0;
  // A start without the launcher, or another folder chosen in it, runs no half-added patch either.
  settle_english_patch(game_folder, system_file_ops());

  copy_source_icon(game_folder);
  const std::string lang = options.lang.empty() ? config_get("lang") : options.lang;
  if (!lang.empty()) set_env_value("KSN_LANG", lang);
  if (options.skip_prologue) set_env_value("KSN_SKIP_PROLOGUE", "1");

  auto state = std::make_shared<HostState>();
  auto frame = std::make_shared<SoftwareFrame>();
  set_game_window_parts(state, frame);
  const std::shared_ptr<MenuMouseSupport> mouse = menu_mouse_support();
  set_window_mouse(mouse);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = game_window_class;
  RegisterClassExW(&window_class);

  apply_ui_scale_env();
  const UINT dpi = system_dpi();

  RECT work{0, 0, 1280, 800};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const ClientPlacement place = initial_client_placement(
      options.scale, {work.left, work.top, work.right - work.left, work.bottom - work.top},
      [](const std::string& key) { return config_get(key); }, rect_on_a_monitor);
  RECT frame_rect{0, 0, place.width, place.height};
  adjust_for_frame(frame_rect, dpi);
  const int x = place.default_position ? CW_USEDEFAULT : place.x + frame_rect.left;
  const int y = place.default_position ? CW_USEDEFAULT : place.y + frame_rect.top;

  HWND window = CreateWindowExW(0, game_window_class, L"Kestrin", WS_OVERLAPPEDWINDOW, x, y,
                                frame_rect.right - frame_rect.left, frame_rect.bottom - frame_rect.top, nullptr,
                                nullptr, instance, nullptr);
  if (!window) {
    // Without a window no message could ever end the loop below.
    show_message(translate("The game window could not be created."), box_ok | box_icon_error);
    return 1;
  }
  set_main_window(window);
  set_game_window_icons(window, game_folder);
  set_display_targets(display_targets_of_window());

  RECT client{};
  GetClientRect(window, &client);
  state->client_width = client.right;
  state->client_height = client.bottom;
  ShowWindow(window, show);
  SetTimer(window, cursor_timer_id, 250, nullptr);

  // Direct3D 11 unless the software output is asked for: "present" shows the software frame
  // through it, any other value lets it draw the scenes. Without it, GDI paints the software frame.
  std::shared_ptr<ScenePresenter> presenter;
  if (options.renderer != "software") {
    std::string failure;
    auto d3d = make_d3d11_presenter(window, options.renderer != "present", &failure);
    if (d3d) {
      set_window_presenter(d3d);
      DisplayTargets with_renderer = display_targets_of_window();
      with_renderer.renderer = d3d.get();
      set_display_targets(std::move(with_renderer));
      presenter = d3d;
    } else {
      if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
      std::fputs("Direct3D 11 unavailable: using the software output\n", stderr);
    }
    apply_display_settings();
  }

  if (env_value("KSN_TEST_CRASH")) start_crash_test_thread();
  disable_power_throttling(true);
  SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
  timeBeginPeriod(1);

  HostServices services;
  services.state = state;
  services.window = win32_window_side();
  services.present = win32_present_side(frame, presenter);
  services.buttons = skin_button_pictures();
  services.make_sound = game_sound_factory();
  services.mouse = mouse;
  services.save_dir_option = options.save_dir;
  std::thread([game_folder, services] {
    try {
      run_game(game_folder, services);
    } catch (...) {
      std::terminate();
    }
  }).detach();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  ExitProcess(0);
}

}  // namespace

}  // namespace ksn

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) { return ksn::run_program(instance, show); }
