// The Controls and Pad mapping dialogs: plain windows with their own message loops, the owner
// disabled while they are open. What a key press means is decided in launcher_controls.

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "data/process.hpp"
#include "data/text_convert.hpp"
#include "data/ui_text.hpp"
#include "input/controls.hpp"
#include "input/gamepad.hpp"
#include "launcher/launcher_controls.hpp"
#include "launcher/launcher_layout.hpp"
#include "launcher/launcher_win32.hpp"

namespace ksn {

namespace {

// The state of one open Controls dialog. It lives on the stack of run_controls_dialog and is
// shared between that function's message loop and controls_wnd_proc, which reaches it through the
// window's user data.
struct ControlsDialog {
  const LauncherHost* host = nullptr;
  bool done = false;
  // The row waiting for a key, or -1 for none. Starting a wait on one side sets the other side's
  // row to -1, so a key and a pad button are not awaited together.
  int key_wait_row = -1;
  int pad_wait_row = -1;
  // Indexed by row, in the order of game_button_table, as are the pad buttons; the command ids are
  // built from the same index.
  std::vector<HWND> key_buttons;
  std::vector<HWND> pad_buttons;
  HWND hint = nullptr;

  SettingGetter getter() const {
    return [this](const std::string& key) { return host->get ? host->get(key) : std::string(); };
  }
  void set(const std::string& key, const std::string& value) const {
    if (host->set) host->set(key, value);
  }
  void label_keys() {
    for (std::size_t i = 0; i < key_buttons.size(); ++i) {
      SetWindowTextW(key_buttons[i], to_wide(key_button_text(static_cast<int>(i), key_wait_row)).c_str());
    }
  }
  void label_pads() {
    for (std::size_t i = 0; i < pad_buttons.size(); ++i) {
      SetWindowTextW(pad_buttons[i], to_wide(pad_button_text(static_cast<int>(i), pad_wait_row)).c_str());
    }
  }
  void set_hint(const std::string& text) { SetWindowTextW(hint, to_wide(text).c_str()); }
  // Ends the wait whether the key was taken or refused. The row is copied and key_wait_row cleared
  // first, because label_keys would otherwise show the "Press a key..." prompt again.
  void assign(int key) {
    const int row = key_wait_row;
    key_wait_row = -1;
    set_hint(assign_key(row, key, *host));
    label_keys();
  }
  // Stores an empty setting and reloads the map before relabelling, since the labels are read from
  // the map. A pad wait on any row ends too.
  void automatic_pad(int row) {
    set(std::string("pad_") + game_button_table()[row].name, "");
    load_pad_map(getter());
    pad_wait_row = -1;
    label_pads();
  }
};

struct PadMappingDialog {
  bool done = false;
  HWND edit = nullptr;
};

template <typename T>
T* dialog_of(HWND window) {
  // Null until the run function has stored the pointer, so the messages sent while the window is
  // being created fall through to DefWindowProcW.
  return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Handles the dialog's buttons, the pad polling timer and closing. Ids from 300 are key buttons
// and ids from 400 pad buttons, each plus the row, so 305 is the key of row 5; 15 restores the
// defaults and 2 closes. The two ranges stay apart for up to 100 rows.
LRESULT CALLBACK controls_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ControlsDialog* dialog = dialog_of<ControlsDialog>(window);
  if (dialog == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  try {
    switch (message) {
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN:
        return reinterpret_cast<LRESULT>(dialog_brush(reinterpret_cast<HDC>(wparam)));
      case WM_COMMAND: {
        const int id = LOWORD(wparam);
        const int rows = static_cast<int>(dialog->key_buttons.size());
        if (id >= 300 && id < 300 + rows) {
          dialog->key_wait_row = id - 300;
          dialog->pad_wait_row = -1;
          dialog->label_pads();
          dialog->set_hint(translate("Press the key for this button (Esc: keep the old one)."));
          dialog->label_keys();
        } else if (id >= 400 && id < 400 + rows) {
          dialog->key_wait_row = -1;
          dialog->pad_wait_row = id - 400;
          // The result is dropped, so a button reported at this moment is not taken for the row;
          // the timer's later calls decide.
          first_new_pad_button();
          dialog->set_hint(
              translate("Press the button of your pad for this one (Esc: keep the old one; right click: automatic)."));
          dialog->label_keys();
          dialog->label_pads();
        } else if (id == 15) {
          restore_default_controls(*dialog->host);
          // Both waits must end before the labels are rewritten, or a waiting row would keep its
          // prompt.
          dialog->key_wait_row = dialog->pad_wait_row = -1;
          dialog->label_pads();
          dialog->set_hint(translate("The default keys are back."));
          dialog->label_keys();
        } else if (id == 2) {
          DestroyWindow(window);
        }
        return 0;
      }
      case WM_TIMER:
        // The timer runs for as long as the window is open, but pads are polled here just while a
        // row waits.
        if (wparam == 1 && dialog->pad_wait_row >= 0) {
          const int button = first_new_pad_button();
          if (button >= 0) {
            // The setting is written first and the map reloaded from it afterwards; label_pads
            // then reads the new map.
            dialog->set(std::string("pad_") + game_button_table()[dialog->pad_wait_row].name, pad_button_name(button));
            load_pad_map(dialog->getter());
            dialog->pad_wait_row = -1;
            dialog->set_hint("");
            dialog->label_pads();
          }
        }
        return 0;
      case WM_CLOSE:
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        KillTimer(window, 1);
        dialog->done = true;
        // GetMessageW blocks while the queue is empty, so this empty message wakes the loop to let
        // it see done.
        PostMessageW(nullptr, WM_NULL, 0, 0);
        return 0;
      default:
        break;
    }
  } catch (...) {
    // A C++ exception must not unwind through the Windows code that called this procedure, so the
    // message just counts as handled.
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Handles Save (id 1) and Cancel (id 2). Save passes the edit's text to add_pad_mappings and
// closes the dialog unless that fails.
LRESULT CALLBACK pad_mapping_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  PadMappingDialog* dialog = dialog_of<PadMappingDialog>(window);
  if (dialog == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return reinterpret_cast<LRESULT>(dialog_brush(reinterpret_cast<HDC>(wparam)));
    case WM_COMMAND:
      if (LOWORD(wparam) == 1) {
        const int length = GetWindowTextLengthW(dialog->edit);
        // GetWindowTextW also writes a terminating null, so 5 characters need room for 6; the
        // resize below cuts the null off again.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        GetWindowTextW(dialog->edit, text.data(), length + 1);
        text.resize(static_cast<std::size_t>(length));
        std::string reason;
        // Stays -1 if add_pad_mappings throws, so an exception takes the same path as a refusal.
        // Zero means nothing new was added, and a positive result means something was saved.
        int added = -1;
        try {
          added = add_pad_mappings(to_utf8(text), reason);
        } catch (const std::exception& error) {
          reason = error.what();
        }
        if (added < 0) {
          launcher_box(window, translate(reason), MB_OK | MB_ICONWARNING);
          // The window stays open, so the pasted text is still there to correct.
          return 0;
        }
        launcher_box(window,
                     translate(added > 0 ? "Saved. The pad is used the next time the game starts."
                                         : "Those mappings were already saved."),
                     MB_OK | MB_ICONINFORMATION);
        DestroyWindow(window);
      } else if (LOWORD(wparam) == 2) {
        DestroyWindow(window);
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      dialog->done = true;
      PostMessageW(nullptr, WM_NULL, 0, 0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Undoes the disabling of the owner. The dialog is already destroyed when this runs, and Windows
// may have activated some other window because the owner was disabled then, so the owner is
// brought to the front explicitly.
void end_dialog(HWND owner) {
  if (owner != nullptr) {
    EnableWindow(owner, TRUE);
    SetForegroundWindow(owner);
  }
}

}  // namespace

// Shows the Controls dialog and returns once it is closed. The loop filters key presses and right
// clicks before the dialog gets them, because a waiting row must see keys that normally move the
// focus or press a button. host must stay valid throughout.
void run_controls_dialog(HWND owner, HINSTANCE instance, const LauncherHost& host) {
  register_dialog_class(instance, L"KestrinControls", controls_wnd_proc);
  ControlsDialog dialog;
  dialog.host = &host;
  // Both maps are loaded before the buttons are labelled, as the labels come from them.
  load_key_map(dialog.getter());
  load_pad_map(dialog.getter());
  bool started_pads = false;
  // Pads already running belong to someone else and are left running at the end; started_pads
  // records whether this dialog has to stop them.
  if (!pads_available()) {
    const std::string fake = env_value("KSN_FAKE_PAD").value_or(std::string());
    ControlsOptions options;
    options.fallback = PadFamily::playstation;
    started_pads = start_pads(options, fake);
  }
  const unsigned dpi = launcher_dpi(owner);
  LauncherFonts fonts;
  fonts.create(dpi);
  auto px = [dpi](int size) { return scale_dip(size, dpi); };
  const auto table = game_button_table();
  const int rows = static_cast<int>(table.size());
  int widest = 0;
  for (const GameButtonInfo& info : table) widest = std::max(widest, text_width(fonts.normal, translate_wide(info.label)));
  // The widths are measured in pixels at the dialog's DPI; the layout is worked out at 96 DPI.
  const ControlsLayout layout = layout_controls_dialog(rows, mul_div(widest, 96, static_cast<int>(dpi)));
  HWND window = create_dialog_window(instance, L"KestrinControls", translate_wide("Controls"), owner,
                                     px(layout.client_width), px(layout.client_height), dpi);
  if (window == nullptr) {
    fonts.release();
    if (started_pads) stop_pads();
    return;
  }
  // Set before the child controls are made, so that messages they cause already find the dialog's
  // state.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dialog));
  for (int i = 0; i < rows; ++i) {
    // Rows fill the first column downwards, then the second: with 6 rows per column, row 7 stands
    // in the second column at y = 1 * 32 + 20 = 52.
    const int x0 = (i / layout.rows_per_column) * layout.column_width;
    const int y = (i % layout.rows_per_column) * 32 + 20;
    create_label(window, translate_wide(table[i].label), px(24 + x0), px(y + 5), px(layout.label_width), px(22), fonts.normal);
    dialog.key_buttons.push_back(create_button(window, L"", 300 + i, px(x0 + layout.label_width + 24), px(y), px(130),
                                               px(28), fonts.normal, false));
    // The offset 164 is the key button's 24 plus its width of 130 and a gap of 10.
    dialog.pad_buttons.push_back(create_button(window, L"", 400 + i, px(x0 + layout.label_width + 164), px(y), px(190),
                                               px(28), fonts.normal, false));
  }
  const int H = layout.hint_top;
  dialog.hint = create_label(window,
                             translate_wide("Click the key or the pad button of a row, then press the new one. Right "
                                            "click on a pad button: automatic."),
                             px(24), px(H), px(layout.client_width - 48), px(40), fonts.normal);
  const std::wstring restore = translate_wide("Restore defaults");
  // Grows with the translated text, so a long translation is not cut off at the minimum of 150.
  create_button(window, restore, 15, px(24), px(H + 50), std::max(px(150), px(32) + text_width(fonts.normal, restore)),
                px(30), fonts.normal, false);
  create_button(window, translate_wide("Close"), 2, px(layout.client_width - 134), px(H + 50), px(110), px(30),
                fonts.normal, true);
  dialog.label_keys();
  dialog.label_pads();
  SetTimer(window, 1, 30, nullptr);
  // Disabling the owner makes the dialog modal; it is done after the creation failure path, which
  // returns without enabling it again.
  if (owner != nullptr) EnableWindow(owner, FALSE);
  show_launcher_window(window);
  MSG message;
  while (!dialog.done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      // WM_QUIT was meant for the whole thread, so it is posted again for the loop that called
      // this dialog.
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    const bool key_down = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
    // While a pad button is awaited, key presses are swallowed, so Esc ends the wait here instead
    // of closing the dialog.
    if (dialog.pad_wait_row >= 0 && key_down) {
      if (message.wParam == VK_ESCAPE) {
        dialog.pad_wait_row = -1;
        dialog.set_hint("");
        dialog.label_pads();
      }
      continue;
    }
    // A push button sends no WM_COMMAND for a right click, so it is recognised by its window
    // handle here. The message still goes on to the button.
    if (message.message == WM_RBUTTONUP) {
      const auto found = std::find(dialog.pad_buttons.begin(), dialog.pad_buttons.end(), message.hwnd);
      if (found != dialog.pad_buttons.end()) dialog.automatic_pad(static_cast<int>(found - dialog.pad_buttons.begin()));
    }
    // Must come before IsDialogMessageW, which would use up Tab, Enter, Esc and the arrow keys, so
    // that they could not be assigned.
    if (dialog.key_wait_row >= 0) {
      if (key_down) {
        dialog.assign(static_cast<int>(message.wParam));
        continue;
      }
      // Releases and characters are swallowed during the wait, so the dialog does not act on half
      // of a key press.
      if (message.message == WM_KEYUP || message.message == WM_SYSKEYUP || message.message == WM_CHAR ||
          message.message == WM_SYSCHAR) {
        continue;
      }
    }
    if (IsWindow(window) && IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Still open if the loop ended through WM_QUIT or an error. Destroying it runs WM_DESTROY, which
  // writes to dialog, and the fonts are released last because the controls use them until then.
  if (IsWindow(window)) DestroyWindow(window);
  if (started_pads) stop_pads();
  end_dialog(owner);
  fonts.release();
}

// Shows the Pad mapping dialog and returns once it is closed. It needs no host, as the Save
// handler hands the text straight to add_pad_mappings.
void run_pad_mapping_dialog(HWND owner, HINSTANCE instance) {
  register_dialog_class(instance, L"KestrinPad", pad_mapping_wnd_proc);
  PadMappingDialog dialog;
  const unsigned dpi = launcher_dpi(owner);
  auto px = [dpi](int size) { return scale_dip(size, dpi); };
  LauncherFonts fonts;
  fonts.create(dpi);
  HWND window = create_dialog_window(instance, L"KestrinPad", translate_wide("Pad mapping"), owner, px(560), px(340), dpi);
  if (window == nullptr) {
    fonts.release();
    return;
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dialog));
  create_label(window,
               translate_wide("If your pad is not recognised, paste its mapping line here (one per line): the kind the "
                              "SDL2 Gamepad Tool makes, or a line of the community's gamecontrollerdb.txt. It starts "
                              "with a long code, then the pad's name, then entries such as a:b0. The line is kept and "
                              "used the next time the game starts."),
               px(24), px(16), px(512), px(84), fonts.normal);
  // ES_WANTRETURN lets Enter start a new line in the edit; without it Enter would press the
  // default button, Save.
  dialog.edit = CreateWindowExW(0, L"EDIT", L"",
                                WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
                                    ES_WANTRETURN | ES_AUTOVSCROLL,
                                px(24), px(106), px(512), px(170), window, reinterpret_cast<HMENU>(20), instance, nullptr);
  set_font(dialog.edit, fonts.normal);
  create_button(window, translate_wide("Save"), 1, px(304), px(290), px(110), px(30), fonts.normal, true);
  create_button(window, translate_wide("Cancel"), 2, px(426), px(290), px(110), px(30), fonts.normal, false);
  if (owner != nullptr) EnableWindow(owner, FALSE);
  show_launcher_window(window);
  // Puts the caret in the edit, so a mapping can be pasted at once.
  SetFocus(dialog.edit);
  MSG message;
  while (!dialog.done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    // Gives Tab and Esc their dialog meaning; Esc arrives as command 2, the same as Cancel.
    if (IsWindow(window) && IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The same order as in the Controls dialog: window, owner, then fonts.
  if (IsWindow(window)) DestroyWindow(window);
  end_dialog(owner);
  fonts.release();
}

}  // namespace ksn
