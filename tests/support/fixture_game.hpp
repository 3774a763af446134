#pragma once
// The fixture game: a small game folder made by the project's writers and the script assembler,
// which headless runs and the program's start stand on. It holds the executable, the script image
// (KESTRIN.IMG), an empty scenario archive, the picture archive with both fonts, one background and
// the interface pictures of one prompt (system/sysgraph.tm2, with their texture tables in the
// executable), and its sounds: music track 0 (a fifth of a second), effect bank 0 with cue 1 and
// speaker 0's line 1 with its mouth bytes, all made by the project's writers; nothing of the game.
//
// Its SystemStartup starts music track 0, plays effect 1 at tick 30, has voice device 0 say line 1
// at tick 60 and shows the prompt at tick 120.
//
// Its SystemStartup shows the background "bg/139_11" (a checkerboard), then runs for
// fixture_game_ticks ticks, one tick per loop, and reacts to the buttons pressed on a tick (in the
// game's layout, the two bytes of the host's mask swapped):
//   confirm (host 0x20)   prints the pressed bits, shows a character (a ring, code 0x889F, zoom 2)
//                         and saves the system data (vita_system.bin)
//   square (host 0x80)    fails in FixtureFailure.fail (a division by zero, uncaught)
//   triangle (host 0x10)  fails in GameParam.restore, the game's save reader
//   any other button      prints the pressed bits
// After 120 ticks it shows a prompt near the bottom of the screen: a box (interface picture 40) with
// the confirm button (16, a button placeholder) left of the centre and the cancel button (15) right
// of it. Then it returns and the game ends normally.

#include <string>
#include <string_view>

#include "data/bytes.hpp"
#include "support/temp_dir.hpp"

namespace ksn::test {

inline constexpr int fixture_game_ticks = 150;

// The assembler text of the fixture game's classes (without the built-in classes).
std::string_view fixture_game_scripts();

// The variants of the game whose SystemStartup opens a menu for the mouse instead of the flow above.
//   config   the config dialog with a volume slider and a stepped value; the two values it applies
//            are saved as the two bytes of the system data (vita_system.bin); cancel ends it
//   save_slots  a save menu and then a load menu of three slots; the save writes "S" and the
//            slot's digit into the slot chosen, the load saves what it reads from the slot chosen
//            as the system data
//   name_entry  the name entry's character grid "A" to "Y"; the three characters confirmed are
//            saved as the system data
//   title_menu  the title menu of title_menu_fixture.hpp ("start", "save" and, with the program's
//            PortHooks, "Port options") until "start" or "save" ends the game; "save" saves the
//            system data first
enum class FixtureMenu { none, config, save_slots, name_entry, title_menu };

// Writes the game folder into dir (eboot.bin, KESTRIN.IMG, SCENARIO.CPK, graph/GRAPH.CPK, the sound files) and
// returns its path.
std::string write_fixture_game(const TempDir& dir);
// The same folder with the variant's scripts in its image.
std::string write_fixture_menu_game(const TempDir& dir, FixtureMenu menu);
// The same as write_fixture_menu_game(dir, FixtureMenu::title_menu).
std::string write_title_menu_game(const TempDir& dir);
// The same into any folder (narrow text), which is created; false when a file cannot be written.
bool write_fixture_game_to(const std::string& folder);

}  // namespace ksn::test
