#include <windows.h>

#include <exception>

#include "host/crash_report.hpp"

namespace ksn {

namespace {

LONG WINAPI crash_filter(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
  report_crash("The program crashed", record ? record->ExceptionCode : 0,
               record ? reinterpret_cast<std::uintptr_t>(record->ExceptionAddress) : 0);
}

[[noreturn]] void on_terminate() {
  // Called from a handler (a thread entry's catch-all), the error being handled is named.
  const std::exception_ptr error = std::current_exception();
  // An address inside this function, so that the report names the program's own file.
  report_crash(unhandled_error_description(error ? error_text(error) : std::string()), 0xE0000001,
               reinterpret_cast<std::uintptr_t>(&on_terminate));
}

DWORD WINAPI crash_test_entry(void*) {
  crash_test_thread();
  return 0;
}

}  // namespace

void start_crash_test_thread() {
  if (HANDLE thread = CreateThread(nullptr, 0, crash_test_entry, nullptr, 0, nullptr)) CloseHandle(thread);
}

void install_crash_handlers() {
  SetUnhandledExceptionFilter(crash_filter);
  std::set_terminate(on_terminate);
}

}  // namespace ksn
