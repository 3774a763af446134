#pragma once
// ZIP archives for tests of the release reader, written from PKWARE's application note: local
// headers with their data, the central directory, the end record. Fields can be forced to wrong
// values, so that the reader's refusals can be shown.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/bytes.hpp"

namespace ksn::test {

struct ZipEntry {
  std::string name = {};
  Bytes contents = {};
  std::uint16_t method = 8;       // 0 stored, 8 DEFLATE (zlib level 6); any other stores the bytes as they are
  bool data_descriptor = false;   // sizes and CRC after the data, zero in the local header (flag bit 3)
  std::optional<std::uint32_t> central_unpacked = {};  // overrides the central header's uncompressed size
  std::optional<std::uint32_t> local_offset = {};      // overrides the central header's local header offset
  Bytes local_extra = {};                              // extra field of the local header only
};

struct ZipLayout {
  std::string comment = {};
  std::optional<std::uint16_t> count = {};              // overrides the end record's entry count
  std::optional<std::uint32_t> directory_offset = {}; // overrides the end record's directory offset
};

Bytes zip_archive(const std::vector<ZipEntry>& entries, const ZipLayout& layout = {});

}  // namespace ksn::test
