#pragma once
// Writes CPK archive images for tests: a "CPK " header chunk, then a TOC (named files) or an ITOC
// (files by ID), then the file data on aligned steps, optionally packed with the CRILAYLA writer.
// Every value the reader looks at can be replaced, to make damaged archives.
//
// Layout written in TOC mode (offsets from the start of the archive):
//   0            "CPK " chunk: @UTF header (TocOffset, ContentOffset, ItocOffset, Align, ...)
//   TocOffset    "TOC " chunk: one row per file (DirName, FileName, FileSize, ExtractSize,
//                FileOffset counted from min(ContentOffset, TocOffset), ID, UserString)
//   ContentOffset  file data, each file on a multiple of the layout step
// With content_before_toc the data comes first and the TOC after it. In ITOC mode the header has no
// TocOffset value and an "ITOC" chunk carries DataL (files whose sizes fit 16 bits) and DataH (the
// others), each a whole @UTF table of ID, FileSize, ExtractSize; the data follows in ascending ID.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"
#include "support/utf_writer.hpp"

namespace ksn::test {

struct CpkFileSpec {
  Bytes dir;   // DirName
  Bytes name;  // FileName
  Bytes data;  // the file's bytes as a read should return them
  bool pack = false;             // store data packed by crilayla_pack
  std::optional<Bytes> stored;   // store exactly these bytes (a hand-made packed stream, say)
  std::optional<std::uint32_t> id;  // ID column; by default the file's position in the list
  std::optional<bool> itoc_high;    // ITOC: force DataH (true) or DataL (false)
  // Column values instead of the real ones.
  std::optional<std::int64_t> file_offset;
  std::optional<std::int64_t> file_size;
  std::optional<std::int64_t> extract_size;
};

enum class CpkTables { toc, itoc, neither };

struct CpkOptions {
  CpkTables tables = CpkTables::toc;
  std::uint64_t align = 2048;                 // layout step of the file data
  std::optional<std::int64_t> header_align;   // the header's Align value instead of align
  bool align_column = true;
  bool content_offset_column = true;
  bool extract_size_column = true;  // TOC
  bool dir_name_column = true;      // TOC
  bool content_before_toc = false;  // TOC: data first, TOC after it (so ContentOffset < TocOffset)
  bool mask_tables = false;         // mask every @UTF table (also the ones inside the ITOC)
  bool wide_sizes = false;          // TOC/ITOC sizes as signed 64-bit columns (for negative values)
  // Header values instead of the real ones.
  std::optional<std::int64_t> toc_offset;
  std::optional<std::int64_t> content_offset;
  std::optional<std::int64_t> itoc_offset;
  Bytes magic = "CPK ";
  std::optional<std::size_t> truncate;  // cut the finished image to this many bytes
  UtfIdleColumns idle_columns;          // added to the end of every table
};

// Where a file ended up, as a reader should report it.
struct CpkPlacedFile {
  Bytes name;             // DirName/FileName, or FileName alone when DirName is empty
  std::uint32_t id = 0;
  std::int64_t offset = 0;          // from the start of the image
  std::int64_t stored_size = 0;
  std::int64_t extracted_size = 0;  // the stored size when the table gives none or a negative one
  Bytes data;                       // the bytes a read returns
};

struct CpkImage {
  Bytes bytes;
  std::vector<CpkPlacedFile> files;  // listing order: TOC rows, or ascending ID for an ITOC
  std::uint64_t toc_offset = 0;
  std::uint64_t itoc_offset = 0;
  std::uint64_t content_offset = 0;
};

CpkImage write_cpk(const std::vector<CpkFileSpec>& files, const CpkOptions& options = {});

// An outer TOC archive whose one entry "nested/inner.cpk" holds `leading` filler bytes and then the
// inner archive, so the inner archive begins at an offset no table of its own names. files are the
// inner archive's, with offsets counted from the start of the outer image.
struct NestedCpk {
  CpkImage outer;
  std::uint64_t base = 0;  // where the inner archive begins in the outer image
  std::vector<CpkPlacedFile> files;
};
NestedCpk nest_cpk(const CpkImage& inner, std::uint64_t leading);

}  // namespace ksn::test
