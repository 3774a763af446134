#include "data/executable.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <system_error>

#include "data/file_bytes.hpp"
#include "data/inflate.hpp"
#include "data/stored_ranges.hpp"
#include "data/text_path.hpp"

namespace ksn {

namespace {

constexpr std::uint64_t elf_header_size = 52;
constexpr std::uint64_t program_header_size = 32;  // the container's tables use this stride
constexpr std::uint64_t segment_record_size = 32;
constexpr std::uint64_t container_min_size = 128;
// No executable of the handheld comes near this: its whole application memory is a few hundred
// MiB, and a game's code and data take a few MiB of it. It bounds what a container may ask for,
// however well its segments compress.
constexpr std::uint64_t image_size_limit = std::uint64_t{128} << 20;
// DEFLATE's densest output: a 258-byte match costs at least two bits (a one-bit length code and a
// one-bit distance code), so one stored byte gives at most 1032 bytes.
constexpr std::uint64_t deflate_max_ratio = 1032;

constexpr std::array<AddressShift, 12> address_shifts = {{
    {0x810A818C, 0x244, 512},
    {0x810A85F4, 0x60, 568},
    {0x810A8660, 0x190, 560},
    {0x810AC0B2, 0xA6, 560},
    {0x810AC158, 0x17D0, 560},
    {0x810ADEA4, 0x38, 560},
    {0x810AD964, 0x60, 560},
    {0x810AD9C4, 0x60, 560},
    {0x810ADA24, 0x60, 560},
    {0x810ADA84, 0x1A0, 560},
    {0x810ADC24, 0x1A0, 560},
    {0x810ADF44, 0x2FA0, 560},
}};

bool has_elf_magic(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == "\x7F" "ELF"; }

bool is_elf32_le(std::string_view image) {
  return image.size() >= elf_header_size && has_elf_magic(image) && image[4] == 1 && image[5] == 1;
}

// The program header table of an ELF32 image, when its entry size and extent are sound.
struct ProgramHeaders {
  std::uint64_t offset = 0;
  std::uint64_t entry_size = 0;
  std::uint64_t count = 0;
};

bool program_headers(std::string_view image, ProgramHeaders& out) {
  out.offset = read_le32(image, 28);
  out.entry_size = read_le16(image, 42);
  out.count = read_le16(image, 44);
  return out.entry_size >= program_header_size && fits(out.offset, out.count * out.entry_size, image.size());
}

[[noreturn]] void still_encrypted() {
  fail("eboot.bin is still encrypted: use a copy whose executable has been decrypted (the port does not decrypt)");
}

void copy_into(ExecutableImage& image, std::uint64_t at, std::string_view bytes) {
  std::memcpy(image.data() + at, bytes.data(), bytes.size());
}

// The most the container's segments can write into the image: the ELF header, the program headers,
// each stored segment's bytes, and each compressed segment's stream at DEFLATE's densest. Records
// and segments that lie outside the file count nothing (they fail when the segments are copied).
// Saturates at the fixed limit, which the image may not pass anyway.
//
// Every segment of a container has stored bytes of its own, so records whose segments together
// span more than the file are refused here, before the image is allocated: records that all name
// one stream would otherwise inflate it once each, and count it once each towards the image.
std::uint64_t producible_image_size(std::string_view file, std::uint64_t header_at, std::uint64_t segments_at) {
  const std::uint64_t size = file.size();
  const std::uint64_t count = read_le16(file, header_at + 44);
  std::uint64_t total = elf_header_size + count * program_header_size;
  StoredRanges stored(size);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t record = segments_at + i * segment_record_size;
    if (!fits(record, segment_record_size, size)) break;
    const std::uint64_t length = read_le64(file, record + 8);
    if (!fits(read_le64(file, record), length, size)) continue;
    stored.add(length, "eboot.bin: segments overlap");
    const std::uint64_t compression = read_le64(file, record + 16);
    if (compression == 1) total += length;
    if (compression == 2) total += length * deflate_max_ratio;
  }
  return std::min(total, image_size_limit);
}

ExecutableImage unpack_container(std::string_view file) {
  check(file.size() >= container_min_size && file.substr(0, 4) == std::string_view("SCE\0", 4),
        "eboot.bin has an unexpected header");
  const std::uint64_t size = file.size();
  const std::uint64_t elf_size = read_le64(file, 24);
  const std::uint64_t header_at = read_le64(file, 64);
  const std::uint64_t table_at = read_le64(file, 72);
  const std::uint64_t segments_at = read_le64(file, 88);
  // The image must hold the header it is given, and stay within what its segments can fill: a
  // damaged size field must not cost memory out of all proportion to the file. Twice the
  // container's size always passes, for the gaps and tables between the segments of a plain one.
  check(elf_size >= elf_header_size && fits(header_at, elf_header_size, size) && segments_at <= size,
        "eboot.bin: unexpected layout");
  check(elf_size <= std::min(std::max(2 * size, producible_image_size(file, header_at, segments_at)), image_size_limit),
        "eboot.bin: unexpected layout");

  ExecutableImage image(static_cast<std::size_t>(elf_size), '\0');
  copy_into(image, 0, file.substr(header_at, elf_header_size));
  const std::uint64_t count = read_le16(image, 44);
  const std::uint64_t headers_to = read_le32(image, 28);
  check(fits(headers_to, count * program_header_size, elf_size) && fits(table_at, count * program_header_size, size),
        "eboot.bin: unexpected program headers");
  copy_into(image, headers_to, file.substr(table_at, count * program_header_size));

  check(fits(segments_at, count * segment_record_size, size), "eboot.bin: segment information out of range");
  Bytes decoded;  // one buffer for all compressed segments
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t record = segments_at + i * segment_record_size;
    const std::uint64_t offset = read_le64(file, record);
    const std::uint64_t length = read_le64(file, record + 8);
    const std::uint64_t compression = read_le64(file, record + 16);
    const std::uint64_t encryption = read_le64(file, record + 24);
    if (encryption != 2 || (compression != 1 && compression != 2)) still_encrypted();
    check(fits(offset, length, size), "eboot.bin: segment out of range");
    const std::uint64_t header = table_at + i * program_header_size;
    const std::uint64_t dest = read_le32(file, header + 4);
    const std::string_view stored = file.substr(offset, length);
    if (compression == 1) {
      check(fits(dest, length, elf_size), "eboot.bin: segment out of range");
      copy_into(image, dest, stored);
      continue;
    }
    check(length >= 2, "compressed data ends early");
    check(dest <= elf_size, "eboot.bin: segment out of range");
    // The segment's room in the image is the decoder's limit, so a stream that would unpack far
    // beyond it stops there instead of filling memory.
    try {
      inflate_raw(stored.substr(2), read_le32(file, header + 16), elf_size - dest, decoded);
    } catch (const InflateLimitError&) {
      fail("eboot.bin: segment out of range");
    }
    copy_into(image, dest, decoded);
  }
  return image;
}

}  // namespace

Bytes read_file_or_empty(const std::string& path) {
  std::optional<Bytes> bytes = read_whole_file(path_from_text(path));
  return bytes ? std::move(*bytes) : Bytes();
}

std::string find_executable(std::string_view root) {
  static constexpr std::string_view candidates[] = {
      "/extracted/eboot_decrypted.elf", "/eboot_decrypted.elf",       "/eboot.elf",
      "/eboot.bin",                     "/app/QXVA70342/eboot.bin", "/patch/QXVA70342/eboot.bin",
  };
  for (const std::string_view leaf : candidates) {
    std::string text(root);
    text += leaf;
    const auto path = path_from_text(text);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size != 0) return text;
  }
  return {};
}

ExecutableImage load_executable(std::string_view root) {
  const std::string path = find_executable(root);
  check(!path.empty(), "no eboot.bin (or extracted/eboot_decrypted.elf) in " + std::string(root));
  Bytes file = read_file_or_empty(path);
  if (has_elf_magic(file)) return file;
  return unpack_container(file);
}

bool is_shifted_build(const ExecutableImage& image) {
  if (!is_elf32_le(image)) return false;
  ProgramHeaders table;
  if (!program_headers(image, table) || table.count == 0) return false;
  bool code = false;
  bool data = false;
  for (std::uint64_t i = 0; i < table.count; ++i) {
    const std::uint64_t at = table.offset + i * table.entry_size;
    if (read_le32(image, at) != 1) continue;
    const std::uint32_t vaddr = read_le32(image, at + 8);
    const std::uint32_t file_size = read_le32(image, at + 16);
    const std::uint32_t mem_size = read_le32(image, at + 20);
    code = code || (vaddr == 0x81000000 && file_size == 823892 && mem_size == 823892);
    data = data || (vaddr == 0x810CA000 && file_size == 88860 && mem_size == 2089832);
  }
  return code && data;
}

std::uint32_t adjust_address(const ExecutableImage& image, std::uint32_t address) {
  if (!is_shifted_build(image)) return address;
  if (address == 0x810DDF94) return 0x810DDF98;
  if (address == 0x810CA9CC) return 0x810CA9D0;
  for (const AddressShift& row : address_shifts) {
    if (address >= row.start && address - row.start < row.length) {
      return address + static_cast<std::uint32_t>(row.delta);
    }
  }
  return address;
}

std::uint64_t image_offset(const ExecutableImage& image, std::uint32_t address, std::string_view what) {
  check(is_elf32_le(image), "eboot.bin: expected a 32-bit little-endian ELF");
  ProgramHeaders table;
  check(program_headers(image, table), "eboot.bin: invalid ELF program headers");
  for (std::uint64_t i = 0; i < table.count; ++i) {
    const std::uint64_t at = table.offset + i * table.entry_size;
    if (read_le32(image, at) != 1) continue;
    const std::uint64_t vaddr = read_le32(image, at + 8);
    const std::uint64_t file_size = read_le32(image, at + 16);
    if (address < vaddr || address - vaddr >= file_size) continue;
    const std::uint64_t offset = read_le32(image, at + 4) + (address - vaddr);
    check(offset < image.size(), "eboot.bin: address is outside the ELF file");
    return offset;
  }
  fail("vita: " + std::string(what) + " address " + std::to_string(address) + " is not in a known eboot.bin segment");
}

}  // namespace ksn
