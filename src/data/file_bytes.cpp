#include "data/file_bytes.hpp"

#include <fstream>

namespace ksn {

std::optional<Bytes> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  constexpr std::size_t piece = std::size_t{1} << 20;
  Bytes bytes;
  std::size_t size = 0;
  for (;;) {
    bytes.resize(size + piece);
    in.read(bytes.data() + size, static_cast<std::streamsize>(piece));
    size += static_cast<std::size_t>(in.gcount());
    if (!in) break;
  }
  if (in.bad() || !in.eof()) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

}  // namespace ksn
