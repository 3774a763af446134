#include "support/fixture_game.hpp"

#include <vector>

#include "support/picture_writer.hpp"
#include "support/script_fixtures.hpp"
#include "support/script_machine.hpp"

namespace ksn::test {

namespace {

constexpr std::string_view scripts = R"(
class ControlPad : Object
method pressed primitive 1

class MemoryCard : Object
method saveSystem(data) primitive 3

class GameParam : Object
classmethod restore
  push_int 1
  push_int 0
  arith /
  ret_top

class FixtureFailure : Object
classmethod fail
  push_int 1
  push_int 0
  arith /
  ret_top

class SystemStartup : Object
ivars pad count bits
method initialize
  ret
method run
  push_const @ControlPad
  send new/0
  pop_ivar pad
  push_int 0
  pop_ivar count
loop:
  push_ivar pad
  send pressed/0
  pop_ivar bits
  push_ivar bits
  push_int 0
  arith <>
  jump_false idle
  push_self
  send react/0
  pop
idle:
  push_self
  push_int 1
  send sleep/1
  pop
  push_ivar count
  push_int 1
  arith +
  pop_ivar count
  push_ivar count
  push_const 150
  arith <
  jump_false done
  jump loop
done:
  ret
method react
  push_ivar bits
  push_const 0x8000
  arith &
  push_int 0
  arith <>
  jump_false not_square
  push_const @FixtureFailure
  send fail/0
  pop
not_square:
  push_ivar bits
  push_const 0x1000
  arith &
  push_int 0
  arith <>
  jump_false not_triangle
  push_const @GameParam
  send restore/0
  pop
not_triangle:
  push_const @System
  push_ivar bits
  send print/1
  pop
  push_ivar bits
  push_const 0x2000
  arith &
  push_int 0
  arith <>
  jump_false end
  push_const @MemoryCard
  send new/0
  push_const @ByteArray
  push_int 4
  send new/1
  send saveSystem/1
  pop
end:
  ret
)";

// A font texture of the given rows, every cell blank: the engine only needs both fonts present.
Bytes blank_font(int rows) { return FontTexture(rows).file(); }

}  // namespace

std::string_view fixture_game_scripts() { return scripts; }

std::string write_fixture_game(const TempDir& dir) {
  std::string text(builtin_class_sources);
  text += scripts;
  dir.write("KESTRIN.IMG", assemble_image(text));
  std::vector<ArchiveFile> files;
  files.push_back({std::string(font0_file), blank_font(84)});
  files.push_back({std::string(font1_file), blank_font(84)});
  files.push_back(picture_file("bg/139_11", {{0, 0, 0, 255}, {40, 90, 160, 255}}, 544,
                               [](int x, int y) { return static_cast<std::uint8_t>((x / 60 + y / 34) % 2); }));
  return write_game_folder(dir, graph_archive(files), minimal_executable());
}

}  // namespace ksn::test
