/*
 * Implements the setup flows' dialogs with Win32 calls made on the launcher's window thread.
 * Message boxes and the folder picker block until answered, while the import window and the
 * off-thread runner keep the thread's messages flowing themselves. Both of those disable the
 * thread's other windows for as long as they last, and both drain the queue through one shared
 * helper. A quit request taken out of the queue there is held and posted again at the end, so that
 * the outer message loop still receives it.
 */
#include "launcher/setup_dialogs_win32.hpp"

#include <windows.h>

#include <commctrl.h>
#include <shobjidl.h>

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "data/text_convert.hpp"
#include "launcher/launcher_win32.hpp"

namespace ksn {

namespace {

// The thread's other top-level windows are disabled while an import or a slow step runs, so that
// nothing the launcher offers (deleting the copy, starting the game, a second import) can be
// clicked meanwhile; they are enabled again afterwards.
class DisabledWindows {
 public:
  // Collecting comes first and disabling second, so the list holds just the windows that this
  // object changed. A null keep spares no window.
  explicit DisabledWindows(HWND keep) : keep_(keep) {
    EnumThreadWindows(GetCurrentThreadId(), &DisabledWindows::collect, reinterpret_cast<LPARAM>(this));
    for (HWND window : windows_) EnableWindow(window, FALSE);
  }
  ~DisabledWindows() {
    for (HWND window : windows_) EnableWindow(window, TRUE);
  }
  DisabledWindows(const DisabledWindows&) = delete;
  DisabledWindows& operator=(const DisabledWindows&) = delete;

 private:
  static BOOL CALLBACK collect(HWND window, LPARAM self_value) {
    auto* self = reinterpret_cast<DisabledWindows*>(self_value);
    // Windows that are already disabled are left out; otherwise the destructor would enable a
    // window that someone else had disabled, such as one under an outer DisabledWindows.
    if (window != self->keep_ && IsWindowVisible(window) && IsWindowEnabled(window)) self->windows_.push_back(window);
    // TRUE keeps the enumeration going to the next window.
    return TRUE;
  }

  HWND keep_;
  std::vector<HWND> windows_;
};

// Dispatches what waits in the thread's queue; a quit request is kept for the caller to pass on.
void pump_messages(bool& quit, WPARAM& quit_code) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // The quit message is not posted again here, because this same loop would fetch it again and
    // never end. The flag is only ever set, so a caller can pass the same variables to several
    // calls without losing an earlier quit.
    if (message.message == WM_QUIT) {
      quit = true;
      quit_code = message.wParam;
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

struct ImportWindowState {
  std::atomic<bool> cancelled{false};
};

// WM_CLOSE only records the wish to cancel. Returning 0 keeps it from DefWindowProcW, which would
// destroy the window while the import still uses it. The state pointer is null until the
// constructor stores it and again once the destructor has cleared it.
LRESULT CALLBACK import_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    if (auto* state = reinterpret_cast<ImportWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      state->cancelled = true;
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class WindowsImportProgress final : public ImportProgressWindow {
 public:
  explicit WindowsImportProgress(const std::string& title) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = import_wnd_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour used as a class brush is given as its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"KestrinImport";
    RegisterClassW(&wc);  // already registered by an earlier import: harmless
    window_ = CreateWindowExW(0, L"KestrinImport", to_wide(title).c_str(), WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                              CW_USEDEFAULT, CW_USEDEFAULT, 520, 150, nullptr, nullptr, instance, nullptr);
    if (window_) {
      text_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 16, 12, 480, 40, window_, nullptr, instance, nullptr);
      bar_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 16, 62, 470, 22, window_, nullptr, instance,
                             nullptr);
      SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state_));
    }
    // Made after the window, whose handle it needs in order to leave it enabled so that it can
    // still be closed to cancel.
    disabled_ = std::make_unique<DisabledWindows>(window_);
  }

  ~WindowsImportProgress() override {
    // The other windows are enabled before this one is destroyed, since Windows hands activation
    // only to an enabled window and could otherwise bring another program to the front.
    disabled_.reset();
    if (window_) {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
    pump_messages(quit_, quit_code_);
    if (quit_) PostQuitMessage(static_cast<int>(quit_code_));
  }

  WindowsImportProgress(const WindowsImportProgress&) = delete;
  WindowsImportProgress& operator=(const WindowsImportProgress&) = delete;

  // The bar keeps its default range of 0 to 100, so percent is its position directly. Messages are
  // dispatched even if the window could not be created. Quit takes precedence over cancel, and
  // both stay set, so later calls report them again.
  ProgressRequest show(int percent, const std::string& text, const std::string& title) override {
    if (window_) {
      SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
      SetWindowTextW(text_, to_wide(text).c_str());
      SetWindowTextW(window_, to_wide(title).c_str());
    }
    pump_messages(quit_, quit_code_);
    if (quit_) return ProgressRequest::quit;
    return state_.cancelled ? ProgressRequest::cancel : ProgressRequest::none;
  }

 private:
  ImportWindowState state_;
  HWND window_ = nullptr;
  HWND text_ = nullptr;
  HWND bar_ = nullptr;
  std::unique_ptr<DisabledWindows> disabled_;
  bool quit_ = false;
  WPARAM quit_code_ = 0;
};

// Releases a COM interface pointer when it goes out of scope.
template <typename T>
struct ComRelease {
  T* p = nullptr;
  ~ComRelease() {
    if (p) p->Release();
  }
};

class WindowsSetupDialogs final : public SetupDialogs {
 public:
  explicit WindowsSetupDialogs(std::function<void(const std::string&)> offer_shortcut)
      : offer_shortcut_(std::move(offer_shortcut)) {}

  BoxAnswer show_message(BoxKind kind, const std::string& text) override {
    UINT flags = MB_OK;
    switch (kind) {
      case BoxKind::information: flags = MB_OK | MB_ICONINFORMATION; break;
      case BoxKind::warning: flags = MB_OK | MB_ICONWARNING; break;
      case BoxKind::warning_question: flags = MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON1; break;
      case BoxKind::question: flags = MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2; break;
      case BoxKind::offer: flags = MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1; break;
      case BoxKind::error: flags = MB_OK | MB_ICONERROR; break;
    }
    // Owned by the launcher window while it is open, so it is disabled behind the box.
    switch (launcher_box(current_launcher_window(), text, flags)) {
      case IDYES: return BoxAnswer::yes;
      case IDNO: return BoxAnswer::no;
      // Only the offer has a Cancel button, so for the other kinds this result counts as ok.
      case IDCANCEL: return kind == BoxKind::offer ? BoxAnswer::cancel : BoxAnswer::ok;
      default: return BoxAnswer::ok;
    }
  }

  // Any failure on the way, like a cancelled dialog, leaves the result empty. The inner block
  // makes both interface pointers release before CoUninitialize runs.
  std::string pick_folder(const std::string& title) override {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::string chosen;
    {
      ComRelease<IFileOpenDialog> dialog;
      if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p)))) {
        FILEOPENDIALOGOPTIONS options = 0;
        dialog.p->GetOptions(&options);
        // Added to the options already set, so the defaults stay; FOS_FORCEFILESYSTEM limits the
        // choice to items that have a file system path.
        dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
        dialog.p->SetTitle(to_wide(title).c_str());
        ComRelease<IShellItem> item;
        if (SUCCEEDED(dialog.p->Show(current_launcher_window())) && SUCCEEDED(dialog.p->GetResult(&item.p))) {
          PWSTR path = nullptr;
          if (SUCCEEDED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
            chosen = to_utf8(path);
            // The shell allocates the path and the caller must free it.
            CoTaskMemFree(path);
          }
        }
      }
    }
    // Every successful initialisation needs its own CoUninitialize, including S_FALSE for a thread
    // that was already initialised. A failed one, as when the thread has another threading model,
    // must not be balanced.
    if (SUCCEEDED(init)) CoUninitialize();
    return chosen;
  }

  void offer_desktop_shortcut(const std::string& folder) override {
    if (offer_shortcut_) offer_shortcut_(folder);
  }

  std::unique_ptr<ImportProgressWindow> open_import_progress(const std::string& title) override {
    return std::make_unique<WindowsImportProgress>(title);
  }

  void run_off_window(const std::function<void()>& work) override {
    // A manual-reset event, initially unset. Without it there is nothing to wait on, so the work
    // runs on the calling thread instead.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done) {
      work();
      return;
    }
    DisabledWindows disabled(nullptr);
    HCURSOR old_cursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // The lambda refers to locals of this function, which stay valid because the thread is joined
    // before they go. An exception leaving a thread would end the program, so it is stopped here,
    // and the event is set in either case.
    std::thread worker([&] {
      try {
        work();
      } catch (...) {
      }
      SetEvent(done);
    });
    bool quit = false;
    WPARAM quit_code = 0;
    // Wakes for the event or for new input. With one handle, input gives WAIT_OBJECT_0 + 1, so the
    // queue is drained and the wait begins again. A quit met here does not cut the work short; it
    // is posted once the worker has ended.
    while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
      pump_messages(quit, quit_code);
    }
    worker.join();
    CloseHandle(done);
    SetCursor(old_cursor);
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
  }

 private:
  std::function<void(const std::string&)> offer_shortcut_;
};

}  // namespace

// An empty offer_shortcut is allowed; the shortcut offer then does nothing.
std::unique_ptr<SetupDialogs> make_windows_setup_dialogs(std::function<void(const std::string&)> offer_shortcut) {
  return std::make_unique<WindowsSetupDialogs>(std::move(offer_shortcut));
}

}  // namespace ksn
