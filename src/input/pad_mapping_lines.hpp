#pragma once
// What of a gamepad mapping file reaches SDL, and how its lines are compared.
//
// SDL keeps its mappings in a list that it searches for every line it adds, so a file costs the
// square of its lines: a file of a few megabytes of distinct pads kept the game from starting for
// half a minute. A real mapping file (the community's, with every platform's lines) is under a
// megabyte and a few thousand lines, so a file is read only up to the bounds below, and a line it
// repeats reaches SDL once; at the bounds SDL's list still fills in a fraction of a second. A file
// past the bounds is read as far as they go, not refused: its first lines are the ones that count
// most (the community's file begins with the Windows pads), and a pad that worked before still
// works. The Pad mapping dialog refuses to add lines that would lie past the bounds, since they
// would never be used.

#include <cstddef>
#include <string>
#include <string_view>

namespace ksn {

inline constexpr std::size_t pad_mapping_file_bytes = std::size_t{1} << 20;
inline constexpr std::size_t pad_mapping_file_lines = 8192;

// A line as SDL and the dialog compare it: without the blanks, tabs and carriage returns at its
// ends; empty for an empty line and a comment.
std::string_view pad_mapping_line(std::string_view line);

struct PadMappingLines {
  std::string text;       // the lines to hand to SDL, each ending in a line feed, in file order
  std::size_t lines = 0;  // how many lines text holds
  bool cut = false;       // the file holds lines past the bounds, which text leaves out
};

// The lines of a mapping file that SDL is to see: those within its first pad_mapping_file_bytes
// (a line that the bound cuts through is left out) and its first pad_mapping_file_lines distinct
// lines, comments and empty lines left out, and a line given several times kept only where it
// stands last, which is where SDL would have taken it for good. file may be longer than the
// bound; nothing past it is looked at.
PadMappingLines pad_mapping_lines(std::string_view file);

}  // namespace ksn
