#pragma once
// The release archive: a one-disk ZIP whose entries are stored or DEFLATE-compressed and whose
// offsets and sizes fit in 32 bits. Only the central directory's sizes count; the local headers
// give just the length of their own name and extra field, so entries written with a data
// descriptor (sizes zero in the local header) read like any other. CRC-32s are not checked: the
// whole archive's SHA-256 is verified before it is read.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "data/bytes.hpp"

namespace ksn {

// A release unpacks to a few tens of MB; an archive whose entries claim more than this together is
// refused before anything is unpacked.
inline constexpr std::uint64_t max_zip_unpacked = 256ull << 20;

// Reads every file entry of zip into entries, by name with "\" turned into "/" (folder entries
// are left out; a later entry of the same name replaces an earlier one). Returns true on success;
// on failure reason holds "the download is not a zip", "the zip is damaged", "the zip uses a
// compression this program does not read" or "the zip unpacks to more than a release can hold",
// and entries holds what was read before. The whole directory is checked before any entry is
// unpacked: entries whose bytes overlap are damaged, and so is a DEFLATE stream the decoder
// refuses. Never reads outside zip, and never holds more than the claimed sizes.
bool read_zip(std::string_view zip, std::map<std::string, Bytes>& entries, std::string& reason);

}  // namespace ksn
