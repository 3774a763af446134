#include "launcher/update_zip.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "data/inflate.hpp"

namespace ksn {

namespace {

constexpr std::uint32_t end_signature = 0x06054B50;
constexpr std::uint32_t central_signature = 0x02014B50;
constexpr std::uint32_t local_signature = 0x04034B50;
constexpr std::uint64_t end_size = 22;
constexpr std::uint64_t central_size = 46;
constexpr std::uint64_t local_size = 30;
constexpr std::uint64_t end_search = 70000;

// One file entry as the central directory gives it, checked but not yet unpacked.
struct EntryRecord {
  std::string name;
  unsigned method;
  std::uint64_t data;
  std::uint64_t packed;
  std::uint64_t unpacked;
};

// The bytes an entry takes in the archive: its local header with name and extra field, and for a
// file its data.
struct Span {
  std::uint64_t begin;
  std::uint64_t end;
};

}  // namespace

bool read_zip(std::string_view zip, std::map<std::string, Bytes>& entries, std::string& reason) {
  const std::uint64_t size = zip.size();
  if (size < end_size) {
    reason = "the download is not a zip";
    return false;
  }
  // The end record is the signature nearest the end; its comment may follow it.
  std::uint64_t end = size;
  const std::uint64_t lowest = size > end_search ? size - end_search : 0;
  for (std::uint64_t at = size - end_size + 1; at-- > lowest;) {
    if (read_le32(zip, at) == end_signature) {
      end = at;
      break;
    }
  }
  if (end == size) {
    reason = "the download is not a zip";
    return false;
  }
  const std::uint64_t count = read_le16(zip, end + 10);
  std::uint64_t p = read_le32(zip, end + 16);
  auto damaged = [&] {
    reason = "the zip is damaged";
    return false;
  };
  // The whole directory is checked before anything is unpacked, so that a refused archive costs
  // no more than reading it.
  std::vector<EntryRecord> records;
  std::vector<Span> spans;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!fits(p, central_size, size) || read_le32(zip, p) != central_signature) return damaged();
    const unsigned method = read_le16(zip, p + 10);
    const std::uint64_t packed = read_le32(zip, p + 20);
    const std::uint64_t unpacked = read_le32(zip, p + 24);
    const std::uint64_t n = read_le16(zip, p + 28);
    const std::uint64_t e = read_le16(zip, p + 30);
    const std::uint64_t c = read_le16(zip, p + 32);
    const std::uint64_t local = read_le32(zip, p + 42);
    if (!fits(p + central_size, n, size)) return damaged();
    if (!fits(local, local_size, size) || read_le32(zip, local) != local_signature) return damaged();
    std::string name(zip.substr(p + central_size, n));
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::uint64_t data = local + local_size + read_le16(zip, local + 26) + read_le16(zip, local + 28);
    if (!name.empty() && name.back() != '/') {
      if (!fits(data, packed, size)) return damaged();
      if (method == 0) {
        if (packed != unpacked) return damaged();
      } else if (method == 8) {
        // DEFLATE expands at most 1032 to 1 (a 258-byte match from two one-bit codes); an entry
        // that claims more is damaged.
        if (unpacked > packed * 1032 + 8) return damaged();
      } else {
        reason = "the zip uses a compression this program does not read";
        return false;
      }
      total += unpacked;
      if (total > max_zip_unpacked) {
        reason = "the zip unpacks to more than a release can hold";
        return false;
      }
      spans.push_back({local, data + packed});
      records.push_back({std::move(name), method, data, packed, unpacked});
    } else {
      spans.push_back({local, std::min(data, size)});
    }
    p += central_size + n + e + c;
  }
  // Entries that share their bytes would let a small archive unpack to many times its size; a
  // writer never makes them.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) return damaged();
  }

  for (EntryRecord& record : records) {
    std::string_view stored = zip.substr(record.data, record.packed);
    Bytes contents;
    if (record.method == 0) {
      contents.assign(stored);
    } else {
      try {
        // The output grows with what the stream produces, never past one byte over the expected
        // size: enough to tell a longer stream from a right one.
        contents = inflate_raw(stored, 0, record.unpacked + 1);
      } catch (const std::runtime_error&) {
        return damaged();
      }
    }
    if (contents.size() != record.unpacked) return damaged();
    entries[std::move(record.name)] = std::move(contents);
  }
  return true;
}

}  // namespace ksn
