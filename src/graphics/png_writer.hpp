#pragma once
// PNG files without an image library: 8-bit RGB, every row unfiltered, the image data a zlib stream
// of stored (uncompressed) DEFLATE blocks. Screenshots and picture dumps are written this way.
//
//   signature  89 50 4E 47 0D 0A 1A 0A
//   "IHDR"     width, height (big-endian), bit depth 8, colour type 2, compression, filter, interlace 0
//   "IDAT"     zlib: 78 01, stored blocks of at most 65535 bytes, Adler-32 of the data (big-endian)
//   "IEND"     no data
// Each chunk: data length, type, data, CRC-32 of type and data (all numbers big-endian).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "data/bytes.hpp"

namespace ksn {

// Appends the value's four bytes, most significant first.
void append_be32(Bytes& out, std::uint32_t value);

// Appends one chunk: length, the four type letters, data, CRC-32 of type and data.
void png_chunk(Bytes& out, std::string_view type, std::string_view data);

// The zlib stream of data in stored blocks; empty data gives one empty last block.
Bytes deflate_stored(std::string_view data);

// Writes pixels (width x height x 3 bytes R, G, B, rows from the top) as a PNG at path (narrow
// text), replacing a file that is there. A file that cannot be opened or written is skipped without
// a message, and so is a call with a negative size or a pixel buffer shorter than the sizes say.
void write_png(const std::string& path, std::span<const std::uint8_t> pixels, int width, int height);
// The same with four bytes a pixel (R, G, B, A 0 .. 255) and colour type 6.
void write_png_rgba(const std::string& path, std::span<const std::uint8_t> pixels, int width, int height);

}  // namespace ksn
