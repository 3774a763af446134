#pragma once
// The program's own icon, drawn in code: a kestrel in flight before a low sun on a rounded square.
// kestrin.exe carries it as its icon resource (src/host/kestrin.ico, written by
// ksn_program_icon_writer); windows and shortcuts show it where the game's own icon is missing.

#include <cstdint>
#include <vector>

namespace ksn {

// The picture at size x size pixels (1 to 1024), RGBA rows from the top with straight alpha; each
// pixel is the average of 4 x 4 samples, so the edges are smooth at every size.
std::vector<std::uint8_t> draw_program_icon(int size);

// The side of the picture in the program's icon resource.
inline constexpr int program_icon_side = 64;

}  // namespace ksn
