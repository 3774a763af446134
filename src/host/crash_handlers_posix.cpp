#include "host/crash_report.hpp"

#include <thread>

namespace ksn {

// Faults end the process through the system's own means here; only Windows reports them.
void install_crash_handlers() {}

void start_crash_test_thread() { std::thread(crash_test_thread).detach(); }

}  // namespace ksn
