#include "data/cpk.hpp"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "data/crilayla.hpp"
#include "data/text_path.hpp"
#include "data/utf_table.hpp"

namespace ksn {

namespace {

constexpr std::string_view cpk_magic = "CPK ";
constexpr std::uint64_t default_itoc_align = 2048;

std::unique_ptr<std::ifstream> open_stream(const std::string& path) {
  return std::make_unique<std::ifstream>(path_from_text(path), std::ios::binary);
}

std::uint64_t stream_size(std::istream& in) {
  in.clear();
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.clear();
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

// Opens an archive privately and checks the "CPK " tag at base.
std::unique_ptr<std::ifstream> open_archive(const std::string& path, std::uint64_t base) {
  auto in = open_stream(path);
  check(in->is_open(), "cannot open " + path);
  char tag[4] = {};
  if (base <= stream_size(*in)) {
    in->seekg(static_cast<std::streamoff>(base));
    in->read(tag, sizeof tag);
  }
  check(in->gcount() == sizeof tag && std::string_view(tag, 4) == cpk_magic, path + ": not a CPK archive");
  return in;
}

// A header or ITOC table without rows is an index out of range, as reading its first row would be.
UtfRow first_row(const UtfTable& table, const std::string& path, std::string_view what) {
  if (table.empty()) throw std::out_of_range(path + ": " + std::string(what) + " table has no rows");
  return table.front();
}

Bytes entry_name(const UtfRow& row) {
  const Bytes dir = utf_string(row, "DirName");
  const Bytes file = utf_string(row, "FileName");
  return dir.empty() ? file : dir + "/" + file;
}

std::int64_t extracted_or_stored(std::int64_t extracted, std::int64_t stored) {
  return extracted < 0 ? stored : extracted;
}

// Offsets from the tables are added in unsigned arithmetic, so a crafted value wraps instead of
// overflowing; the reads check every entry against the file before using it.
std::int64_t add_offsets(std::uint64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(a + static_cast<std::uint64_t>(b));
}

template <typename Emit>
void for_each_toc_row(std::istream& in, std::uint64_t base, const UtfRow& header, Emit emit) {
  const std::int64_t toc_offset = utf_int(header, "TocOffset", -1);
  const std::int64_t content_offset = utf_int(header, "ContentOffset", toc_offset);
  const std::int64_t origin = std::min(content_offset, toc_offset);
  const UtfTable toc = read_utf_chunk(in, base + static_cast<std::uint64_t>(toc_offset));
  for (const UtfRow& row : toc) {
    CpkEntry entry;
    entry.offset = add_offsets(base, add_offsets(static_cast<std::uint64_t>(origin), utf_int(row, "FileOffset", 0)));
    entry.stored_size = utf_int(row, "FileSize", 0);
    entry.extracted_size = extracted_or_stored(utf_int(row, "ExtractSize", -1), entry.stored_size);
    emit(row, entry);
  }
}

struct CachedStream {
  std::unique_ptr<std::ifstream> stream;
  std::uint64_t size = 0;
};

// Archives stay open for the whole run. The cache is never destroyed: picture tasks on the thread
// pool may still read while the process ends.
struct StreamCache {
  std::mutex mutex;
  std::map<std::string, CachedStream, std::less<>> streams;
};

StreamCache& cpk_stream_cache() {
  static auto* cache = new StreamCache;
  return *cache;
}

}  // namespace

CpkIndex open_cpk_index(const std::string& archive_path) {
  auto in = open_archive(archive_path, 0);
  const UtfTable header_table = read_utf_chunk(*in, 0);
  const UtfRow& header = first_row(header_table, archive_path, "header");
  check(utf_int(header, "TocOffset", -1) >= 0,
        archive_path + ": no TocOffset (ITOC-mode CPK, not supported here)");
  CpkIndex index;
  for_each_toc_row(*in, 0, header, [&](const UtfRow& row, const CpkEntry& entry) {
    index.insert_or_assign(entry_name(row), entry);
  });
  return index;
}

std::vector<CpkEntry> list_cpk_files(const std::string& archive_path, std::uint64_t base) {
  auto in = open_archive(archive_path, base);
  const UtfTable header_table = read_utf_chunk(*in, base);
  const UtfRow& header = first_row(header_table, archive_path, "header");

  std::vector<CpkEntry> entries;
  if (utf_int(header, "TocOffset", -1) >= 0) {
    for_each_toc_row(*in, base, header, [&](const UtfRow&, const CpkEntry& entry) { entries.push_back(entry); });
    return entries;
  }

  const std::int64_t itoc_offset = utf_int(header, "ItocOffset", -1);
  check(itoc_offset >= 0, archive_path + ": neither TocOffset nor ItocOffset");
  const UtfTable itoc = read_utf_chunk(*in, base + static_cast<std::uint64_t>(itoc_offset));
  const UtfRow& tables = first_row(itoc, archive_path, "ITOC");

  std::map<std::int64_t, CpkEntry> files;  // by ID; the listing is in ascending ID order
  for (const char* column : {"DataL", "DataH"}) {
    const std::optional<UtfValue> cell = tables.find(column);
    if (!cell || !cell->is_data || cell->bytes.empty()) continue;
    for (const UtfRow& row : parse_utf_table(cell->bytes)) {
      CpkEntry& file = files[utf_int(row, "ID", 0)];
      file.stored_size = utf_int(row, "FileSize", 0);
      file.extracted_size = extracted_or_stored(utf_int(row, "ExtractSize", -1), file.stored_size);
    }
  }

  std::int64_t align = utf_int(header, "Align", static_cast<std::int64_t>(default_itoc_align));
  const std::uint64_t step = align <= 0 ? default_itoc_align : static_cast<std::uint64_t>(align);
  std::uint64_t position = base + static_cast<std::uint64_t>(utf_int(header, "ContentOffset", 0));
  entries.reserve(files.size());
  for (auto& [id, file] : files) {
    file.offset = static_cast<std::int64_t>(position);
    entries.push_back(file);
    const std::uint64_t size = static_cast<std::uint64_t>(file.stored_size);
    position += (size + step - 1) / step * step;
  }
  return entries;
}

bool read_cpk_file(const std::string& archive_path, const CpkIndex& index, std::string_view name, Bytes& out) {
  const auto it = index.find(Bytes(name));
  if (it == index.end()) return false;
  const CpkEntry& entry = it->second;
  const std::string where = archive_path + ": " + std::string(name);
  check(entry.offset >= 0 && entry.stored_size >= 0, where + ": bad entry in the archive table");

  Bytes data;
  {
    StreamCache& cache = cpk_stream_cache();
    std::lock_guard lock(cache.mutex);
    CachedStream& slot = cache.streams[archive_path];
    if (!slot.stream || !*slot.stream || !slot.stream->is_open()) {
      slot.stream = open_stream(archive_path);
      check(slot.stream->is_open(), "cannot open " + archive_path);
      slot.size = stream_size(*slot.stream);
    }
    std::ifstream& in = *slot.stream;
    // A damaged or cut-short copy must not pass for a good one: the whole entry has to be there.
    check(fits(static_cast<std::uint64_t>(entry.offset), static_cast<std::uint64_t>(entry.stored_size), slot.size),
          where + ": entry runs past the end of the archive");
    data.resize(static_cast<std::size_t>(entry.stored_size));
    in.clear();
    in.seekg(static_cast<std::streamoff>(entry.offset));
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    check(static_cast<std::uint64_t>(in.gcount()) == data.size(), where + ": entry runs past the end of the archive");
  }

  // Packed bytes unpack to the size their own header gives, whatever the table's ExtractSize says
  // (other packers fill it differently); the unpacker bounds that size by the packed data.
  if (data.size() > 7 && data.starts_with("CRILAYLA")) data = crilayla_decompress(data);
  out = std::move(data);
  return true;
}

}  // namespace ksn
