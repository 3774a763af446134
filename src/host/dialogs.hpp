#pragma once
// Every message box of the program goes through show_message, so that tests and headless runs can
// answer it: while an answerer is set it is asked instead of the system, and nothing blocks.

#include <functional>
#include <string>

namespace ksn {

// Box types and answers, with the values of the Windows message box.
inline constexpr unsigned box_ok = 0x0;
inline constexpr unsigned box_yes_no = 0x4;
inline constexpr unsigned box_icon_error = 0x10;
inline constexpr unsigned box_icon_warning = 0x30;
inline constexpr unsigned box_topmost = 0x40000;

inline constexpr int answer_ok = 1;
inline constexpr int answer_cancel = 2;
inline constexpr int answer_yes = 6;
inline constexpr int answer_no = 7;

using MessageAnswerer = std::function<int(const std::string& text, unsigned type)>;

// A box with caption "Kestrin" and the UTF-8 text; returns the button pressed. Callers translate
// the text first. owner is the window the box belongs to (an HWND on Windows; none when null): an
// owned box keeps its window disabled while it is open and stays in front of it, also when the
// window fills the screen. Answerers are not told the owner.
int show_message(const std::string& text, unsigned type, void* owner = nullptr);

// Replaces the system's box for the rest of the process (empty: the system's box again).
void set_message_answerer(MessageAnswerer answerer);

// The system's own box: a Windows message box, elsewhere one line on the standard error stream
// answered with OK or No.
int system_message_box(const std::string& text, unsigned type, void* owner = nullptr);

// The system's folder dialog: the chosen folder as the program's narrow text (UTF-8, so that no
// name is mangled by a code page), empty when cancelled or on any failure. owner is the window it
// belongs to, disabled while it is open (an HWND on Windows; none when null). While a picker is set
// it is asked instead (tests), as with the message answerer.
std::string pick_folder(const std::string& title, void* owner = nullptr);

using FolderPicker = std::function<std::string(const std::string& title)>;
void set_folder_picker(FolderPicker picker);

// The system's own folder dialog (none outside Windows: empty).
std::string system_pick_folder(const std::string& title, void* owner = nullptr);

}  // namespace ksn
