#pragma once
// The program's save container: one checksummed file per piece of the game's memory-card data,
// written atomically, and the rule that picks the save folder.
//
//   offset  width   field
//   0       4       magic "TWSV"
//   4       2       version: 1
//   6       2       kind (SaveFileKind)
//   8       4       payload length in bytes
//   12      4       CRC-32 of the payload
//   16      length  payload
// All little-endian; the file is exactly 16 + length bytes long.

#include <cstdint>
#include <string>
#include <string_view>

#include "data/bytes.hpp"

namespace ksn {

enum class SaveFileKind : std::uint16_t {
  system_data = 0,
  slot_headers = 1,
  slot_body = 2,
};

// CRC-32 as zlib and PNG compute it (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF).
std::uint32_t crc32(std::string_view bytes);

// Appends the low count bytes (1 to 4) of value, least significant first.
void append_le(Bytes& bytes, std::uint32_t value, int count);

// Writes the container to path (narrow text) through a temporary file beside it, creating the
// path's folders first. True when the new file is in place; on false the old file is untouched.
bool write_save_file(const std::string& path, SaveFileKind kind, std::string_view payload);

// 0 with payload replaced by the file's payload; -1 when the file cannot be opened or read; -2 when
// it is not a valid container of that kind (wrong magic, version or kind, a length that does not
// match the file's, a checksum that does not match the payload). payload is meaningful only after 0.
int read_save_file(const std::string& path, SaveFileKind kind, Bytes& payload);

// The save folder: save_dir (the command line's --save-dir) when it is not empty, else the
// environment variable KSN_SAVE_DIR when it is set and not empty, else default_save_folder().
std::string save_folder(std::string_view save_dir);

}  // namespace ksn
