#include "launcher/update_zip.hpp"

#include <algorithm>
#include <stdexcept>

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
    if (!name.empty() && name.back() != '/') {
      const std::uint64_t data = local + local_size + read_le16(zip, local + 26) + read_le16(zip, local + 28);
      if (!fits(data, packed, size)) return damaged();
      std::string_view stored = zip.substr(data, packed);
      Bytes contents;
      if (method == 0) {
        contents.assign(stored);
      } else if (method == 8) {
        // DEFLATE expands at most 1032 to 1 (a 258-byte match from two one-bit codes); an entry
        // that claims more is damaged, and must not make the decoder reserve what it claims.
        if (unpacked > packed * 1032 + 8) return damaged();
        try {
          // One byte over the expected size is enough to tell a longer stream from a right one.
          contents = inflate_raw(stored, unpacked, unpacked + 1);
        } catch (const std::runtime_error&) {
          return damaged();
        }
      } else {
        reason = "the zip uses a compression this program does not read";
        return false;
      }
      if (contents.size() != unpacked) return damaged();
      entries[name] = std::move(contents);
    }
    p += central_size + n + e + c;
  }
  return true;
}

}  // namespace ksn
