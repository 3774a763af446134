/*
 * Wraps a payload in a 16-byte header with its length and CRC-32, and unwraps it only when every
 * header field agrees with the file. write_save_file builds the complete file in memory before the
 * atomic write, and read_save_file loads it whole before checking it. Both depend on the same
 * field order and header size.
 */
#include "data/save_file.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

#include "data/atomic_file.hpp"
#include "data/file_bytes.hpp"
#include "data/folders.hpp"
#include "data/process.hpp"
#include "data/text_path.hpp"

namespace ksn {

namespace {

constexpr std::string_view save_magic = "TWSV";
constexpr std::uint16_t save_version = 1;
constexpr std::size_t save_header_size = 16;

// Entry n is what eight single-bit CRC steps make of byte n, worked out at compile time so that
// crc32 takes one lookup per byte. Entry 128 shifts down to 1 in seven steps, and the eighth gives
// 0xEDB88320.
constexpr std::array<std::uint32_t, 256> crc_table = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = crc_table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// For example, 0x1234 with count 2 appends 34 12.
void append_le(Bytes& bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool write_save_file(const std::string& path, SaveFileKind kind, std::string_view payload) {
  // Lengths are 32 bits in the header; a larger payload could not be read back.
  if (payload.size() > 0xFFFFFFFFu) return false;
  Bytes file(save_magic);
  append_le(file, save_version, 2);
  append_le(file, static_cast<std::uint16_t>(kind), 2);
  append_le(file, static_cast<std::uint32_t>(payload.size()), 4);
  append_le(file, crc32(payload), 4);
  file.append(payload);

  const std::filesystem::path target = path_from_text(path);
  std::error_code ignored;  // a folder that cannot be made fails the write below
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ignored);
  return write_file_atomically(target, file);
}

int read_save_file(const std::string& path, SaveFileKind kind, Bytes& payload) {
  const std::optional<Bytes> read = read_whole_file(path_from_text(path));
  if (!read) return -1;
  const Bytes& file = *read;

  // The size test comes first, as the field reads below reach up to byte 15.
  if (file.size() < save_header_size || file.substr(0, 4) != save_magic) return -2;
  if (read_le16(file, 4) != save_version || read_le16(file, 6) != static_cast<std::uint16_t>(kind)) return -2;
  const std::uint64_t length = read_le32(file, 8);
  // length is 64 bits wide so that adding the header size cannot wrap. Requiring equality refuses
  // both a truncated file and one with trailing bytes.
  if (file.size() != save_header_size + length) return -2;
  const std::string_view body = std::string_view(file).substr(save_header_size);
  if (crc32(body) != read_le32(file, 12)) return -2;
  payload.assign(body);
  return 0;
}

std::string save_folder(std::string_view save_dir) {
  if (!save_dir.empty()) return std::string(save_dir);
  std::optional<std::string> env = env_value("KSN_SAVE_DIR");
  // A variable set to empty text counts as unset, so it never yields an empty folder name.
  if (env && !env->empty()) return std::move(*env);
  return default_save_folder();
}

}  // namespace ksn
