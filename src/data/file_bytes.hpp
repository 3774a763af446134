#pragma once
// Reading a whole file into memory.

#include <filesystem>
#include <optional>

#include "data/bytes.hpp"

namespace ksn {

// The whole file, read in binary mode; nullopt when it cannot be opened or read (a folder among
// them). The size the file reports is not trusted: it is read to its end in pieces, since some
// file systems report a folder's size as 2^63 - 1.
std::optional<Bytes> read_whole_file(const std::filesystem::path& path);

}  // namespace ksn
