#include "data/file_bytes.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace ksn {

std::optional<Bytes> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  // For a regular file the reported size is exact and one read takes it all; the loop covers a
  // file that grows meanwhile and files that report no size.
  const std::streamoff reported = in.tellg();
  in.seekg(0);
  if (!in) return std::nullopt;
  std::size_t piece = reported > 0 ? static_cast<std::size_t>(reported) + 1 : std::size_t{1} << 16;
  Bytes bytes;
  std::size_t size = 0;
  for (;;) {
    bytes.resize(size + piece);
    in.read(bytes.data() + size, static_cast<std::streamsize>(piece));
    size += static_cast<std::size_t>(in.gcount());
    if (!in) break;
    piece = std::max<std::size_t>(size, std::size_t{1} << 16);
  }
  if (in.bad() || !in.eof()) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

}  // namespace ksn
