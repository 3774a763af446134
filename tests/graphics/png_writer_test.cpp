// The PNG writer: hand-checked bytes of the small cases, stored blocks at their size limits checked
// against zlib, and whole files read back by stb_image.

#include <gtest/gtest.h>
#include <zlib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <filesystem>
#include <memory>

#include "data/text_path.hpp"
#include "graphics/png_writer.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

Bytes hex(std::initializer_list<int> bytes) {
  Bytes out;
  // The cast is needed because values above 127 would be a narrowing error in a braced list of
  // char.
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

std::string show(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Reading the bytes as unsigned keeps b >> 4 between 0 and 15. As signed char, 0xAE would be
  // negative and index before the digits.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
    out += ' ';
  }
  return out;
}

// zlib's own inflate as the independent check of a stream.
Bytes inflate_with_zlib(const Bytes& stream, std::size_t expected) {
  // The spare byte lets a stream that inflates to one byte too many show up as a wrong size.
  Bytes out(expected + 1, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                            reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
  EXPECT_EQ(rc, Z_OK);
  out.resize(size);
  return out;
}

// Both streams are the header 78 01, a final stored block with its length and the complement of
// that length, the data, then the Adler-32. For 00 FF 00 00 the plain sum is 1 + 255 = 0x0100 and
// the running sum 1 + 256 + 256 + 256 = 0x0301, hence 03 01 01 00.
TEST(DeflateStored, HandCheckedStreams) {
  EXPECT_EQ(show(deflate_stored("")), show(hex({0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01})));
  EXPECT_EQ(show(deflate_stored(hex({0x00, 0xFF, 0x00, 0x00}))),
            show(hex({0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00})));
}

// A stored block has a 16-bit length, so 65535 bytes still fit in one block and 65536 need a
// second. Only the last block has header byte 1.
TEST(DeflateStored, BlocksAtTheSizeLimit) {
  struct Case {
    std::size_t size;
    std::vector<std::pair<std::size_t, int>> blocks;  // length and header byte of each block
  };
  const Case cases[] = {
      {65535, {{65535, 1}}},
      {65536, {{65535, 0}, {1, 1}}},
      {3 * 65535 + 2, {{65535, 0}, {65535, 0}, {65535, 0}, {2, 1}}},
  };
  for (const Case& c : cases) {
    Bytes data(c.size, '\0');
    // The i >> 9 term keeps the data from simply repeating every 256 bytes, so misplaced data is
    // easier to notice.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const Bytes stream = deflate_stored(data);
    // Starts behind the two-byte zlib header. Each block takes 5 bytes plus its data, and 4
    // checksum bytes must remain: for 65536 bytes, 2 + 65540 + 6 + 4 = 65552.
    std::size_t at = 2;
    for (auto [length, header] : c.blocks) {
      // Stops the test before the five header bytes are read past the end of the stream.
      ASSERT_LE(at + 5, stream.size());
      EXPECT_EQ(static_cast<unsigned char>(stream[at]), header) << c.size << " bytes, block at " << at;
      const std::size_t len = static_cast<unsigned char>(stream[at + 1]) | static_cast<unsigned char>(stream[at + 2]) << 8;
      const std::size_t nlen = static_cast<unsigned char>(stream[at + 3]) | static_cast<unsigned char>(stream[at + 4]) << 8;
      EXPECT_EQ(len, length);
      EXPECT_EQ(nlen, 0xFFFF ^ length);
      at += 5 + length;
    }
    EXPECT_EQ(at + 4, stream.size()) << c.size;
    EXPECT_EQ(inflate_with_zlib(stream, data.size()), data) << c.size;  // also checks the Adler-32
  }
}

TEST(PngChunk, LengthTypeDataAndCrc) {
  // The leading x shows that a chunk is appended and that earlier content stays out of its
  // checksum.
  Bytes out = "x";
  png_chunk(out, "IEND", "");
  EXPECT_EQ(show(out), show("x" + hex({0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82})));

  Bytes chunk;
  // An IHDR for 300 x 200: 0x012C is 300 and 0xC8 is 200, followed by bit depth 8 and colour type
  // 2, RGB.
  const Bytes data = hex({0, 0, 1, 0x2C, 0, 0, 0, 0xC8, 8, 2, 0, 0, 0});
  png_chunk(chunk, "IHDR", data);
  // The checksum covers the type and the data but not the length field.
  const Bytes covered = "IHDR" + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(covered.data()), static_cast<uInt>(covered.size())));
  Bytes want = hex({0, 0, 0, 13}) + covered;
  append_be32(want, crc);
  EXPECT_EQ(show(chunk), show(want));

  Bytes be;
  append_be32(be, 0x01020304u);
  // The second value has bytes above 127, which must not be sign-extended.
  append_be32(be, 0xFFFFFFFEu);
  EXPECT_EQ(show(be), show(hex({1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE})));
}

// The pixels stay empty when decoding fails, so the comparisons against expected pixels fail too.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

Decoded read_png(const std::filesystem::path& path) {
  const Bytes file = test::read_file(path);
  Decoded d;
  int channels = 0;
  // Asks for three channels whatever the file holds, so the buffer has exactly width * height * 3
  // bytes. The deleter returns it to stb_image, which allocated it.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), static_cast<int>(file.size()), &d.width,
                            &d.height, &channels, 3),
      stbi_image_free);
  if (pixels) d.rgb.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(d.width) * d.height * 3);
  return d;
}

TEST(WritePng, OneRedPixel) {
  test::TempDir dir;
  const std::string path = dir.file("red.png");
  write_png(path, std::vector<std::uint8_t>{255, 0, 0}, 1, 1);
  const Bytes file = test::read_file(path_from_text(path));
  // Each row starts with a filter byte, here 0 for none, followed by the red pixel.
  const Bytes idat = deflate_stored(hex({0x00, 0xFF, 0x00, 0x00}));
  // The expected file is assembled with the chunk and deflate functions checked above, so a fault
  // there can fail this test as well.
  Bytes want = hex({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
  png_chunk(want, "IHDR", hex({0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
  png_chunk(want, "IDAT", idat);
  png_chunk(want, "IEND", "");
  EXPECT_EQ(show(file), show(want));

  const Decoded d = read_png(path_from_text(path));
  EXPECT_EQ(d.width, 1);
  EXPECT_EQ(d.height, 1);
  EXPECT_EQ(d.rgb, (std::vector<std::uint8_t>{255, 0, 0}));
}

// 300 x 200 pixels are 180,000 bytes of rows: three stored blocks. The folder name is Japanese, so
// the path has to go through the program's text conversion.
TEST(WritePng, LargerPictureReadsBackIntoAFolderWithANonAsciiName) {
  test::TempDir dir("\xE7\x94\xBB\xE5\x83\x8F");
  const int w = 300;
  const int h = 200;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  // A row has 300 * 3 = 900 bytes, so i / 900 adds the row number.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 900);
  const std::string path = dir.file("shot.png");
  write_png(path, rgb, w, h);
  const Decoded d = read_png(path_from_text(path));
  EXPECT_EQ(d.width, w);
  EXPECT_EQ(d.height, h);
  // Compared inside EXPECT_TRUE so that a mismatch does not print the pixel lists.
  EXPECT_TRUE(d.rgb == rgb);

  // Writing again replaces the file.
  write_png(path, std::vector<std::uint8_t>{1, 2, 3}, 1, 1);
  EXPECT_EQ(read_png(path_from_text(path)).rgb, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(WritePng, BadCallsLeaveNoFile) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::size_t bytes;
    int width;
    int height;
  };
  const Case cases[] = {
      {"short.png", 2 * 2 * 3 - 1, 2, 2},  // before the fix the writer read past the buffer
      {"negative_width.png", 12, -2, 2},
      {"negative_height.png", 12, 2, -2},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    // For the negative sizes, 12 bytes would fit a 2 x 2 picture, so only the sign is wrong. The
    // call reports nothing to its caller; the absent file is the only sign of refusal.
    write_png(path, std::vector<std::uint8_t>(c.bytes, 9), c.width, c.height);
    EXPECT_FALSE(std::filesystem::exists(path_from_text(path))) << c.name;
  }
  // The writer does not create missing folders; it gives up without an exception.
  const std::string missing_folder = dir.file("no/such/folder/x.png");
  write_png(missing_folder, std::vector<std::uint8_t>{1, 2, 3}, 1, 1);
  EXPECT_FALSE(std::filesystem::exists(path_from_text(missing_folder)));
}

}  // namespace
}  // namespace ksn
