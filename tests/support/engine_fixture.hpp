#pragma once
// Graphics engines for tests over a small game folder: GRAPH.CPK with both font textures and the
// given pictures, and a minimal executable beside it.

#include <memory>
#include <vector>

#include "graphics/graphics.hpp"
#include "support/picture_writer.hpp"
#include "support/temp_dir.hpp"

namespace ksn::test {

// Font 0 has 2142 rows (room for glyph 1410, code 0x889F), font 1 one row less. Colour v of
// palette p is (16p + v, 100 + v, 200 - v, 17v), and cell pixel (x, y) has value (x + 2y) % 16.
inline FontTexture sample_font(int rows) {
  FontTexture font(rows);
  for (int p = 0; p < 4; ++p) {
    for (int v = 0; v < 16; ++v) {
      font.set_colour(p, v,
                      {static_cast<std::uint8_t>(16 * p + v), static_cast<std::uint8_t>(100 + v),
                       static_cast<std::uint8_t>(200 - v), static_cast<std::uint8_t>(17 * v)});
    }
  }
  for (int index : {0, 1, 62, 63, 188, 1410}) {
    if (index / 28 * 42 + 42 > rows) continue;
    font.fill_cell(index, [index](int x, int y) { return (x + 2 * y + index) % 16; });
  }
  return font;
}

inline std::vector<ArchiveFile> with_fonts(std::vector<ArchiveFile> files) {
  files.push_back({std::string(font0_file), sample_font(2142).file()});
  files.push_back({std::string(font1_file), sample_font(2141).file()});
  return files;
}

// An engine over a game folder with the sample fonts and the pictures.
inline std::unique_ptr<Graphics> open_engine(const TempDir& dir, const std::vector<ArchiveFile>& pictures) {
  const std::string root = write_game_folder(dir, graph_archive(with_fonts(pictures)), minimal_executable());
  return std::make_unique<Graphics>(root);
}

// An engine over a game folder holding just the two font textures, each of one blank row of cells.
inline std::unique_ptr<Graphics> open_engine(const TempDir& dir) {
  std::vector<ArchiveFile> files;
  files.push_back({std::string(font0_file), FontTexture(42).file()});
  files.push_back({std::string(font1_file), FontTexture(42).file()});
  return std::make_unique<Graphics>(write_game_folder(dir, graph_archive(files), minimal_executable()));
}

}  // namespace ksn::test
