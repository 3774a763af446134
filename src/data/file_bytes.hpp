#pragma once
// Reading a whole file into memory.

#include <filesystem>
#include <optional>

#include "data/bytes.hpp"

namespace ksn {

// The whole file, read in binary mode to its end; nullopt when it cannot be opened or read, or is a
// folder (which some file systems let one open, reporting its size as 2^63 - 1).
std::optional<Bytes> read_whole_file(const std::filesystem::path& path);

}  // namespace ksn
