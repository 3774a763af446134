/*
 * Shows the Windows message box and folder dialog, converting text between UTF-8 and UTF-16 on the
 * way.
 */
#include <windows.h>
#include <shobjidl.h>

#include "data/text_convert.hpp"
#include "host/dialogs.hpp"

namespace ksn {

int system_message_box(const std::string& text, unsigned type, void* owner) {
  return MessageBoxW(static_cast<HWND>(owner), to_wide(text).c_str(), L"Kestrin", type);
}

namespace {

// Releases a COM interface when the scope ends.
template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

}  // namespace

std::string system_pick_folder(const std::string& title, void* owner) {
  // This fails when the thread already uses another COM mode; the dialog is still tried, but the
  // closing call below is then left out.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string result;
  {
    // The inner scope releases the dialog and the item before COM is closed.
    Released<IFileOpenDialog> dialog;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p)))) {
      FILEOPENDIALOGOPTIONS options = 0;
      dialog.p->GetOptions(&options);
      // Added to the dialog's existing options; only items with a file system path can be chosen.
      dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
      dialog.p->SetTitle(to_wide(title).c_str());
      Released<IShellItem> item;
      // Cancelling makes Show fail, which leaves result empty.
      if (SUCCEEDED(dialog.p->Show(static_cast<HWND>(owner))) && SUCCEEDED(dialog.p->GetResult(&item.p))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
          result = to_utf8(path);
          CoTaskMemFree(path);
        }
      }
    }
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return result;
}

}  // namespace ksn
