#pragma once
// Every way the program fails for good ends in one text file, crash.txt, and one message box that
// says where it is. Faults (an unhandled structured exception, the terminate handler) end the
// process with code 3 through report_crash; script errors and failed starts are reported by the
// game host with write_crash_report and show_crash_report and the program then ends normally.

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

namespace ksn {

class VM;

// The running script machine while it exists (read by the report from any thread).
extern std::atomic<VM*> live_vm;
// system_tick_ms when the game host started; 0 before.
extern std::atomic<std::uint64_t> game_start_tick;

// The report's first line: "tidewell", the program's version text and "(64-bit)", ended by "\n".
std::string crash_version_line();

// The lines of crash.txt, each ended by "\n": the version line, the message, the script tick and
// the last 30 printed lines when vm is given, and the request to send the file.
std::string crash_report_text(const std::string& message, const VM* vm);

// Writes crash.txt into the settings file's folder (the working folder without one), else the
// user's temporary folder, and returns its full path, or empty when no folder could be written.
// The report is written whole beside crash.txt and then moved over it: a folder where it could not
// be written keeps its earlier report as it was, or no crash.txt at all where there was none.
std::string write_crash_report(const std::string& message);

// Tells the user about a report (or that none could be saved) and, on Yes, opens its folder.
void show_crash_report(const std::string& dialog_text, const std::string& report_path);

// "<description>, code 0x<code>, at <module>+0x<offset>", at most 599 characters.
std::string fault_message(const std::string& description, std::uint32_t code, const std::string& module,
                          std::uint64_t offset);

// The box text of a fault: "The program stopped unexpectedly." and, when at_start (within 30 s of
// the game host's start), the paragraph on a damaged copy. That empties the launcher setting,
// without the settings warning, and says the launcher opens at the next start only when that was
// stored; otherwise it says to hold Shift while the program starts.
std::string crash_dialog_text(bool at_start);

// Reports a fault at address and ends the process with code 3. A second call, on any thread, ends
// it at once.
[[noreturn]] void report_crash(const std::string& description, std::uint32_t code, std::uintptr_t address);

// The text that names an error for a report: a standard exception's own text (an HresultError's
// holds its result code in hexadecimal with the code's name), or a line saying the error was of
// no known kind.
std::string error_text(const std::exception_ptr& error);

// The terminate handler's description, naming the failure when there is one:
// "The program ended on an unhandled error (<failure>)".
std::string unhandled_error_description(const std::string& failure);

// A thread's failure that it names itself (the present thread's): reported as the terminate
// handler reports an error, code E0000001 at an address in the program's own file; never returns.
[[noreturn]] void report_unhandled_error(const std::string& failure);

// The body of the KSN_TEST_CRASH thread: after 3 s, an access violation (a write through a null
// pointer), so that the crash report can be tried on a running program.
void crash_test_thread();
// Starts crash_test_thread on a detached thread of the system's own kind (on Windows a plain
// system thread, whose faults reach the unhandled-exception filter).
void start_crash_test_thread();

// Windows: the unhandled-exception filter and the terminate handler that lead to report_crash.
void install_crash_handlers();

}  // namespace ksn
