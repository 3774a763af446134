#pragma once
// The release archive: a one-disk ZIP whose entries are stored or DEFLATE-compressed and whose
// offsets and sizes fit in 32 bits. Only the central directory's sizes count; the local headers
// give just the length of their own name and extra field, so entries written with a data
// descriptor (sizes zero in the local header) read like any other. CRC-32s are not checked: the
// whole archive's SHA-256 is verified before it is read.

#include <map>
#include <string>
#include <string_view>

#include "data/bytes.hpp"

namespace ksn {

// Reads every file entry of zip into entries, by name with "\" turned into "/" (folder entries
// are left out; a later entry of the same name replaces an earlier one). Returns true on success;
// on failure reason holds "the download is not a zip", "the zip is damaged" or "the zip uses a
// compression this program does not read" and entries holds what was read before. A DEFLATE
// stream the decoder refuses counts as damaged. Never reads outside zip.
bool read_zip(std::string_view zip, std::map<std::string, Bytes>& entries, std::string& reason);

}  // namespace ksn
