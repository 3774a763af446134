#pragma once
// Why a write failed, where the cause changes what the user is told: a full disk is named as one.
//
// The program's writers that answer only true or false (the atomic writer, the installers' fresh
// files, the copies of the English patch) leave the error of their latest call on the calling
// thread, as the system keeps its last error: the cause when the call failed, empty when it
// succeeded or failed for a reason that no system error names. A caller several layers up reads it
// right after the call that failed.

#include <filesystem>
#include <functional>
#include <system_error>

namespace ksn {

// True when error says the disk, or the user's share of it, is full: ERROR_DISK_FULL or
// ERROR_HANDLE_DISK_FULL from Windows, ENOSPC or EDQUOT elsewhere (or from the C runtime).
bool disk_is_full(const std::error_code& error);

// The half of disk_is_full that reads the system's own codes (the platform's file).
bool system_error_is_disk_full(int code);

// The error the system gives for a write on a full disk: ERROR_DISK_FULL on Windows, ENOSPC elsewhere.
std::error_code disk_full_error();

// The error of this thread's latest writer call (see above).
std::error_code last_write_error();
void set_last_write_error(const std::error_code& error);

// For tests: while set, every write of those writers to a path for which fault gives an error
// fails with that error after the file was made (disk_full_error for a full disk, another for a
// folder that cannot be written), so that what a writer leaves behind and says is what it leaves
// and says on such a disk. Empty: nothing is refused.
void set_write_fault_for_tests(std::function<std::error_code(const std::filesystem::path& path)> fault);
// The error the writers are to fail a write to path with; empty for none.
std::error_code write_fault_for_tests(const std::filesystem::path& path);

}  // namespace ksn
