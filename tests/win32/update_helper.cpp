// Stands in for kestrin.exe in the updater's end-to-end test. "install TAG" installs the release
// that KSN_UPDATE_BASE names over its own folder, writes the message to install-result.txt and
// restarts itself; started without arguments (as the restart starts it) it clears the installer's
// leftovers, as the program's entry does, and writes started.txt.
#include <cstdio>
#include <string>

#include "data/atomic_file.hpp"
#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "launcher/update_install.hpp"

namespace {

void note(const std::string& name, const std::string& text) {
  ksn::write_file_atomically(ksn::path_from_text(ksn::join_path(ksn::exe_folder(), name)), text);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 3 && std::string(argv[1]) == "install") {
      std::string message = ksn::install_update(argv[2], [](const std::string&) {});
      note("install-result.txt", message.empty() ? "installed" : message);
      if (!message.empty()) return 1;
      return ksn::restart_program() ? 0 : 2;
    }
    ksn::delete_update_leftovers();
    note("started.txt", "started");
    return 0;
  } catch (...) {
    return 3;
  }
}
