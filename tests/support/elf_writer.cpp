/*
 * Lays out executables and containers as byte strings, with the true structure at fixed places and
 * optional overrides that mostly change just what the headers claim. That split lets a caller
 * describe a file whose fields disagree with its contents. build_elf32 makes the ELF, sce_from_elf
 * cuts one into header, program headers and segment bytes, and build_sce joins those parts again
 * behind the container header. Every number goes in through put_le, which needs the bytes to exist
 * already, so each builder sizes its output before filling in fields.
 */
#include "support/elf_writer.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/deflate_streams.hpp"

namespace ksn::test {

// Bits of value above the given width are dropped: 0x1234 in two bytes is stored as 34 12. A width
// of at most 8 keeps the shift within the value.
void put_le(Bytes& bytes, std::size_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

Bytes build_elf32(const std::vector<ElfSegment>& segments, const ElfLayout& layout) {
  const std::uint32_t table = layout.table_offset.value_or(52);
  // An overridden count changes only the header field; the table still gets one entry per segment.
  const std::uint16_t count = layout.count.value_or(static_cast<std::uint16_t>(segments.size()));
  // Sized for header and table at once, wherever the table lies. A table offset below 52 makes its
  // entries overwrite header fields, as they are written later.
  Bytes out(std::max<std::size_t>(52, table + segments.size() * 32), '\0');
  out[0] = 0x7F;
  out[1] = 'E';
  out[2] = 'L';
  out[3] = 'F';
  out[4] = static_cast<char>(layout.elf_class);
  out[5] = static_cast<char>(layout.encoding);
  out[6] = 1;                   // ELF version
  put_le(out, 16, 2, 2);        // e_type: executable
  put_le(out, 18, 40, 2);       // e_machine: ARM
  put_le(out, 20, 1, 4);        // e_version
  put_le(out, 28, table, 4);    // e_phoff
  put_le(out, 40, 52, 2);       // e_ehsize
  put_le(out, 42, layout.entry_size, 2);  // e_phentsize
  put_le(out, 44, count, 2);    // e_phnum

  std::size_t next = out.size();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const ElfSegment& s = segments[i];
    // With two segments and the default table, data starts at 52 + 64 = 116; if the first holds 10
    // bytes, the second lands at 126.
    const std::size_t at = s.offset.value_or(static_cast<std::uint32_t>(next));
    if (out.size() < at + s.data.size()) out.resize(at + s.data.size(), '\0');
    std::copy(s.data.begin(), s.data.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    // Taking the larger end keeps later segments behind all earlier data, even after one that
    // named a low offset.
    next = std::max(next, at + s.data.size());
    // An override alters the claimed size alone: the copy above has already stored all of data.
    // The memory size follows the claimed size unless it has its own override.
    const std::uint32_t file_size = s.file_size.value_or(static_cast<std::uint32_t>(s.data.size()));
    // Entries are always 32 bytes apart, whatever entry_size the header states.
    const std::size_t h = table + i * 32;
    put_le(out, h + 0, s.type, 4);                         // p_type
    put_le(out, h + 4, at, 4);                             // p_offset
    put_le(out, h + 8, s.vaddr, 4);                        // p_vaddr
    put_le(out, h + 12, s.vaddr, 4);                       // p_paddr
    put_le(out, h + 16, file_size, 4);                     // p_filesz
    put_le(out, h + 20, s.mem_size.value_or(file_size), 4);  // p_memsz
    put_le(out, h + 24, 5, 4);                             // p_flags: read, execute
    put_le(out, h + 28, 16, 4);                            // p_align
  }
  return out;
}

Bytes build_sce(const SceContainer& c) {
  // The three overrides affect only the offsets recorded in the header; the parts themselves stay
  // at their default places. For a 52-byte ELF header and one segment these are 128, 180 and 212,
  // with stored bytes from 244.
  const std::uint64_t header_at = c.header_offset.value_or(128);
  const std::uint64_t table_at = c.table_offset.value_or(128 + c.elf_header.size());
  const std::uint64_t segments_at = c.segments_offset.value_or(128 + c.elf_header.size() + c.program_headers.size());
  std::uint64_t data_at = 128 + c.elf_header.size() + c.program_headers.size() + c.segments.size() * 32;

  Bytes out(static_cast<std::size_t>(data_at), '\0');
  std::copy(c.magic.begin(), c.magic.end(), out.begin());
  std::copy(c.elf_header.begin(), c.elf_header.end(), out.begin() + 128);
  std::copy(c.program_headers.begin(), c.program_headers.end(),
            out.begin() + 128 + static_cast<std::ptrdiff_t>(c.elf_header.size()));

  // The default ELF size is the furthest end of any segment, p_offset plus p_filesz, read back
  // from the program headers. A trailing piece shorter than 32 bytes is skipped.
  std::uint64_t elf_size = 0;
  for (std::size_t i = 0; i * 32 + 32 <= c.program_headers.size(); ++i) {
    const auto field = [&](std::size_t at) {
      std::uint64_t v = 0;
      for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(c.program_headers[i * 32 + at + k]);
      return v;
    };
    elf_size = std::max(elf_size, field(4) + field(16));
  }
  for (std::size_t i = 0; i < c.segments.size(); ++i) {
    const SceSegment& s = c.segments[i];
    const std::size_t record = 128 + c.elf_header.size() + c.program_headers.size() + i * 32;
    // The current end of out is where this segment's bytes will go, so the record has to be
    // written before they are appended.
    put_le(out, record + 0, s.offset.value_or(out.size()), 8);
    put_le(out, record + 8, s.length.value_or(s.stored.size()), 8);
    put_le(out, record + 16, s.compression, 8);
    put_le(out, record + 24, s.encryption, 8);
    out += s.stored;
  }
  // The lower limit covers an ELF whose segments are empty or absent: it still holds its header
  // and table.
  put_le(out, 24, c.elf_size.value_or(std::max<std::uint64_t>(elf_size, 52 + c.program_headers.size())), 8);
  put_le(out, 64, header_at, 8);
  put_le(out, 72, table_at, 8);
  put_le(out, 88, segments_at, 8);
  return out;
}

// Reads the ELF's own count and table offset, so overrides given to build_elf32 carry through. An
// offset beyond the end makes substr throw, while a size that reaches too far is cut at the end.
SceContainer sce_from_elf(const Bytes& elf, int zlib_level) {
  SceContainer c;
  c.elf_header = elf.substr(0, 52);
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(elf[at]) | static_cast<unsigned char>(elf[at + 1]) << 8);
  };
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(elf[at + k]);
    return v;
  };
  const unsigned count = u16(44);
  const std::uint32_t table = u32(28);
  c.program_headers = elf.substr(table, count * 32);
  for (unsigned i = 0; i < count; ++i) {
    const Bytes plain = elf.substr(u32(table + i * 32 + 4), u32(table + i * 32 + 16));
    SceSegment s;
    // Level 0 still makes a zlib stream, of stored blocks; only a negative level keeps the plain
    // bytes and the default compression value of 1.
    if (zlib_level >= 0) {
      s.stored = zlib_compress(plain, zlib_level);
      s.compression = 2;
    } else {
      s.stored = plain;
    }
    c.segments.push_back(std::move(s));
  }
  // Set from the real file, because bytes behind the last segment would be missed by the size that
  // build_sce works out.
  c.elf_size = elf.size();
  return c;
}

}  // namespace ksn::test
