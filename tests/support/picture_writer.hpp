#pragma once
// Writes the game's picture files and font textures for tests, packs them into a GRAPH.CPK and
// lays out a game folder around it.
//
// Picture file: 256 palette entries of four bytes, then one index byte per pixel, rows from the
// top, each row as wide as its folder says:
//   folder                    extension  row width  palette entry
//   bg/, epi/                 .gxt       960        B G R A
//   body/                     .gxt       1024       B G R A
//   face/, eface/, font/      .tm2       1024       R G B A
// Font texture ("font/KSV_font18_21.tm2" and "...im.tm2"): 64 colours R G B A (four palettes of
// 16), 768 unused bytes, then 4-bit pixels, 1024 to a row (512 bytes), the left pixel of each pair
// in the low four bits. Glyph cells are 36 x 42 pixels, 28 to a row of cells.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"
#include "support/temp_dir.hpp"

namespace ksn::test {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

enum class PaletteOrder { bgra, rgba };

struct PictureFolder {
  std::string_view extension;
  int row_width = 0;
  PaletteOrder order = PaletteOrder::rgba;
};

// The layout of the folder a picture name lies in; throws for a name in no picture folder.
PictureFolder picture_folder(std::string_view name);

// A picture file from up to 256 colours (the rest are zero) and the index bytes, as given.
Bytes paletted_file(const std::vector<Rgba>& palette, std::string_view indices, PaletteOrder order);

// One file of the archive: its entry name ("bg/001_23.gxt") and bytes.
struct ArchiveFile {
  std::string name;
  Bytes bytes;
  bool pack = false;  // stored CRILAYLA-packed
};

// The picture called name (without extension) in its folder's layout: rows rows of the folder's
// row width, pixel (x, y) having the palette index index(x, y), plus extra bytes after the rows.
ArchiveFile picture_file(std::string_view name, const std::vector<Rgba>& palette, int rows,
                         const std::function<std::uint8_t(int x, int y)>& index, std::size_t extra = 0);

// One 32-byte record of a face's side file ("<face>z.zb"): position, source position and size as
// little-endian floats, a 32-bit kind, then four unused bytes.
Bytes zb_record(float x, float y, float src_x, float src_y, float w, float h, std::uint32_t kind);

// A 4-bit font texture of 1024 x rows pixels, all 0 until set.
class FontTexture {
 public:
  explicit FontTexture(int rows);
  void set_colour(int palette, int number, Rgba colour);  // palette 0 .. 3, number 0 .. 15
  void set_pixel(int x, int y, int value);                // value 0 .. 15
  // Fills the 36 x 42 cell of a glyph number, value(x, y) inside the cell.
  void fill_cell(int index, const std::function<int(int x, int y)>& value);
  Bytes file() const;

 private:
  Bytes header_;  // 1024 bytes: the 64 colours and the unused rest
  Bytes pixels_;
};

inline constexpr std::string_view font0_file = "font/KSV_font18_21.tm2";
inline constexpr std::string_view font1_file = "font/KSV_font18_21im.tm2";

// The CPK archive of the files (named "dir/name" entries).
Bytes graph_archive(const std::vector<ArchiveFile>& files);

// A plain ELF with one small loadable segment: enough for the engine to load an executable.
Bytes minimal_executable();

// Writes graph/GRAPH.CPK and eboot.bin under dir and returns the folder's narrow path.
std::string write_game_folder(const TempDir& dir, const Bytes& archive, const Bytes& executable);

}  // namespace ksn::test
