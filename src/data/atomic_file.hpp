#pragma once
// Writing a file so that it survives: the bytes go to a temporary file in the same folder, are
// flushed to the disk, and the temporary file is then moved over the old one in one step. A reader
// sees the old file or the new one, never a part of either; a failed or interrupted write leaves
// the old file as it was (and at worst a stray temporary file beside it).
//
// A temporary file left by a write that never finished (a crash, a power cut) never makes a later
// write fail: a write takes the next free name, and removes this file's leftovers of processes that
// no longer run, and of its own process id when it has no write of them under way (Windows gives
// the ids of ended processes to new ones readily).

#include <filesystem>
#include <string_view>

namespace ksn {

// True when the file now holds exactly bytes. On false the file at path is unchanged, the
// temporary file has been removed, and last_write_error (data/write_error.hpp) holds the cause.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The temporary file the next write of any file in this process tries first for path: path + ".tmp"
// + the process id + "-" + a serial. For tests, which leave things under that name.
std::filesystem::path next_temporary_path(const std::filesystem::path& path);

}  // namespace ksn
