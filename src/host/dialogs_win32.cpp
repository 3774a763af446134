#include <windows.h>

#include "data/text_convert.hpp"
#include "host/dialogs.hpp"

namespace ksn {

int system_message_box(const std::string& text, unsigned type) {
  return MessageBoxW(nullptr, to_wide(text).c_str(), L"Kestrin", type);
}

}  // namespace ksn
