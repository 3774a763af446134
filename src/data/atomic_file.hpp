#pragma once
// Writing a file so that it survives: the bytes go to a temporary file in the same folder, are
// flushed to the disk, and the temporary file is then moved over the old one in one step. A reader
// sees the old file or the new one, never a part of either; a failed or interrupted write leaves
// the old file as it was (and at worst a stray temporary file beside it).

#include <filesystem>
#include <string_view>

namespace ksn {

// True when the file now holds exactly bytes. On false the file at path is unchanged and the
// temporary file has been removed.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ksn
