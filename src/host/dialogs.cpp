#include "host/dialogs.hpp"

#include <mutex>

namespace ksn {

namespace {

std::mutex answerer_mutex;
MessageAnswerer answerer;

}  // namespace

int show_message(const std::string& text, unsigned type) {
  MessageAnswerer ask;
  {
    std::lock_guard lock(answerer_mutex);
    ask = answerer;
  }
  return ask ? ask(text, type) : system_message_box(text, type);
}

void set_message_answerer(MessageAnswerer a) {
  std::lock_guard lock(answerer_mutex);
  answerer = std::move(a);
}

}  // namespace ksn
