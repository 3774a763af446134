// ksn_fixture_game_writer FOLDER: writes the fixture game into the folder, for headless runs and for
// starting the program on it.

#include <cstdio>

#include "support/fixture_game.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ksn_fixture_game_writer FOLDER\n", stderr);
    return 2;
  }
  if (!ksn::test::write_fixture_game_to(argv[1])) {
    std::fprintf(stderr, "cannot write the fixture game into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
