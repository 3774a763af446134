#pragma once
// The setup flows' dialogs on Windows: message boxes, the system's folder dialog, the importer's
// progress window (class "KestrinImport") and work run off the window thread with the messages
// pumped meanwhile.

#include <functional>
#include <memory>
#include <string>

#include "launcher/setup_dialogs.hpp"

namespace ksn {

// offer_shortcut answers offer_desktop_shortcut (the host's question; may be empty).
std::unique_ptr<SetupDialogs> make_windows_setup_dialogs(std::function<void(const std::string&)> offer_shortcut);

}  // namespace ksn
