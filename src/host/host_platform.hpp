#pragma once
// The few platform calls of the game host, with the real API on Windows and the least that lets
// the portable code run elsewhere.

#include <cstdint>
#include <string>

namespace ksn {

// Milliseconds since the machine started (64-bit).
std::uint64_t system_tick_ms();

// The user's temporary folder as UTF-8, empty when the system gives none.
std::string user_temp_folder();

// The separator of full paths shown to the user: "\" on Windows, "/" elsewhere.
char native_separator();

// The line end of the system's text files: CR LF on Windows, LF elsewhere.
const char* text_line_end();

// Opens the folder of path with the file selected (Explorer on Windows; nothing elsewhere).
void open_folder_selecting(const std::string& path);

// Ends the process at once with the code, running no destructors and waiting for no thread.
[[noreturn]] void end_process_now(int code);

// The file name (no folder, UTF-8) and load address of the module holding address; false when no
// module holds it.
bool module_of_address(std::uintptr_t address, std::string& file_name, std::uintptr_t& base);

// Writes through a null pointer. Where page zero is mapped (Wine maps it), the write goes on to a
// page that allows no access, so that the fault comes in any case.
void cause_access_violation();

// The game host thread's set-up: power throttling off and a priority above normal.
void prepare_host_thread();

// Sends the standard error stream to the file at path (created or emptied). False, with the stream
// left as it was, when the file cannot be opened.
bool redirect_stderr_to(const std::string& path);

}  // namespace ksn
