#pragma once
// CPK archives: indexes by name from the TOC, listings by position from the TOC or ITOC (also for
// archives nested inside another archive's entry), and named reads through a shared stream cache.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/bytes.hpp"

namespace ksn {

struct CpkEntry {
  std::int64_t offset = 0;          // from the start of the archive's file
  std::int64_t stored_size = 0;
  std::int64_t extracted_size = 0;  // the stored size when the table gives none
};

// Entry name ("DirName/FileName", or FileName alone) to its entry.
using CpkIndex = std::unordered_map<Bytes, CpkEntry>;

// Archive paths are the program's narrow text (UTF-8); errors quote them as given.
CpkIndex open_cpk_index(const std::string& archive_path);
std::vector<CpkEntry> list_cpk_files(const std::string& archive_path, std::uint64_t base);

// False when the name is not in the index (out untouched, no file opened). True with out replaced by
// the entry's bytes, unpacked when packed. Throws on an unreadable or damaged archive; out is then
// untouched. Safe to call from several threads at once.
bool read_cpk_file(const std::string& archive_path, const CpkIndex& index, std::string_view name,
                   Bytes& out);

}  // namespace ksn
