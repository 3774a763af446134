#pragma once
// What the setup flows need from the window system: message boxes, the folder picker, the shortcut
// offer, the importer's progress window, and a way to run slow work off the window thread while the
// windows stay alive. The Windows program passes the real dialogs (setup_dialogs_win32); tests pass
// scripted answers, so no test ever opens a dialog.

#include <functional>
#include <memory>
#include <string>

namespace ksn {

// The box kinds of the setup flows; every box has the caption "Kestrin" and belongs to the launcher
// window while that is open (no owner before it).
enum class BoxKind {
  information,       // information icon, OK
  warning,           // warning icon, OK
  warning_question,  // warning icon, Yes and No, Yes the default
  question,          // warning icon, Yes and No, No the default
  offer,             // question icon, Yes, No and Cancel, Yes the default
  error,             // error icon, OK
};

enum class BoxAnswer { ok, yes, no, cancel };

// What the user asked for while the progress window was shown.
enum class ProgressRequest { none, cancel, quit };

class ImportProgressWindow {
 public:
  // Destroys the window and dispatches what is still pending; a quit request met meanwhile is
  // passed on to the thread's message loop.
  virtual ~ImportProgressWindow() = default;
  // Shows the state and dispatches the messages waiting, so the window stays alive.
  virtual ProgressRequest show(int percent, const std::string& text, const std::string& title) = 0;
};

class SetupDialogs {
 public:
  virtual ~SetupDialogs() = default;
  // text is already translated.
  virtual BoxAnswer show_message(BoxKind kind, const std::string& text) = 0;
  // The chosen folder as narrow text, empty when cancelled. title is already translated.
  virtual std::string pick_folder(const std::string& title) = 0;
  // Offers the desktop and Start-menu shortcuts for the folder (at most once per user).
  virtual void offer_desktop_shortcut(const std::string& folder) = 0;
  // The importer's progress window, visible, with the launcher's windows disabled while it lives.
  virtual std::unique_ptr<ImportProgressWindow> open_import_progress(const std::string& title) = 0;
  // Runs work on another thread and returns when it ended, keeping the windows painted meanwhile.
  // work catches its own exceptions.
  virtual void run_off_window(const std::function<void()>& work) = 0;
};

}  // namespace ksn
