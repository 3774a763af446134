#pragma once
// Builds ELF32 little-endian executables and the console's container around them, from the formats'
// descriptions: only the fields the program reads are filled, everything else is zero.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/bytes.hpp"

namespace ksn::test {

struct ElfSegment {
  std::uint32_t type = 1;                  // 1: loadable
  std::uint32_t vaddr = 0;
  Bytes data = {};                         // the segment's file bytes
  std::optional<std::uint32_t> file_size = {};  // default: data.size()
  std::optional<std::uint32_t> mem_size = {};   // default: the file size
  std::optional<std::uint32_t> offset = {};     // default: after the previous segment's bytes
};

struct ElfLayout {
  std::uint8_t elf_class = 1;  // 1: 32-bit
  std::uint8_t encoding = 1;   // 1: little-endian
  std::uint16_t entry_size = 32;
  std::optional<std::uint32_t> table_offset = {};  // default: 52, right after the header
  std::optional<std::uint16_t> count = {};         // default: the number of segments
};

// Header, then the program header table, then each segment's bytes in order (unless the segment
// names its own offset; the file grows to hold it).
Bytes build_elf32(const std::vector<ElfSegment>& segments, const ElfLayout& layout = {});

// One segment of a console container: its stored bytes and how they are stored.
struct SceSegment {
  Bytes stored = {};                     // plain bytes, or a zlib stream for compression 2
  std::uint64_t compression = 1;         // 1 stored, 2 zlib
  std::uint64_t encryption = 2;          // 2: not encrypted
  std::optional<std::uint64_t> offset = {};   // default: where the builder puts the stored bytes
  std::optional<std::uint64_t> length = {};   // default: stored.size()
};

struct SceContainer {
  Bytes elf_header;       // 52 bytes
  Bytes program_headers;  // 32 bytes per segment
  std::vector<SceSegment> segments;
  std::optional<std::uint64_t> elf_size = {};         // default: what the ELF's segments need
  std::optional<std::uint64_t> header_offset = {};    // defaults: laid out after the 128-byte header
  std::optional<std::uint64_t> table_offset = {};
  std::optional<std::uint64_t> segments_offset = {};
  std::string magic = std::string("SCE\0", 4);
};

// The container: 128-byte header, ELF header, program headers, segment records, stored bytes.
Bytes build_sce(const SceContainer& container);

// Wraps an ELF made by build_elf32 (with program headers at 52, 32 bytes each) into a container:
// each segment stored as it is or, with zlib_level >= 0, as a zlib stream of that level.
SceContainer sce_from_elf(const Bytes& elf, int zlib_level = -1);

// Patches a little-endian field of width bytes in place (the caller checks the range).
void put_le(Bytes& bytes, std::size_t offset, std::uint64_t value, int width);

}  // namespace ksn::test
