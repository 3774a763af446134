/*
 * Answers dialogs without a window: messages go to standard error and no folder is ever chosen.
 */
#include <cstdio>

#include "host/dialogs.hpp"

namespace ksn {

int system_message_box(const std::string& text, unsigned type, void*) {
  std::fprintf(stderr, "Kestrin: %s\n", text.c_str());
  // The low four bits hold the button set: 0x14, yes/no with the error icon, masks to 4.
  return (type & 0xF) == box_yes_no ? answer_no : answer_ok;
}

std::string system_pick_folder(const std::string&, void*) { return {}; }

}  // namespace ksn
