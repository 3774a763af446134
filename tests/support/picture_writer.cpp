/*
 * Builds the bytes of pictures, font textures and face records in memory, then packs files into an
 * archive and writes a game folder. A picture's name picks its folder layout, which fixes the row
 * width, the colour order and the extension that picture_file adds; the result can go straight
 * into graph_archive, whose bytes write_game_folder stores. A font texture is instead filled step
 * by step and read out with file().
 */
#include "support/picture_writer.hpp"

#include <cstring>
#include <stdexcept>

#include "support/cpk_writer.hpp"
#include "support/crilayla_writer.hpp"
#include "support/elf_writer.hpp"

namespace ksn::test {

// Prefixes are compared at the start of the name, so "eface/x" does not match "face/". The
// returned extension views a string literal and stays valid after the call.
PictureFolder picture_folder(std::string_view name) {
  struct Row {
    std::string_view prefix;
    PictureFolder folder;
  };
  static const Row rows[] = {
      {"bg/", {".gxt", 960, PaletteOrder::bgra}},    {"epi/", {".gxt", 960, PaletteOrder::bgra}},
      {"body/", {".gxt", 1024, PaletteOrder::bgra}}, {"face/", {".tm2", 1024, PaletteOrder::rgba}},
      {"eface/", {".tm2", 1024, PaletteOrder::rgba}}, {"font/", {".tm2", 1024, PaletteOrder::rgba}},
  };
  for (const Row& row : rows) {
    if (name.substr(0, row.prefix.size()) == row.prefix) return row.folder;
  }
  throw std::invalid_argument("no picture folder for " + std::string(name));
}

Bytes paletted_file(const std::vector<Rgba>& palette, std::string_view indices, PaletteOrder order) {
  Bytes out(1024, '\0');
  // Colours past the 256th are dropped, since the header has room for 1024 bytes and no more.
  for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
    const Rgba& c = palette[i];
    const bool bgra = order == PaletteOrder::bgra;
    // The two orders differ just in red and blue; green and alpha keep their places.
    out[4 * i + 0] = static_cast<char>(bgra ? c.b : c.r);
    out[4 * i + 1] = static_cast<char>(c.g);
    out[4 * i + 2] = static_cast<char>(bgra ? c.r : c.b);
    out[4 * i + 3] = static_cast<char>(c.a);
  }
  out.append(indices);
  return out;
}

// Calls index row by row from the top, left to right. Two rows in "bg/" with no extra make 1024 +
// 2 * 960 = 2944 bytes.
ArchiveFile picture_file(std::string_view name, const std::vector<Rgba>& palette, int rows,
                         const std::function<std::uint8_t(int x, int y)>& index, std::size_t extra) {
  const PictureFolder folder = picture_folder(name);
  Bytes indices;
  indices.reserve(static_cast<std::size_t>(folder.row_width) * rows + extra);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < folder.row_width; ++x) indices.push_back(static_cast<char>(index(x, y)));
  }
  indices.append(extra, '\x07');
  return {std::string(name) + std::string(folder.extension), paletted_file(palette, indices, folder.order)};
}

Bytes zb_record(float x, float y, float src_x, float src_y, float w, float h, std::uint32_t kind) {
  Bytes b;
  for (float v : {x, y, src_x, src_y, w, h}) {
    std::uint32_t bits = 0;
    // Copying the bits and shifting them out low byte first gives the same bytes on any host: 1.0
    // becomes 00 00 80 3F.
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  }
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((kind >> (8 * i)) & 0xFF));
  b.append(4, '\0');
  return b;
}

FontTexture::FontTexture(int rows) : header_(1024, '\0'), pixels_(static_cast<std::size_t>(rows) * 512, '\0') {}

void FontTexture::set_colour(int palette, int number, Rgba colour) {
  // Palette 1, number 2 is entry 18, at bytes 72 to 75. The header is indexed unchecked, so both
  // numbers must stay in range.
  const std::size_t at = static_cast<std::size_t>(palette * 16 + number) * 4;
  header_[at + 0] = static_cast<char>(colour.r);
  header_[at + 1] = static_cast<char>(colour.g);
  header_[at + 2] = static_cast<char>(colour.b);
  header_[at + 3] = static_cast<char>(colour.a);
}

void FontTexture::set_pixel(int x, int y, int value) {
  // Pixel (5, 1) lies in byte 514, in its high four bits. at() throws past the buffer's end, but
  // an x of 1024 would land in the next row.
  char& byte = pixels_.at(static_cast<std::size_t>(y) * 512 + static_cast<std::size_t>(x) / 2);
  const auto old = static_cast<unsigned char>(byte);
  const auto v = static_cast<unsigned char>(value & 15);
  // Keeps the neighbouring pixel's four bits, so pixels can be set in any order.
  byte = static_cast<char>((x % 2 == 0) ? (old & 0xF0) | v : (old & 0x0F) | (v << 4));
}

void FontTexture::fill_cell(int index, const std::function<int(int x, int y)>& value) {
  // Glyph 30 is column 2 of cell row 1, so its corner is (72, 42) and the texture needs at least
  // 84 rows.
  const int left = index % 28 * 36;
  const int top = index / 28 * 42;
  for (int y = 0; y < 42; ++y) {
    for (int x = 0; x < 36; ++x) set_pixel(left + x, top + y, value(x, y));
  }
}

Bytes FontTexture::file() const { return header_ + pixels_; }

Bytes graph_archive(const std::vector<ArchiveFile>& files) {
  std::vector<CpkFileSpec> entries;
  for (const ArchiveFile& f : files) {
    CpkFileSpec entry;
    // Splits at the last slash: "bg/001_23.gxt" gives "bg" and "001_23.gxt". A name without a
    // slash gets an empty directory.
    const std::size_t slash = f.name.rfind('/');
    entry.dir = slash == std::string::npos ? "" : f.name.substr(0, slash);
    entry.name = slash == std::string::npos ? f.name : f.name.substr(slash + 1);
    entry.data = f.bytes;
    entry.pack = f.pack;
    entries.push_back(std::move(entry));
  }
  CpkOptions options;
  options.align = 16;
  return write_cpk(entries, options).bytes;
}

Bytes minimal_executable() {
  ElfSegment code;
  code.vaddr = 0x81000000;
  code.data = Bytes(64, '\0');
  return build_elf32({code});
}

std::string write_game_folder(const TempDir& dir, const Bytes& archive, const Bytes& executable) {
  dir.write("graph/GRAPH.CPK", archive);
  dir.write("eboot.bin", executable);
  return dir.text();
}

}  // namespace ksn::test
