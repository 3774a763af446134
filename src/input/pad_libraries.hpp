#pragma once
// SDL loads the system's XInput library when its gamepad subsystem comes up and frees it when the
// subsystem goes down. Wine's XInput starts a worker thread on first use that only takes its own
// hold on the library once it runs; a quick start-and-stop then unmaps the library under a thread
// that has not yet begun, and the process faults. Holding the library for the life of the process
// closes that window. On Windows itself this costs one module reference and changes nothing else.

namespace ksn {

// Loads the XInput library SDL will pick, once per process, and never frees it. Nothing on POSIX.
void keep_pad_libraries_loaded();

}  // namespace ksn
