#include "input/pad_libraries.hpp"

#include <windows.h>

#include <mutex>

namespace ksn {

void keep_pad_libraries_loaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The same order SDL tries them in, so the library held is the one SDL uses.
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"}) {
      if (LoadLibraryW(name) != nullptr) return;
    }
  });
}

}  // namespace ksn
