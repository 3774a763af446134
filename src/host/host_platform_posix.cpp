/*
 * Gives the game host its platform calls on POSIX systems through the C library; those with
 * nothing to do here are empty.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "data/process.hpp"
#include "host/host_platform.hpp"

namespace ksn {

std::uint64_t system_tick_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string user_temp_folder() {
  const auto tmp = env_value("TMPDIR");
  return tmp && !tmp->empty() ? *tmp : std::string("/tmp");
}

char native_separator() { return '/'; }

const char* text_line_end() { return "\n"; }

void open_folder_selecting(const std::string&) {}

void end_process_now(int code) { std::_Exit(code); }

bool module_of_address(std::uintptr_t address, std::string& file_name, std::uintptr_t& base) {
  Dl_info info{};
  // dladdr returns 0 when no loaded module holds the address, and both outputs are then left
  // untouched.
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || !info.dli_fname) return false;
  file_name = info.dli_fname;
  const std::size_t slash = file_name.find_last_of("/\\");
  if (slash != std::string::npos) file_name.erase(0, slash + 1);
  base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return true;
}

void cause_access_violation() {
  // The volatile pointer has to be read at run time, so the compiler cannot treat the write as one
  // through a known null.
  int* volatile target = nullptr;
  *target = 1;
}

void prepare_host_thread() {}

bool redirect_stderr_to(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  std::fflush(stderr);
  const bool ok = dup2(fileno(file), fileno(stderr)) >= 0;
  // After dup2, stderr is a second descriptor of the same open file, so closing this one leaves it
  // working.
  std::fclose(file);
  return ok;
}

}  // namespace ksn
