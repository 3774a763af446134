#pragma once
// The game's executable as one plain 32-bit little-endian ELF image in memory, unpacked from the
// console's container when needed, and the address arithmetic that reads its tables.

#include <cstdint>
#include <string>
#include <string_view>

#include "data/bytes.hpp"

namespace ksn {

// The executable as a plain ELF file: header at 0, program headers where the header says, each
// segment's file bytes at its file offset. Built once, then only read.
using ExecutableImage = Bytes;

// One row of the table that moves first-build addresses to the second build.
struct AddressShift {
  std::uint32_t start;
  std::uint32_t length;
  std::int32_t delta;
};

// The whole file, read in binary mode with others allowed to read it too; empty when it cannot be
// opened. path is the program's narrow text.
Bytes read_file_or_empty(const std::string& path);

// The first of the six places where a copy of the game keeps its executable that holds a non-empty
// regular file (links followed), joined to root as text; empty when there is none.
std::string find_executable(std::string_view root);

// Finds and loads the executable under root. A plain ELF comes back byte for byte; a container is
// rebuilt into the ELF image it holds (stored or DEFLATE-compressed segments; every offset and size
// checked against the container and the image; segments whose stored bytes together span more than
// the container are refused as "eboot.bin: segments overlap"). Throws std::runtime_error naming
// what was wrong.
ExecutableImage load_executable(std::string_view root);

// True only for the second known build, recognised by two of its loadable segments.
bool is_shifted_build(const ExecutableImage& image);

// A table address given for the first build, moved to where the image's build keeps it.
std::uint32_t adjust_address(const ExecutableImage& image, std::uint32_t address);

// Offset in the image of a virtual address in a loadable segment's file part. what names the table
// in the error text. Throws on a malformed image or an address that no segment holds.
std::uint64_t image_offset(const ExecutableImage& image, std::uint32_t address, std::string_view what);

}  // namespace ksn
