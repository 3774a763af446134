#include "host/crash_report.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "data/atomic_file.hpp"
#include "data/folders.hpp"
#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "host/dialogs.hpp"
#include "host/host_platform.hpp"
#include "launcher/update_check.hpp"
#include "vm/vm.hpp"


namespace ksn {

std::atomic<VM*> live_vm{nullptr};
std::atomic<std::uint64_t> game_start_tick{0};

namespace {

std::atomic<bool> reporting{false};

std::string settings_folder() {
  const std::string config = config_file_path();
  const std::size_t slash = config.find_last_of("/\\");
  if (config.empty() || slash == std::string::npos) return ".";
  return config.substr(0, slash);
}

// The report's lines ended as the system's text files end them.
std::string with_text_line_ends(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') {
      out += text_line_end();
    } else {
      out += c;
    }
  }
  return out;
}

// Writes the report whole under a name of its own and then moves it over crash.txt, so that a
// failed write (a full disk) leaves the last report as it was and, where there was none, nothing.
std::string write_report_text(const std::string& text) {
  const std::string bytes = with_text_line_ends(text);
  std::vector<std::string> folders{settings_folder()};
  if (std::string temp = user_temp_folder(); !temp.empty()) folders.push_back(std::move(temp));
  for (const std::string& folder : folders) {
    std::error_code ec;
    std::filesystem::create_directories(path_from_text(folder), ec);
    std::string path = folder;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += "crash.txt";
    for (char& ch : path) {
      if (ch == '/' || ch == '\\') ch = native_separator();
    }
    if (write_file_atomically(path_from_text(path), bytes)) return path;
  }
  return {};
}

}  // namespace

std::string crash_version_line() { return "tidewell " + program_version() + " (64-bit)\n"; }

std::string crash_report_text(const std::string& message, const VM* vm) {
  std::string text = crash_version_line() + message + "\n";
  if (vm) {
    text += "script tick " + std::to_string(vm->tick) + "\n";
    // The host thread may be running or stopped in the fault; the lock keeps the log whole, and
    // the wait is short, so that a fault inside print (which holds it) still gets its report.
    std::unique_lock lock(vm->print_mutex, std::defer_lock);
    if (lock.try_lock_for(std::chrono::milliseconds(200))) {
      const std::size_t n = vm->print_log.size();
      for (std::size_t i = n > 30 ? n - 30 : 0; i < n; ++i) text += "out: " + vm->print_log[i] + "\n";
    }
  }
  text += "Please send this file with a description of what you were doing: " KSN_ISSUE_TRACKER "\n";
  return text;
}

std::string write_crash_report(const std::string& message) {
  return write_report_text(crash_report_text(message, live_vm.load()));
}

void show_crash_report(const std::string& dialog_text, const std::string& report_path) {
  if (report_path.empty()) {
    show_message(dialog_text + "\n\n" +
                     translate("A report could not be saved: the program's data folder cannot be written."),
                 box_ok | box_icon_error | box_topmost);
    return;
  }
  const int answer =
      show_message(dialog_text + "\n\n" +
                       translate_format("A report of what happened was saved in:\n{0}\n\nOpen that folder?",
                                        {report_path}),
                   box_yes_no | box_icon_error | box_topmost);
  if (answer == answer_yes) open_folder_selecting(report_path);
}

std::string fault_message(const std::string& description, std::uint32_t code, const std::string& module,
                          std::uint64_t offset) {
  char text[600];
  std::snprintf(text, sizeof text, "%s, code 0x%08" PRIX32 ", at %s+0x%" PRIX64, description.c_str(), code,
                module.c_str(), offset);
  return text;
}

void crash_test_thread() {
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  cause_access_violation();
}

std::string error_text(const std::exception_ptr& error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an error of no known kind";
  }
}

std::string unhandled_error_description(const std::string& failure) {
  std::string text = "The program ended on an unhandled error";
  if (!failure.empty()) text += " (" + failure + ")";
  return text;
}

std::string crash_dialog_text(bool at_start) {
  std::string dialog = translate("The program stopped unexpectedly.");
  if (!at_start) return dialog;
  // Quietly: a settings box in the middle of a crash would stand before the crash's own, and a
  // failed store is said here in the words that fit it.
  if (config_set_quietly("launcher", "")) {
    return dialog + "\n\n" +
           translate("It stopped right at the start, so the copy of the game may be damaged. The launcher opens the "
                     "next time you start the program: choose the game's folder again, or copy the game's files "
                     "again.");
  }
  return dialog + "\n\n" +
         translate("It stopped right at the start, so the copy of the game may be damaged. To open the launcher, "
                   "hold Shift while the program starts: choose the game's folder again, or copy the game's files "
                   "again.");
}

void report_unhandled_error(const std::string& failure) {
  // An address inside this function, so that the report names the program's own file.
  report_crash(unhandled_error_description(failure), 0xE0000001,
               reinterpret_cast<std::uintptr_t>(&report_unhandled_error));
}

void report_crash(const std::string& description, std::uint32_t code, std::uintptr_t address) {
  if (reporting.exchange(true)) end_process_now(3);
  std::string module = "?";
  std::uintptr_t base = 0;
  if (!module_of_address(address, module, base)) {
    module = "?";
    base = 0;
  }
  if (module.size() > 259) module.resize(259);
  // The report is composed first, so that its script tick and printed lines are those of the
  // fault, not of the moment a box was closed.
  const std::string report = crash_report_text(fault_message(description, code, module, address - base), live_vm.load());
  const std::string dialog = crash_dialog_text(system_tick_ms() - game_start_tick.load() < 30000);
  show_crash_report(dialog, write_report_text(report));
  end_process_now(3);
}

}  // namespace ksn
