// The game's icon as a window icon, and the two "Kestrin.lnk" shortcuts through the shell's link
// object. Only links that are the program's own are re-pointed (should_repoint_shortcut).

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "data/folders.hpp"
#include "data/settings_store.hpp"
#include "data/text_convert.hpp"
#include "data/ui_text.hpp"
#include "launcher/game_icon.hpp"
#include "launcher/launcher_win32.hpp"

namespace ksn {

namespace {

std::wstring known_folder_path(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path != nullptr) result = path;
  // Freed whether or not the call succeeded, as the shell requires; null is allowed. The text has
  // been copied into result by then.
  CoTaskMemFree(path);
  return result;
}

std::wstring own_path() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A path that does not fit is cut off and reported as MAX_PATH, so it is treated as unknown
  // rather than used in part. make_shortcuts then reports a failure and refresh_shortcuts does
  // nothing.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(buffer, length);
}

std::wstring folder_of(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// COM must be initialised on the calling thread, as make_shortcuts and refresh_shortcuts do. An
// existing file of that name is replaced.
bool write_link(const std::wstring& file, const std::wstring& target, const std::wstring& icon) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return false;
  }
  link->SetPath(target.c_str());
  // The target's own folder as working folder, and no arguments, are the marks by which
  // should_repoint_shortcut later knows this link as the program's own.
  link->SetWorkingDirectory(folder_of(target).c_str());
  link->SetIconLocation(icon.c_str(), 0);
  link->SetDescription(L"Play Kestrin (tidewell)");
  IPersistFile* persist = nullptr;
  bool saved = false;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
    saved = SUCCEEDED(persist->Save(file.c_str(), TRUE));
    persist->Release();
  }
  link->Release();
  return saved;
}

bool read_link(const std::wstring& file, ShortcutInfo& info) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return false;
  }
  bool read = false;
  IPersistFile* persist = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
    if (SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
      // Zeroed, so that a field the shell does not fill reads as empty text.
      wchar_t target[MAX_PATH] = {};
      wchar_t arguments[1024] = {};
      wchar_t folder[MAX_PATH] = {};
      // The raw path is the text stored in the link, with environment variables left unexpanded. A
      // link without a file path still counts as success with an empty target, which
      // should_repoint_shortcut refuses.
      if (SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) {
        link->GetArguments(arguments, 1024);
        link->GetWorkingDirectory(folder, MAX_PATH);
        info = {to_utf8(target), to_utf8(arguments), to_utf8(folder)};
        read = true;
      }
    }
    persist->Release();
  }
  link->Release();
  return read;
}

std::wstring icon_location(const std::string& root, const std::wstring& program) {
  const std::string icon = make_game_icon(root);
  // Without an icon file the link points at the program itself, and index 0 in write_link then
  // picks the program's first icon.
  return icon.empty() ? program : to_wide(icon);
}

}  // namespace

HICON load_game_icon(const std::string& root, int size) {
  const std::string icon = make_game_icon(root);
  if (icon.empty()) return nullptr;
  // Loaded from a file and not shared, so the caller owns the handle and must destroy it. A null
  // result means that there is no icon file or that it could not be loaded.
  return static_cast<HICON>(LoadImageW(nullptr, to_wide(icon).c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
}

std::string make_shortcuts(const std::string& root) {
  const std::wstring program = own_path();
  if (program.empty()) return translate("The program's own path could not be read.");
  const std::wstring icon = icon_location(root, program);
  // This fails when the thread already uses COM in another mode. The links can still be written
  // then, but CoUninitialize must be called only for a successful start, including one that found
  // COM already running.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string result;
  const std::wstring desktop = known_folder_path(FOLDERID_Desktop);
  // The two links are independent: a failure on the desktop is noted and the Start menu is still
  // tried. An empty result means that both were made.
  if (desktop.empty() || !write_link(desktop + L"\\Kestrin.lnk", program, icon)) {
    result += translate("The desktop shortcut could not be made.") + " ";
  }
  const std::wstring programs = known_folder_path(FOLDERID_Programs);
  if (programs.empty() || !write_link(programs + L"\\Kestrin.lnk", program, icon)) {
    result += translate("The Start menu shortcut could not be made.");
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

void ask_for_shortcuts(const std::string& root, bool already_offered, const std::function<void()>& mark_offered) {
  if (already_offered || is_portable()) return;
  // Marked before the question is shown, so that declining it, or the program ending while it is
  // open, does not bring it back. The callback may be empty.
  if (mark_offered) mark_offered();
  const std::string question = translate(
      "Put a shortcut to Kestrin on the desktop and in the Start menu?\n\nYou can also make them later in General, "
      "Desktop shortcut.");
  // Asked from the launcher's copy offer, the question belongs to the launcher window.
  HWND owner = current_launcher_window();
  if (launcher_box(owner, question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  const std::string failure = make_shortcuts(root);
  if (!failure.empty()) launcher_box(owner, failure, MB_OK | MB_ICONWARNING);
}

void offer_desktop_shortcut(const std::string& root) {
  ask_for_shortcuts(root, config_get("shortcut_offered") == "1", mark_shortcut_offered);
}

void refresh_shortcuts(const std::string& root) {
  if (is_portable()) return;
  const std::wstring program = own_path();
  if (program.empty()) return;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring icon;
  for (REFKNOWNFOLDERID id : {FOLDERID_Desktop, FOLDERID_Programs}) {
    const std::wstring folder = known_folder_path(id);
    if (folder.empty()) continue;
    const std::wstring file = folder + L"\\Kestrin.lnk";
    // Only links that exist are refreshed, so one that the user has deleted is not made again.
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    ShortcutInfo info;
    if (!read_link(file, info) || !should_repoint_shortcut(info, to_utf8(program))) continue;
    // Made at the first link that needs it and reused for the second, so a start with nothing to
    // re-point does not read or decode the picture.
    if (icon.empty()) icon = icon_location(root, program);
    write_link(file, program, icon);
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace ksn
