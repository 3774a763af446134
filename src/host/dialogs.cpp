/*
 * Sends message boxes and folder choices to a replacement function when one is set, otherwise to
 * the system's dialog. One mutex guards both replacements.
 */
#include "host/dialogs.hpp"

#include <mutex>

namespace ksn {

namespace {

std::mutex answerer_mutex;
MessageAnswerer answerer;
FolderPicker folder_picker;

}  // namespace

int show_message(const std::string& text, unsigned type, void* owner) {
  MessageAnswerer ask;
  {
    std::lock_guard lock(answerer_mutex);
    // Copied under the lock and called after it, so an open box never blocks a setter.
    ask = answerer;
  }
  return ask ? ask(text, type) : system_message_box(text, type, owner);
}

void set_message_answerer(MessageAnswerer a) {
  std::lock_guard lock(answerer_mutex);
  answerer = std::move(a);
}

std::string pick_folder(const std::string& title, void* owner) {
  FolderPicker pick;
  {
    std::lock_guard lock(answerer_mutex);
    pick = folder_picker;
  }
  return pick ? pick(title) : system_pick_folder(title, owner);
}

void set_folder_picker(FolderPicker picker) {
  std::lock_guard lock(answerer_mutex);
  folder_picker = std::move(picker);
}

}  // namespace ksn
