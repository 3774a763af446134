#pragma once
// What the atomic writer needs from the platform, behind the portable rules of atomic_file.cpp:
// exclusive creation, the one-step replace, and whether a process still runs.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ksn::atomic_file_platform {

std::uint64_t current_process_id();

// True while a process of that id runs (or may run: one that cannot be asked counts as running).
bool process_is_running(std::uint64_t id);

enum class NewFile { written, name_taken, failed };

// Creates temp, failing when anything is there already (name_taken), writes bytes and flushes them
// to the disk. On failed nothing of this call is left behind, and error holds the system's cause.
NewFile write_new_file(const std::filesystem::path& temp, std::string_view bytes, std::error_code& error);

// Moves temp over target in one step, replacing target; true when target now is temp's file. On
// false, error holds the system's cause.
bool replace_file(const std::filesystem::path& temp, const std::filesystem::path& target, std::error_code& error);

}  // namespace ksn::atomic_file_platform
