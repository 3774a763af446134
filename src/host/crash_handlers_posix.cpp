#include "host/crash_report.hpp"

namespace ksn {

// Faults end the process through the system's own means here; only Windows reports them.
void install_crash_handlers() {}

}  // namespace ksn
