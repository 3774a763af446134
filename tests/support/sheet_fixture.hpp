#pragma once
// A game folder whose executable and system/sysgraph.tm2 hold the given system pictures, for the
// objects that are made of interface pictures. Picture k of the list becomes texture k + 1 in texture
// record k + 1; without a palette of its own it is one colour made from its texture number.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/graphics.hpp"
#include "support/engine_fixture.hpp"
#include "support/exe_tables_writer.hpp"

namespace ksn::test {

struct SheetPicture {
  std::int64_t index = 0;
  std::int64_t sub = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t stride = 0;   // 0: the width
  std::vector<Rgba> palette;  // empty: sheet_colour of the texture number
  std::string indices;        // stride x height palette indices; shorter: zero-filled
};

inline Rgba sheet_colour(std::uint32_t texture) {
  return {static_cast<std::uint8_t>(7 * texture), static_cast<std::uint8_t>(3 * texture + 1), 200, 255};
}

// A one-colour picture of the given size.
inline SheetPicture sheet_picture(std::int64_t index, std::int64_t sub, std::uint32_t width, std::uint32_t height) {
  SheetPicture p;
  p.index = index;
  p.sub = sub;
  p.width = width;
  p.height = height;
  return p;
}

struct Sheet {
  std::vector<SheetPicture> pictures;
  std::function<void(TableExecutable&)> tables;  // further table entries
  std::vector<ArchiveFile> files;                // further archive files
  bool second_build = false;
  bool sample_fonts = true;  // false: files holds both font textures
};

// Writes the game folder of the sheet into dir and returns the folder's narrow path.
inline std::string write_sheet_game(const TempDir& dir, const Sheet& sheet) {
  TableExecutable exe(sheet.second_build);
  std::vector<SysgraphTexture> textures;
  std::map<std::int64_t, std::vector<std::uint32_t>> lists;
  for (std::size_t k = 0; k < sheet.pictures.size(); ++k) {
    const SheetPicture& p = sheet.pictures[k];
    const auto texture = static_cast<std::uint32_t>(k + 1);
    const std::uint32_t stride = p.stride != 0 ? p.stride : p.width;
    exe.texture_record(texture, texture);
    exe.texture_size(texture, p.width, p.height, stride);
    std::vector<std::uint32_t>& entries = lists[p.index];
    if (entries.size() <= static_cast<std::size_t>(p.sub)) entries.resize(static_cast<std::size_t>(p.sub) + 1, 0);
    entries[static_cast<std::size_t>(p.sub)] = exe.record(texture);
    textures.push_back({texture, p.palette.empty() ? std::vector<Rgba>{sheet_colour(texture)} : p.palette, stride,
                        p.height, p.indices});
  }
  std::uint32_t list_address = 0x810DE600;
  for (const auto& [index, entries] : lists) {
    exe.texture_list(static_cast<std::uint32_t>(index), list_address, entries);
    list_address += 4 * static_cast<std::uint32_t>(entries.size());
  }
  if (sheet.tables) sheet.tables(exe);
  std::vector<ArchiveFile> files = sheet.files;
  files.push_back({"system/sysgraph.tm2", sysgraph_file(textures)});
  return write_game_folder(dir, graph_archive(sheet.sample_fonts ? with_fonts(files) : files), exe.build());
}

inline std::unique_ptr<Graphics> open_sheet_engine(const TempDir& dir, const Sheet& sheet) {
  return std::make_unique<Graphics>(write_sheet_game(dir, sheet));
}

}  // namespace ksn::test
