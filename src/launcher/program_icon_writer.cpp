// Writes the program's icon file: ksn_program_icon_writer <path of kestrin.ico>. The file in
// src/host is made by it; the launcher's tests check that the two still agree.
#include <cstdio>
#include <fstream>

#include "launcher/game_icon.hpp"
#include "launcher/program_icon.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ksn_program_icon_writer <icon file>\n");
    return 2;
  }
  const auto pixels = ksn::draw_program_icon(ksn::program_icon_side);
  const ksn::Bytes icon = ksn::encode_ico(pixels, ksn::program_icon_side, ksn::program_icon_side);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
  if (!out) {
    std::fprintf(stderr, "%s could not be written\n", argv[1]);
    return 1;
  }
  return 0;
}
