#pragma once
// Byte strings and bounded fixed-width reads. Every read checks its offset in 64-bit arithmetic
// against the buffer, so no value read from a file can make a reader step outside it.

#include <cstdint>
#include <string>
#include <string_view>

#include "data/check.hpp"

namespace ksn {

// Byte strings are std::string: the game's names and texts are bytes with no encoding applied.
using Bytes = std::string;

// True when [offset, offset + size) lies inside a buffer of total bytes; cannot wrap.
constexpr bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  return offset <= total && size <= total - offset;
}

inline std::uint64_t read_be(std::string_view bytes, std::uint64_t offset, int width) {
  check(fits(offset, static_cast<std::uint64_t>(width), bytes.size()), "read past the end");
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

inline std::uint64_t read_le(std::string_view bytes, std::uint64_t offset, int width) {
  check(fits(offset, static_cast<std::uint64_t>(width), bytes.size()), "read past the end");
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

inline std::uint16_t read_be16(std::string_view b, std::uint64_t o) { return static_cast<std::uint16_t>(read_be(b, o, 2)); }
inline std::uint32_t read_be32(std::string_view b, std::uint64_t o) { return static_cast<std::uint32_t>(read_be(b, o, 4)); }
inline std::uint64_t read_be64(std::string_view b, std::uint64_t o) { return read_be(b, o, 8); }
inline std::uint16_t read_le16(std::string_view b, std::uint64_t o) { return static_cast<std::uint16_t>(read_le(b, o, 2)); }
inline std::uint32_t read_le32(std::string_view b, std::uint64_t o) { return static_cast<std::uint32_t>(read_le(b, o, 4)); }
inline std::uint64_t read_le64(std::string_view b, std::uint64_t o) { return read_le(b, o, 8); }

// The little-endian 32-bit read shared by the script-image and executable-table readers.
inline std::uint32_t read_u32(std::string_view b, std::uint64_t o) { return read_le32(b, o); }

}  // namespace ksn
