/*
 * Builds a ZIP archive in memory, with overrides for making inconsistent ones. One pass over the
 * entries writes each local header and its data to the output and, beside it, the matching central
 * record to a second buffer. That buffer is appended after the last entry, and the end record
 * closes the archive with its size and position. The overrides change only the central records and
 * the end record, so the local headers keep the real values.
 */
#include "support/zip_writer.hpp"

#include <zlib.h>

#include "support/deflate_streams.hpp"

namespace ksn::test {

namespace {

void put16(Bytes& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

Bytes zip_archive(const std::vector<ZipEntry>& entries, const ZipLayout& layout) {
  Bytes out, directory;
  for (const auto& e : entries) {
    // Only method 8 is compressed. Any other number is written in the headers as given, with the
    // contents stored unchanged.
    const Bytes packed = e.method == 8 ? raw_deflate(e.contents, 6) : e.contents;
    // The checksum covers the contents before compression, as the format requires.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.contents.data()), static_cast<uInt>(e.contents.size())));
    // Taken before the local header is written, since the central record must point at its first
    // byte. A stored 3-byte entry named "a.txt" without extra data takes 30 + 5 + 3 = 38 bytes, so
    // the next one starts at 38.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // Bit 3 says that the checksum and sizes follow the data; the local header then holds zeros in
    // their place.
    const std::uint16_t flags = e.data_descriptor ? 8 : 0;
    const auto packed_size = static_cast<std::uint32_t>(packed.size());
    const auto unpacked_size = static_cast<std::uint32_t>(e.contents.size());

    put32(out, 0x04034B50);                                // local header signature
    put16(out, 20);                                        // version needed
    put16(out, flags);                                     // flags
    put16(out, e.method);                                  // method
    put16(out, 0);                                         // time
    // A DOS date holds the day in the low five bits and the month above them, so this is day 1 of
    // month 1 in 1980, the first year it can express. A zero would name no real day.
    put16(out, 0x21);                                      // date
    put32(out, e.data_descriptor ? 0 : crc);               // CRC-32
    put32(out, e.data_descriptor ? 0 : packed_size);       // compressed size
    put32(out, e.data_descriptor ? 0 : unpacked_size);     // uncompressed size
    put16(out, static_cast<std::uint32_t>(e.name.size()));  // name length
    put16(out, static_cast<std::uint32_t>(e.local_extra.size()));  // extra length
    out += e.name;
    out += e.local_extra;
    out += packed;
    if (e.data_descriptor) {
      put32(out, 0x08074B50);  // descriptor signature
      put32(out, crc);
      put32(out, packed_size);
      put32(out, unpacked_size);
    }

    put32(directory, 0x02014B50);                                      // central header signature
    put16(directory, 20);                                              // version made by
    put16(directory, 20);                                              // version needed
    put16(directory, flags);                                           // flags
    put16(directory, e.method);                                        // method
    put16(directory, 0);                                               // time
    put16(directory, 0x21);                                            // date
    // The central record has the real checksum and sizes even when the local header leaves them at
    // zero, so a reader can find the data's end without the descriptor.
    put32(directory, crc);                                             // CRC-32
    put32(directory, packed_size);                                     // compressed size
    put32(directory, e.central_unpacked.value_or(unpacked_size));      // uncompressed size
    put16(directory, static_cast<std::uint32_t>(e.name.size()));       // name length
    put16(directory, 0);                                               // extra length
    put16(directory, 0);                                               // comment length
    put16(directory, 0);                                               // disk number
    put16(directory, 0);                                               // internal attributes
    put32(directory, 0);                                               // external attributes
    put32(directory, e.local_offset.value_or(offset));                 // local header offset
    directory += e.name;
  }
  // The directory starts where the last entry ended; with no entries that is 0, and the archive is
  // the end record alone plus any comment.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054B50);                                                       // end record signature
  put16(out, 0);                                                                // this disk
  put16(out, 0);                                                                // directory's disk
  put16(out, static_cast<std::uint32_t>(entries.size()));                       // records on this disk
  // The override changes the total only, so the count for this disk above still tells the real
  // number.
  put16(out, layout.count.value_or(static_cast<std::uint16_t>(entries.size())));  // total records
  put32(out, static_cast<std::uint32_t>(directory.size()));                     // directory size
  put32(out, layout.directory_offset.value_or(directory_offset));               // directory offset
  put16(out, static_cast<std::uint32_t>(layout.comment.size()));                // comment length
  out += layout.comment;
  return out;
}

}  // namespace ksn::test
