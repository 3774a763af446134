#include "support/cpk_writer.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "support/crilayla_writer.hpp"
#include "support/utf_writer.hpp"

namespace ksn::test {

namespace {

constexpr std::uint64_t table_step = 2048;  // where the first table after the header goes

// A step of 0 or 1 leaves v as it is, which also keeps zero out of the division. With step 2048,
// 2048 stays 2048 and 2049 becomes 4096.
std::uint64_t align_up(std::uint64_t v, std::uint64_t step) { return step <= 1 ? v : (v + step - 1) / step * step; }

// A negative value keeps its two's complement pattern, so -1 travels through int_cell as 64 one
// bits.
std::uint64_t bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// Idle columns are added to a copy, so the caller's writer stays as it was. The tables nested in
// the ITOC are built here too, and so follow the same mask and idle column options.
Bytes table(const UtfWriter& w, const CpkOptions& o) {
  UtfOverrides ov;
  ov.mask = o.mask_tables;
  if (o.idle_columns.count == 0) return w.build(ov);
  UtfWriter wide = w;
  return wide.idle_columns(o.idle_columns).build(ov);
}

// One file's bytes and sizes as the writer lays it out.
struct Prepared {
  // Points into the list given to prepare, which must outlive this entry.
  const CpkFileSpec* file = nullptr;
  std::uint32_t id = 0;
  Bytes stored;
  std::int64_t stored_size = 0;   // the FileSize value
  std::int64_t extract_size = 0;  // the ExtractSize value
  bool high = false;
};

std::vector<Prepared> prepare(const std::vector<CpkFileSpec>& files) {
  std::vector<Prepared> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const CpkFileSpec& f = files[i];
    Prepared p;
    p.file = &f;
    p.id = f.id.value_or(static_cast<std::uint32_t>(i));
    // Hand-made stored bytes win over packing. crilayla_pack throws for data shorter than 256
    // bytes.
    p.stored = f.stored ? *f.stored : f.pack ? crilayla_pack(f.data) : f.data;
    p.stored_size = f.file_size.value_or(static_cast<std::int64_t>(p.stored.size()));
    // With pack set this is the unpacked size, even when stored replaces the packed bytes;
    // otherwise it equals the length of the stored bytes.
    p.extract_size = f.extract_size.value_or(static_cast<std::int64_t>(f.pack ? f.data.size() : p.stored.size()));
    // One size out of 16-bit range is enough: 70000 bytes packed to 3000 go to the high table
    // because of ExtractSize. 65535 still fits the low one.
    p.high = f.itoc_high.value_or(p.stored_size >= 0x10000 || p.extract_size >= 0x10000 || p.stored_size < 0 ||
                                  p.extract_size < 0);
    out.push_back(std::move(p));
  }
  return out;
}

struct HeaderValues {
  std::optional<std::int64_t> toc, content, itoc;
  std::int64_t align = 0;
  std::uint32_t files = 0;
};

// The cells of the row must follow the order in which the per-row columns are declared; constant
// and valueless columns take no cell. The size depends on which offsets are set and on the width
// of Align, not on the offset values, so a pass with zeros can measure it.
Bytes header_chunk(const HeaderValues& v, const CpkOptions& o) {
  UtfWriter w("CpkHeader");
  std::vector<UtfCell> row;
  // A few columns the reader has no use for, as the game's archives carry them.
  w.per_row("UpdateDateTime", utf_type::u64);
  row.push_back(int_cell(1));
  w.per_row("ContentSize", utf_type::u64);
  row.push_back(int_cell(0));
  auto offset_column = [&](std::string_view name, const std::optional<std::int64_t>& value) {
    if (value) {
      w.per_row(name, utf_type::u64);
      row.push_back(int_cell(bits(*value)));
    } else {
      // An absent table is a column that stores no value, as in the game's archives.
      w.valueless(name, utf_type::u64);
    }
  };
  // Switching this column off leaves it out altogether, unlike an offset without a value, whose
  // column is still declared.
  if (o.content_offset_column) offset_column("ContentOffset", v.content);
  offset_column("TocOffset", v.toc);
  w.valueless("EtocOffset", utf_type::u64);
  offset_column("ItocOffset", v.itoc);
  w.per_row("Files", utf_type::u32);
  row.push_back(int_cell(v.files));
  w.constant("Version", utf_type::u16, int_cell(7));
  if (o.align_column) {
    // A value outside 16 bits, negative ones included, gets a wider column so that it is written
    // whole rather than cut.
    w.per_row("Align", v.align < 0 || v.align > 0xFFFF ? utf_type::s64 : utf_type::u16);
    row.push_back(int_cell(bits(v.align)));
  }
  w.row(std::move(row));
  return utf_chunk(o.magic, table(w, o));
}

// file_offsets runs parallel to files. The offset column is 64 bits wide whatever it holds, so a
// call with zeros gives the size of the final chunk.
Bytes toc_chunk(const std::vector<Prepared>& files, const std::vector<std::int64_t>& file_offsets,
                const CpkOptions& o) {
  const int size_type = o.wide_sizes ? utf_type::s64 : utf_type::u32;
  UtfWriter w("CpkTocInfo");
  if (o.dir_name_column) w.per_row("DirName", utf_type::string);
  w.per_row("FileName", utf_type::string);
  w.per_row("FileSize", size_type);
  if (o.extract_size_column) w.per_row("ExtractSize", size_type);
  w.per_row("FileOffset", utf_type::u64);
  w.per_row("ID", utf_type::u32);
  w.constant("UserString", utf_type::string, str_cell("<NULL>"));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Prepared& p = files[i];
    std::vector<UtfCell> row;
    // The optional cells must be skipped under the same conditions as their columns above, or the
    // later cells would slip into the wrong columns.
    if (o.dir_name_column) row.push_back(str_cell(p.file->dir));
    row.push_back(str_cell(p.file->name));
    row.push_back(int_cell(bits(p.stored_size)));
    if (o.extract_size_column) row.push_back(int_cell(bits(p.extract_size)));
    row.push_back(int_cell(bits(file_offsets[i])));
    row.push_back(int_cell(p.id));
    w.row(std::move(row));
  }
  return utf_chunk("TOC ", table(w, o));
}

Bytes itoc_chunk(const std::vector<Prepared>& files, const CpkOptions& o) {
  auto half = [&](bool high) {
    const int size_type = o.wide_sizes ? utf_type::s64 : high ? utf_type::u32 : utf_type::u16;
    UtfWriter w(high ? "CpkItocH" : "CpkItocL");
    w.per_row("ID", utf_type::u16).per_row("FileSize", size_type).per_row("ExtractSize", size_type);
    std::uint32_t count = 0;
    for (const Prepared& p : files) {
      if (p.high != high) continue;
      w.row({int_cell(p.id), int_cell(bits(p.stored_size)), int_cell(bits(p.extract_size))});
      ++count;
    }
    // A half without files becomes an empty data cell, not a table with no rows.
    return std::pair{count, count == 0 ? Bytes() : table(w, o)};
  };
  const auto [count_l, data_l] = half(false);
  const auto [count_h, data_h] = half(true);
  UtfWriter w("CpkItocInfo");
  w.per_row("FilesL", utf_type::u32).per_row("FilesH", utf_type::u32);
  w.per_row("DataL", utf_type::data).per_row("DataH", utf_type::data);
  w.row({int_cell(count_l), int_cell(count_h), data_cell(data_l), data_cell(data_h)});
  return utf_chunk("ITOC", table(w, o));
}

// Grows the image with zero bytes when needed, so gaps left by alignment read as zeros and chunks
// may be placed in any order. Even an empty file extends the image up to its position.
void place(Bytes& image, std::uint64_t at, std::string_view bytes) {
  if (image.size() < at + bytes.size()) image.resize(at + bytes.size(), '\0');
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

std::int64_t reported_extract(const Prepared& p, bool has_column) {
  if (!has_column || p.extract_size < 0) return p.stored_size;
  return p.extract_size;
}

// A size override does not shorten the expected bytes; they come from the spec's contents alone.
Bytes read_bytes(const Prepared& p) { return p.file->pack || p.file->stored ? p.file->data : p.stored; }

CpkImage write_toc(const std::vector<Prepared>& files, const CpkOptions& o) {
  CpkImage img;
  HeaderValues hv;
  hv.align = o.header_align.value_or(static_cast<std::int64_t>(o.align));
  hv.files = static_cast<std::uint32_t>(files.size());
  // The zeros only make these columns hold a value: left empty they would be valueless, and the
  // header would measure too small.
  hv.toc = 0;
  hv.content = 0;
  const std::uint64_t header_size = header_chunk(hv, o).size();
  const std::vector<std::int64_t> dummy(files.size(), 0);
  const std::uint64_t toc_size = toc_chunk(files, dummy, o).size();

  std::uint64_t content = 0;
  std::uint64_t toc = 0;
  std::vector<std::uint64_t> positions;
  // Records where each file starts and returns the aligned end. From 4096 with step 2048, files of
  // 100 and 3000 bytes start at 4096 and 6144, and the end is 10240. An empty file shares its
  // position with the next one.
  auto lay_out = [&](std::uint64_t from) {
    std::uint64_t at = from;
    for (const Prepared& p : files) {
      positions.push_back(at);
      at = align_up(at + p.stored.size(), o.align);
    }
    return at;
  };
  if (o.content_before_toc) {
    content = align_up(header_size, table_step);
    toc = align_up(lay_out(content), 16);
  } else {
    toc = align_up(header_size, table_step);
    content = align_up(toc + toc_size, o.align);
    lay_out(content);
  }
  // FileOffset counts from the lower of the two: with the TOC at 2048 and the data at 4096, the
  // first file's offset is 2048.
  const std::uint64_t origin = std::min(content, toc);
  std::vector<std::int64_t> file_offsets;
  for (std::size_t i = 0; i < files.size(); ++i)
    file_offsets.push_back(files[i].file->file_offset.value_or(static_cast<std::int64_t>(positions[i] - origin)));

  hv.toc = o.toc_offset.value_or(static_cast<std::int64_t>(toc));
  hv.content = o.content_offset.value_or(static_cast<std::int64_t>(content));
  hv.itoc = o.itoc_offset;
  place(img.bytes, 0, header_chunk(hv, o));
  place(img.bytes, toc, toc_chunk(files, file_offsets, o));
  for (std::size_t i = 0; i < files.size(); ++i) place(img.bytes, positions[i], files[i].stored);

  // Where the reader must find each file: min(ContentOffset, TocOffset) + FileOffset, with
  // TocOffset standing in for a missing ContentOffset.
  const std::int64_t reader_origin = std::min(o.content_offset_column ? *hv.content : *hv.toc, *hv.toc);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Prepared& p = files[i];
    CpkPlacedFile f;
    f.name = p.file->dir.empty() || !o.dir_name_column ? p.file->name : p.file->dir + "/" + p.file->name;
    f.id = p.id;
    // Added without a sign, as damaged offsets near the 64-bit limit would overflow.
    f.offset = static_cast<std::int64_t>(bits(reader_origin) + bits(file_offsets[i]));
    f.stored_size = p.stored_size;
    f.extracted_size = reported_extract(p, o.extract_size_column);
    f.data = read_bytes(p);
    img.files.push_back(std::move(f));
  }
  // These are the places where the chunks really lie, even when the header was told other values.
  img.toc_offset = toc;
  img.content_offset = content;
  return img;
}

CpkImage write_itoc(const std::vector<Prepared>& files, const CpkOptions& o) {
  CpkImage img;
  HeaderValues hv;
  hv.align = o.header_align.value_or(static_cast<std::int64_t>(o.align));
  hv.files = static_cast<std::uint32_t>(files.size());
  hv.itoc = 0;
  hv.content = 0;
  hv.toc = o.toc_offset;
  const std::uint64_t header_size = header_chunk(hv, o).size();
  // The ITOC holds IDs and sizes but no offsets, so a single build serves both for measuring and
  // for the image.
  const Bytes itoc = itoc_chunk(files, o);
  const std::uint64_t itoc_at = align_up(header_size, table_step);
  const std::uint64_t content = align_up(itoc_at + itoc.size(), o.align);

  // The reader takes DataL, then DataH, and a later row with the same ID replaces the sizes; the
  // data laid out for an ID is that of the file that wins.
  std::map<std::uint32_t, const Prepared*> by_id;
  for (const bool high : {false, true})
    for (const Prepared& p : files)
      if (p.high == high) by_id[p.id] = &p;

  hv.itoc = o.itoc_offset.value_or(static_cast<std::int64_t>(itoc_at));
  hv.content = o.content_offset.value_or(static_cast<std::int64_t>(content));
  place(img.bytes, 0, header_chunk(hv, o));
  place(img.bytes, itoc_at, itoc);

  // The step a reader goes by comes from the header, not from the layout, and falls back to 2048
  // when Align is absent or not positive.
  const std::int64_t step = o.align_column && hv.align > 0 ? hv.align : 2048;
  std::uint64_t at = content;
  // Two cursors run side by side: at is where the bytes go, reader_at where the header and size
  // values lead. They part when an override disagrees with the layout: after 100 bytes at 4096
  // with layout step 2048 and header Align 512, at is 6144 and reader_at 4608.
  std::uint64_t reader_at = static_cast<std::uint64_t>(o.content_offset_column ? *hv.content : 0);
  // The map yields ascending IDs, and a file whose ID was taken over by another is not laid out at
  // all.
  for (const auto& [id, p] : by_id) {
    place(img.bytes, at, p->stored);
    at = align_up(at + p->stored.size(), o.align);
    CpkPlacedFile f;
    f.name = p->file->name;
    f.id = id;
    f.offset = static_cast<std::int64_t>(reader_at);
    f.stored_size = p->stored_size;
    f.extracted_size = reported_extract(*p, true);
    f.data = read_bytes(*p);
    img.files.push_back(std::move(f));
    reader_at = align_up(reader_at + static_cast<std::uint64_t>(p->stored_size), static_cast<std::uint64_t>(step));
  }
  img.itoc_offset = itoc_at;
  img.content_offset = content;
  return img;
}

}  // namespace

CpkImage write_cpk(const std::vector<CpkFileSpec>& files, const CpkOptions& options) {
  const std::vector<Prepared> prepared = prepare(files);
  CpkImage img;
  switch (options.tables) {
    case CpkTables::toc:
      img = write_toc(prepared, options);
      break;
    case CpkTables::itoc:
      img = write_itoc(prepared, options);
      break;
    // Just the header chunk: Files is 0, no file is placed or listed, and an offset has a value
    // only if the options give one.
    case CpkTables::neither: {
      HeaderValues hv;
      hv.align = options.header_align.value_or(static_cast<std::int64_t>(options.align));
      hv.toc = options.toc_offset;
      hv.content = options.content_offset;
      hv.itoc = options.itoc_offset;
      img.bytes = header_chunk(hv, options);
      break;
    }
  }
  // Cuts and never extends. The files list keeps the offsets of the whole image, so it may name
  // bytes beyond the cut.
  if (options.truncate && *options.truncate < img.bytes.size()) img.bytes.resize(*options.truncate);
  return img;
}

NestedCpk nest_cpk(const CpkImage& inner, std::uint64_t leading) {
  CpkFileSpec entry;
  entry.dir = "nested";
  entry.name = "inner.cpk";
  entry.data = Bytes(leading, '\xEE') + inner.bytes;
  NestedCpk n;
  n.outer = write_cpk({entry});
  // The entry is stored unpacked, so the inner archive lies there byte for byte: an entry at 4096
  // with 100 leading bytes gives a base of 4196.
  n.base = static_cast<std::uint64_t>(n.outer.files.at(0).offset) + leading;
  n.files = inner.files;
  for (auto& f : n.files) f.offset += static_cast<std::int64_t>(n.base);
  return n;
}

}  // namespace ksn::test
