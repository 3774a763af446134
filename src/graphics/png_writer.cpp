/*
 * Builds a PNG file in memory and writes it out in one go. Pixel rows are first joined into one
 * buffer with a filter byte before each, that buffer is wrapped as a zlib stream, and the stream
 * goes into a chunk between the header and end chunks. Both public writers share this path and
 * differ only in the channel count. The file is opened last, so a call refused for its sizes
 * leaves an existing file untouched.
 */
#include "graphics/png_writer.hpp"

#include <array>
#include <fstream>

#include "data/text_path.hpp"

namespace ksn {

namespace {

// A stored block gives its length in 16 bits, so this is the most one block can hold.
constexpr std::size_t max_stored_block = 65535;

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();

// Works on the raw register without the inversions at start and end, so calls can be chained over
// separate pieces; png_chunk inverts once around both.
std::uint32_t crc_update(std::uint32_t crc, std::string_view bytes) {
  for (const char ch : bytes) crc = crc_table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t adler32(std::string_view data) {
  // 5552 bytes is the longest run whose sums cannot overflow 32 bits before the reduction.
  std::uint32_t a = 1;
  // Starting at a = 1 and b = 0, empty data gives 1, and the single byte 97 gives a = b = 98, so
  // 0x00620062.
  std::uint32_t b = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    const std::size_t stop = std::min(data.size(), i + 5552);
    for (; i < stop; ++i) {
      a += static_cast<unsigned char>(data[i]);
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return (b << 16) | a;
}

}  // namespace

void append_be32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void png_chunk(Bytes& out, std::string_view type, std::string_view data) {
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  out.append(type);
  out.append(data);
  const std::uint32_t crc = crc_update(crc_update(0xFFFFFFFFu, type), data) ^ 0xFFFFFFFFu;
  append_be32(out, crc);
}

Bytes deflate_stored(std::string_view data) {
  const std::uint32_t check_value = adler32(data);
  // Rounds up: 70000 bytes need 2 blocks, one of 65535 and a last one of 4465. It only sizes the
  // reservation, at five header bytes a block.
  const std::size_t blocks = data.empty() ? 1 : (data.size() + max_stored_block - 1) / max_stored_block;
  Bytes out;
  out.reserve(2 + blocks * 5 + data.size() + 4);
  out += "\x78\x01";
  std::size_t at = 0;
  do {
    const std::size_t length = std::min(max_stored_block, data.size() - at);
    const bool last = at + length == data.size();
    out.push_back(last ? 1 : 0);
    const auto len16 = static_cast<std::uint16_t>(length);
    // The format wants the length followed by its ones' complement, low byte first: 4465 is
    // 0x1171, stored as 71 11 8E EE.
    const auto nlen16 = static_cast<std::uint16_t>(~len16);
    out.push_back(static_cast<char>(len16 & 0xFF));
    out.push_back(static_cast<char>(len16 >> 8));
    out.push_back(static_cast<char>(nlen16 & 0xFF));
    out.push_back(static_cast<char>(nlen16 >> 8));
    out.append(data.substr(at, length));
    at += length;
  } while (at < data.size());
  append_be32(out, check_value);
  return out;
}

namespace {

void write_png_channels(const std::string& path, std::span<const std::uint8_t> pixels, int width, int height,
                        int channels) {
  if (width < 0 || height < 0) return;
  const std::uint64_t row = static_cast<std::uint64_t>(width) * channels;
  // Dividing the buffer size avoids multiplying the pixel count by channels, which could overflow
  // 64 bits. With 3 channels, 11 bytes count as 3 pixels, too few for 2 x 2.
  if (pixels.size() / channels < static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)) return;
  const std::string_view bytes(reinterpret_cast<const char*>(pixels.data()), pixels.size());

  Bytes rows;
  rows.reserve(static_cast<std::size_t>(row) * height + static_cast<std::size_t>(height));
  for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(height); ++i) {
    rows.push_back('\0');
    rows.append(bytes.substr(i * row, row));
  }

  Bytes header;
  append_be32(header, static_cast<std::uint32_t>(width));
  append_be32(header, static_cast<std::uint32_t>(height));
  header.push_back('\x08');
  header.push_back(channels == 4 ? '\x06' : '\x02');
  // The explicit length is needed because a plain literal would end at its first zero byte.
  header += std::string_view("\x00\x00\x00", 3);

  Bytes out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", header);
  png_chunk(out, "IDAT", deflate_stored(rows));
  png_chunk(out, "IEND", {});

  std::ofstream file(path_from_text(path), std::ios::binary | std::ios::trunc);
  if (!file) return;
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace

void write_png(const std::string& path, std::span<const std::uint8_t> pixels, int width, int height) {
  write_png_channels(path, pixels, width, height, 3);
}

void write_png_rgba(const std::string& path, std::span<const std::uint8_t> pixels, int width, int height) {
  write_png_channels(path, pixels, width, height, 4);
}

}  // namespace ksn
