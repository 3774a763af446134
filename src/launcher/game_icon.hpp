#pragma once
// The game's icon (sce_sys/icon0.png of the user's folder) as an icon file in the local data folder,
// and the rule that tells whether a "Kestrin.lnk" is this program's own shortcut. Loading the icon
// into a window and writing shell links are in game_icon_win32.

#include <cstdint>
#include <span>
#include <string>

#include "data/bytes.hpp"

namespace ksn {

// The largest side of an icon0.png that is turned into an icon; a larger picture gives no icon file,
// so that neither the decoder's buffer nor the file's 32-bit size fields can grow without bound.
inline constexpr int max_icon_side = 1024;
// icon0.png files larger than this are not read: a 1024 by 1024 picture, even stored unpacked,
// takes half of it.
inline constexpr std::uintmax_t max_icon_file = 8u << 20;

// One 32-bit image in an icon file: directory, bitmap header, colour rows from the bottom up (blue,
// green, red, straight alpha), an AND mask of zeros. Empty when a side is 0 or above max_icon_side,
// or rgba holds fewer than 4 * width * height bytes.
Bytes encode_ico(std::span<const std::uint8_t> rgba, int width, int height);

// <local data folder>/game-icon.ico (with '\\' separators on Windows); empty without a data folder.
std::string game_icon_path();

// Makes or refreshes the icon file from root's icon0.png and returns its path, empty when no icon can
// be made. The file is written only when its bytes change.
std::string make_game_icon(const std::string& root);

// The whole file as raw bytes; empty when it cannot be opened.
Bytes read_file_bytes(const std::string& path);

// What a shell link holds, as the shell reports it.
struct ShortcutInfo {
  std::string target;
  std::string arguments;
  std::string working_folder;
};

// Whether a "Kestrin.lnk" that exists should be pointed at own_path. Only the program's own
// shortcut is re-pointed: its target is a file of the program's name, its working folder is the
// target's folder, and it carries no arguments (the user added none). One that already names
// own_path, in any letter case, is left alone, and so is every link made by the user or another
// program.
bool should_repoint_shortcut(const ShortcutInfo& link, const std::string& own_path);

}  // namespace ksn
