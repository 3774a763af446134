#include "support/fixture_game.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "data/text_path.hpp"
#include "support/exe_tables_writer.hpp"
#include "support/hca_writer.hpp"
#include "support/picture_writer.hpp"
#include "support/sound_fixture.hpp"
#include "support/vag_writer.hpp"
#include "support/wav_writer.hpp"
#include "support/script_fixtures.hpp"
#include "support/script_machine.hpp"
#include "support/title_menu_fixture.hpp"

namespace ksn::test {

namespace {

constexpr std::string_view scripts = R"(
class ControlPad : Object
method pressed primitive 1

class MemoryCard : Object
method saveSystem(data) primitive 3
method saveSlot(heads, body, slot) primitive 7
method loadSlot(body, slot) primitive 8

class BG_Picture : Object
ivars uid
method create(place, a, b, layer) primitive 1

class FontChar : Object
ivars uid
method create(code, style, layer, x, y, zoom_x, zoom_y) primitive 0

class Sprite : Object
ivars uid
method create(index, sub, layer) primitive 1
method rect(x, y, w, h) primitive 5
method light(r, g, b, easing, frames, part) primitive 8
method move(x, y, easing, frames, part) primitive 10

; The other classes whose natives are always bound, bare.
class ActorPicture : Object
class Balloon : Object
class ClockIcon : Object
class CutInWindow : Object
class EventPicture : Object
class ExtraPicture : Object
class FontChar2 : Object
class FontCharEx : Object
class LightBall : Object
class NodeMapNaviBase : Object
class SnowEffect : Object
class StandExt : Object
class StructPicture : Object

class Music : Object
method play(track) primitive 1

class Sound : Object
method play(note, volume) primitive 1

class Voice : Object
ivars device
method at(d)
  push_local d
  pop_ivar device
  push_self
  ret_top
method speak(line, volume) primitive 1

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
  push_const @BG_Picture
  send new/0
  push_const 139
  push_int 1
  push_int 1
  push_int 0
  send create/4
  pop
  push_const @ControlPad
  send new/0
  pop_ivar pad
  push_int 0
  pop_ivar count
  push_const @Music
  send new/0
  push_int 0
  send play/1
  pop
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
  push_ivar count
  push_int 30
  arith =
  jump_false no_effect
  push_const @Sound
  send new/0
  push_int 1
  push_int 100
  send play/2
  pop
no_effect:
  push_ivar count
  push_int 60
  arith =
  jump_false no_voice
  push_const @Voice
  send new/0
  push_int 0
  send at/1
  push_int 1
  push_int 100
  send speak/2
  pop
no_voice:
  push_ivar count
  push_const 120
  arith =
  jump_false no_prompt
  push_self
  send prompt/0
  pop
no_prompt:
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
  push_const @FontChar
  send new/0
  push_const 0x889F
  push_int 0
  push_int 5
  push_const -40.0
  push_const 20.0
  push_const 2.0
  push_const 2.0
  send create/7
  pop
  push_const @MemoryCard
  send new/0
  push_const @ByteArray
  push_int 4
  send new/1
  send saveSystem/1
  pop
end:
  ret
method prompt
  push_self
  push_const 40
  push_const 0.0
  push_const 80.0
  send place/3
  pop
  push_self
  push_const 16
  push_const -24.0
  push_const 80.0
  send place/3
  pop
  push_self
  push_const 15
  push_const 24.0
  push_const 80.0
  send place/3
  pop
  ret
method place(index, x, y)
  push_const @Sprite
  send new/0
  push_local index
  push_int 0
  push_int 6
  send create/3
  push_local x
  push_local y
  push_int 0
  push_int 0
  push_int 0
  send move/5
  ret_top
)";

// The title menu game: the same classes but for SystemStartup, which shows the background and
// then the title menu until an entry ends it. Its "save" saves the system data.
constexpr std::string_view title_startup = R"(
class SystemStartup : Object
method run
  push_const @BG_Picture
  send new/0
  push_const 139
  push_int 1
  push_int 1
  push_int 0
  send create/4
  pop
  push_const @MainMenu
  send new/0
  send scriptMain/0
  pop
  ret

class TitleAction : Object
classmethod run(command)
  push_local command
  push_const #save
  eq_ref
  jump_false not_save
  push_const @MemoryCard
  send new/0
  push_const @ByteArray
  push_int 4
  send new/1
  send saveSystem/1
  pop
  push_true
  ret_top
not_save:
  push_local command
  push_const #start
  eq_ref
  ret_top
)";

// The game's settings dialog class, bare: the program's options menu builds its dialog on it, and
// the mouse support knows that dialog by it.
constexpr std::string_view bare_config_dialog = "class ConfigDialog : Object\n";

std::string title_menu_scripts() {
  std::string text(scripts.substr(0, scripts.find("class SystemStartup")));
  text += title_menu_classes.substr(0, title_menu_classes.find("class TitleAction"));
  text += bare_config_dialog;
  text += title_startup;
  return text;
}

// The menu variant: the same classes up to SystemStartup, and a SystemStartup that shows the
// background and then the config dialog, shaped as the game's: a ConfigDialog in local 0 of
// ConfigMain.scriptMain, taking input (state 3, stateNext 0), one page of two items: a volume
// slider on the first row (y 12) with five notches, at level 3, and a stepped value (a plain item,
// no slider) on the second row (y 32), at 2. The notches are plain boxes at x 105, 123, 141, 159
// and 177, lit up to the level; each item keeps its value to itself, and left and right on its row
// step it between 0 and 5, as the game's pad handling would. The dialog's loop applies a changed
// value at once, saving the slider's level and the stepped value as the two bytes of the system
// data, and ends on cancel or after 1200 ticks.
constexpr std::string_view config_menu_scripts = R"(
class ConfigDialog : Object
ivars state stateNext pageList page curY cursor
method open(pages)
  push_int 3
  pop_ivar state
  push_int 0
  pop_ivar stateNext
  push_local pages
  pop_ivar pageList
  push_int 0
  pop_ivar page
  push_int 0
  pop_ivar curY
  push_self
  ret
method row
  push_ivar curY
  ret_top

class ConfigPage : Object
ivars items tagBase
method holding(list)
  push_local list
  pop_ivar items
  push_self
  ret

class ConfigItem : Object
ivars posY value shown
method at(y, notches, start)
  locals k notch
  push_local y
  pop_ivar posY
  push_local start
  pop_ivar shown
  push_const @Array
  push_local notches
  send new/1
  pop_ivar value
  push_int 0
  pop_local k
next:
  push_local k
  push_local notches
  arith <
  jump_false made
  push_const @Sprite
  send new/0
  pop_local notch
  push_local notch
  push_int 0
  push_int 0
  push_int 5
  send create/3
  pop
  push_local notch
  push_int 0
  push_int 0
  push_int 8
  push_int 8
  send rect/4
  pop
  push_local notch
  push_local k
  push_int 18
  arith *
  push_int 105
  arith +
  push_local y
  push_int 12
  arith +
  push_int 0
  push_int 0
  push_int 0
  send move/5
  pop
  push_ivar value
  push_local k
  push_local notch
  index_set
  pop
  push_local k
  push_int 1
  arith +
  pop_local k
  jump next
made:
  push_self
  send light/0
  pop
  push_self
  ret
; The notches below the level bright, the others dim.
method light
  locals k
  push_int 0
  pop_local k
next:
  push_local k
  push_ivar value
  send length/0
  arith <
  jump_false done
  push_local k
  push_ivar shown
  arith <
  jump_false dim
  push_ivar value
  push_local k
  index_get
  push_const 1.0
  push_const 0.9
  push_const 0.3
  push_int 0
  push_int 0
  push_int 0
  send light/6
  pop
  jump lit
dim:
  push_ivar value
  push_local k
  index_get
  push_const 0.3
  push_const 0.3
  push_const 0.3
  push_int 0
  push_int 0
  push_int 0
  send light/6
  pop
lit:
  push_local k
  push_int 1
  arith +
  pop_local k
  jump next
done:
  push_self
  ret
method level
  push_ivar shown
  ret_top
; Left and right (0x80 and 0x20 in the handheld's layout) step the level between 0 and 5.
method press(bits)
  push_local bits
  push_const 0x80
  arith &
  push_int 0
  arith <>
  jump_false not_left
  push_ivar shown
  push_int 0
  arith >
  jump_false not_left
  push_ivar shown
  push_int 1
  arith -
  pop_ivar shown
  push_self
  send light/0
  pop
not_left:
  push_local bits
  push_const 0x20
  arith &
  push_int 0
  arith <>
  jump_false not_right
  push_ivar shown
  push_int 5
  arith <
  jump_false not_right
  push_ivar shown
  push_int 1
  arith +
  pop_ivar shown
  push_self
  send light/0
  pop
not_right:
  push_self
  ret

class ConfigVolume : ConfigItem

class ConfigMain : Object
method scriptMain
  locals dialog item stepped items list pad applied now data count bits r
  push_const @ConfigVolume
  send new/0
  push_int 0
  push_int 5
  push_int 3
  send at/3
  pop_local item
  push_const @ConfigItem
  send new/0
  push_int 20
  push_int 0
  push_int 2
  send at/3
  pop_local stepped
  push_const @Array
  push_int 2
  send new/1
  pop_local items
  push_local items
  push_int 0
  push_local item
  index_set
  pop
  push_local items
  push_int 1
  push_local stepped
  index_set
  pop
  push_const @ConfigPage
  send new/0
  push_local items
  send holding/1
  pop_local list
  push_const @Array
  push_int 1
  send new/1
  pop_local data
  push_local data
  push_int 0
  push_local list
  index_set
  pop
  push_const @ConfigDialog
  send new/0
  push_local data
  send open/1
  pop_local dialog
  push_const @ControlPad
  send new/0
  pop_local pad
  push_int 26
  pop_local applied
  push_int 0
  pop_local count
loop:
  push_local pad
  send pressed/0
  pop_local bits
  push_local bits
  push_const 0x4000
  arith &
  push_int 0
  arith <>
  jump_false shown
  push_self
  ret
; The item of the cursor's row takes the press.
shown:
  push_local dialog
  send row/0
  pop_local r
  push_local r
  push_int 0
  arith >=
  jump_false off_row
  push_local r
  push_int 2
  arith <
  jump_false off_row
  push_local items
  push_local r
  index_get
  push_local bits
  send press/1
  pop
; Both values in one number (each is at most 5), to see whether either changed.
off_row:
  push_local item
  send level/0
  push_int 8
  arith *
  push_local stepped
  send level/0
  arith +
  pop_local now
  push_local now
  push_local applied
  arith <>
  jump_false same
  push_local now
  pop_local applied
  push_const @ByteArray
  push_int 2
  send new/1
  pop_local data
  push_local data
  push_int 0
  push_local item
  send level/0
  index_set
  pop
  push_local data
  push_int 1
  push_local stepped
  send level/0
  index_set
  pop
  push_const @MemoryCard
  send new/0
  push_local data
  send saveSystem/1
  pop
same:
  push_self
  push_int 1
  send sleep/1
  pop
  push_local count
  push_int 1
  arith +
  pop_local count
  push_local count
  push_const 1200
  arith <
  jump_false done
  jump16 loop
done:
  push_self
  ret

class SystemStartup : Object
method initialize
  ret
method run
  push_const @MenuBackground
  send show/0
  pop
  push_const @ConfigMain
  send new/0
  send scriptMain/0
  pop
  ret
)";

// The background the menu variants show under their menus.
constexpr std::string_view menu_background = R"(
class MenuBackground : Object
classmethod show
  push_const @BG_Picture
  send new/0
  push_const 139
  push_int 1
  push_int 1
  push_int 0
  send create/4
  pop
  push_self
  ret
)";

// The save and load menus, shaped as the game's: SaveMenu.selectShiori and LoadMenu.selectShiori
// (with their four locals) wait on a list of five slots shown three rows at a time (listBtm 4),
// centred at x 0 with rows at y -40, 0 and 40 (baseY -80, pitch 40), the cursor on the first row
// and the first slot at the top. Up and down move the cursor through the rows and, on the first
// or the last row, scroll the slots, as the game's lists do; the first slot shown is the list's
// own business. Confirm answers the slot under the cursor, cancel or 1200 ticks -1; a menu looks at
// the pad only from its second tick, so the confirm that closed the save menu is not taken again
// by the load menu. The save writes the slot body "S" and the slot's digit; the load reads the
// slot chosen into two bytes and saves them as the system data, which stays two zeros when that
// slot holds nothing.
constexpr std::string_view slot_menu_scripts = R"(
class ShioriList : Object
ivars listBtm cur state stateNext baseX baseY pitch first
method open
  push_int 4
  pop_ivar listBtm
  push_int 0
  pop_ivar cur
  push_int 0
  pop_ivar state
  push_int 0
  pop_ivar stateNext
  push_int 0
  pop_ivar baseX
  push_const -80
  pop_ivar baseY
  push_int 40
  pop_ivar pitch
  push_int 0
  pop_ivar first
  push_self
  ret
method slot
  push_ivar first
  push_ivar cur
  arith +
  ret_top
; Up and down (0x10 and 0x40 in the handheld's layout).
method press(bits)
  push_local bits
  push_const 0x10
  arith &
  push_int 0
  arith <>
  jump_false not_up
  push_ivar cur
  push_int 0
  arith >
  jump_false scroll_up
  push_ivar cur
  push_int 1
  arith -
  pop_ivar cur
  jump not_up
scroll_up:
  push_ivar first
  push_int 0
  arith >
  jump_false not_up
  push_ivar first
  push_int 1
  arith -
  pop_ivar first
not_up:
  push_local bits
  push_const 0x40
  arith &
  push_int 0
  arith <>
  jump_false not_down
  push_ivar cur
  push_int 2
  arith <
  jump_false scroll_down
  push_ivar cur
  push_int 1
  arith +
  pop_ivar cur
  jump not_down
scroll_down:
  push_ivar first
  push_int 2
  arith +
  push_ivar listBtm
  arith <
  jump_false not_down
  push_ivar first
  push_int 1
  arith +
  pop_ivar first
not_down:
  push_self
  ret

class ShioriMenu : Object
ivars list
method open
  push_const @ShioriList
  send new/0
  send open/0
  pop_ivar list
  push_self
  ret
method waitSlot
  locals pad bits count
  push_const @ControlPad
  send new/0
  pop_local pad
  push_int 0
  pop_local count
loop:
  push_self
  push_int 1
  send sleep/1
  pop
  push_local pad
  send pressed/0
  pop_local bits
  push_local bits
  push_const 0x2000
  arith &
  push_int 0
  arith <>
  jump_false not_confirm
  push_ivar list
  send slot/0
  ret_top
not_confirm:
  push_ivar list
  push_local bits
  send press/1
  pop
  push_local bits
  push_const 0x4000
  arith &
  push_int 0
  arith <>
  jump_false not_cancel
  push_int -1
  ret_top
not_cancel:
  push_local count
  push_int 1
  arith +
  pop_local count
  push_local count
  push_const 1200
  arith <
  jump_false done
  jump loop
done:
  push_int -1
  ret_top

class SaveMenu : ShioriMenu
method selectShiori
  locals a b c d
  push_self
  send waitSlot/0
  ret_top

class LoadMenu : ShioriMenu
method selectShiori
  locals a b c d
  push_self
  send waitSlot/0
  ret_top

class SystemStartup : Object
method initialize
  ret
method run
  locals slot body card
  push_const @MenuBackground
  send show/0
  pop
  push_const @MemoryCard
  send new/0
  pop_local card
  push_const @SaveMenu
  send new/0
  send open/0
  send selectShiori/0
  pop_local slot
  push_local slot
  push_int 0
  arith <
  jump_false save
  ret
save:
  push_const @ByteArray
  push_int 2
  send new/1
  pop_local body
  push_local body
  push_int 0
  push_const 0x53
  index_set
  pop
  push_local body
  push_int 1
  push_local slot
  push_const 0x30
  arith +
  index_set
  pop
  push_local card
  push_const @ByteArray
  push_int 4
  send new/1
  push_local body
  push_local slot
  send saveSlot/3
  pop
  push_const @LoadMenu
  send new/0
  send open/0
  send selectShiori/0
  pop_local slot
  push_local slot
  push_int 0
  arith <
  jump_false load
  ret
load:
  push_const @ByteArray
  push_int 2
  send new/1
  pop_local body
  push_local card
  push_local body
  push_local slot
  send loadSlot/2
  pop
  push_local card
  push_local body
  send saveSystem/1
  pop
  ret
)";

// The name entry's character grid, shaped as the game's: NameEntry.selectChar runs the grid of a
// CharList in its first mode (five lines of five cells, here Arrays of character codes "ABCDE" to
// "UVWXY", cells 18 apart from x 40, lines 21 apart from y -76), the cursor on "A". Each confirm
// takes the character under the cursor; the third ends the entry and saves the name as the system
// data. Cancel or 1200 ticks end it without saving.
constexpr std::string_view name_entry_scripts = R"(
class CharList : Object
ivars cursor curList mode linePos subPage curX curY state stateNext
method open
  locals lines line row column
  push_const @Array
  push_int 5
  send new/1
  pop_local lines
  push_int 0
  pop_local row
next_line:
  push_const @Array
  push_int 5
  send new/1
  pop_local line
  push_int 0
  pop_local column
next_cell:
  push_local line
  push_local column
  push_local row
  push_int 5
  arith *
  push_local column
  arith +
  push_const 0x41
  arith +
  index_set
  pop
  push_local column
  push_int 1
  arith +
  pop_local column
  push_local column
  push_int 5
  arith <
  jump_false line_done
  jump next_cell
line_done:
  push_local lines
  push_local row
  push_local line
  index_set
  pop
  push_local row
  push_int 1
  arith +
  pop_local row
  push_local row
  push_int 5
  arith <
  jump_false lines_done
  jump next_line
lines_done:
  push_local lines
  pop_ivar curList
  push_int 0
  pop_ivar mode
  push_int 0
  pop_ivar linePos
  push_false
  pop_ivar subPage
  push_int 0
  pop_ivar curX
  push_int 0
  pop_ivar curY
  push_int 0
  pop_ivar state
  push_int 0
  pop_ivar stateNext
  push_self
  ret
method chosen
  push_ivar curList
  push_ivar curY
  index_get
  push_ivar curX
  index_get
  ret_top

class CommandMenu : Object
ivars uid cursor nofCom curY nextCurY state stateNext available icon

class NameEdit : Object
ivars text0 text1 text2 text3 text4

class NameEntry : Object
ivars menu list edit curX
method open
  push_const @CommandMenu
  send new/0
  pop_ivar menu
  push_const @CharList
  send new/0
  send open/0
  pop_ivar list
  push_const @NameEdit
  send new/0
  pop_ivar edit
  push_int 1
  pop_ivar curX
  push_self
  ret
method selectChar
  locals pad bits name typed count
  push_const @ControlPad
  send new/0
  pop_local pad
  push_const @ByteArray
  push_int 3
  send new/1
  pop_local name
  push_int 0
  pop_local typed
  push_int 0
  pop_local count
loop:
  push_local pad
  send pressed/0
  pop_local bits
  push_local bits
  push_const 0x4000
  arith &
  push_int 0
  arith <>
  jump_false not_cancel
  push_self
  ret
not_cancel:
  push_local bits
  push_const 0x2000
  arith &
  push_int 0
  arith <>
  jump_false wait
  push_local name
  push_local typed
  push_ivar list
  send chosen/0
  index_set
  pop
  push_local typed
  push_int 1
  arith +
  pop_local typed
  push_local typed
  push_int 3
  arith <
  jump_false typed_all
wait:
  push_self
  push_int 1
  send sleep/1
  pop
  push_local count
  push_int 1
  arith +
  pop_local count
  push_local count
  push_const 1200
  arith <
  jump_false done
  jump loop
typed_all:
  push_const @MemoryCard
  send new/0
  push_local name
  send saveSystem/1
  pop
done:
  push_self
  ret

class SystemStartup : Object
method initialize
  ret
method run
  push_const @MenuBackground
  send show/0
  pop
  push_const @NameEntry
  send new/0
  send open/0
  send selectChar/0
  pop
  ret
)";

// Font 0 holds the glyph of 0x889F (cell 1410) as a ring in the colours of palette 0; font 1 is
// blank, since the engine only needs it present.
FontTexture ring_font_texture() {
  FontTexture font(2142);
  for (int v = 1; v < 16; ++v) {  // colour 0 stays clear
    font.set_colour(0, v, {static_cast<std::uint8_t>(255 - 8 * v), static_cast<std::uint8_t>(200), 40, 255});
  }
  font.fill_cell(1410, [](int x, int y) {
    const int dx = x - 18, dy = y - 21, r = dx * dx + dy * dy;
    return r > 60 && r < 200 ? 1 + (x + y) % 15 : 0;
  });
  return font;
}
Bytes ring_font() { return ring_font_texture().file(); }
Bytes blank_font(int rows) { return FontTexture(rows).file(); }

// The ring font with the full-width letters, digits, ".", "%" and the angle brackets that the
// program's options menu writes, each drawn from a 5 x 7 pattern in 4 x 4 blocks, so that a shot of
// the menu shows its words where the game's font would. Small letters take the capitals' shapes.
Bytes lettered_font() {
  static constexpr const char* capitals[26][7] = {
      {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},  // A
      {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."},
      {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."},
      {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."},
      {"#####", "#....", "#....", "####.", "#....", "#....", "#####"},
      {"#####", "#....", "#....", "####.", "#....", "#....", "#...."},
      {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"},
      {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},
      {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."},
      {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."},
      {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"},
      {"#....", "#....", "#....", "#....", "#....", "#....", "#####"},
      {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"},
      {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"},
      {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},
      {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."},
      {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"},
      {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"},
      {".####", "#....", "#....", ".###.", "....#", "....#", "####."},
      {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."},
      {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},
      {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."},
      {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."},
      {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"},
      {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."},
      {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"},  // Z
  };
  static constexpr const char* digits[10][7] = {
      {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."},
      {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."},
      {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"},
      {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."},
      {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
      {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."},
      {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."},
      {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."},
      {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."},
      {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."},
  };
  static constexpr const char* full_stop[7] = {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."};
  static constexpr const char* percent[7] = {"##..#", "##.#.", "...#.", "..#..", ".#...", ".#.##", "#..##"};
  static constexpr const char* less[7] = {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."};
  static constexpr const char* greater[7] = {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."};
  FontTexture font = ring_font_texture();
  // A cell is numbered by its Shift-JIS code: 188 cells per lead byte from 0x81, the trail bytes
  // 0x40 to 0x7E and 0x80 to 0xFC in order.
  const auto cell_of = [](int code) {
    const int trail = code & 0xFF;
    return ((code >> 8) - 0x81) * 188 + (trail < 0x80 ? trail - 0x40 : trail - 0x41);
  };
  const auto draw = [&](int code, const char* const (&rows)[7]) {
    font.fill_cell(cell_of(code), [&rows](int x, int y) {
      const int col = (x - 8) / 4, row = (y - 7) / 4;
      return x >= 8 && y >= 7 && col < 5 && row < 7 && rows[row][col] == '#' ? 1 : 0;
    });
  };
  for (int k = 0; k < 26; ++k) {
    draw(0x8260 + k, capitals[k]);
    draw(0x8281 + k, capitals[k]);
  }
  for (int k = 0; k < 10; ++k) draw(0x824F + k, digits[k]);
  draw(0x8144, full_stop);
  draw(0x8193, percent);
  draw(0x8183, less);
  draw(0x8184, greater);
  return font.file();
}

// A tone of period samples, amplitude a, for n samples (each repeated per channel).
std::vector<std::int16_t> tone(std::size_t n, int channels, int period, int a) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::int16_t>(static_cast<int>(i) % period < period / 2 ? a : -a);
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

// The sound files: music track 0 (file 0, a fifth of a second of stereo), effect bank 0 with
// cue 1, and speaker 0's line 1 (lip-sync entry 0, audio entry 1) with its mouth bytes.
void add_sound_files(std::vector<std::pair<std::string, Bytes>>& out) {
  out.emplace_back("extracted/sound_wav/music/00000.wav", pcm16_wav(2, 44100, tone(8820, 2, 100, 6000)));
  std::vector<VagFrame> frames(200, VagFrame::filled(0, 2, 0, 5));
  frames.back().flags = 1;
  out.emplace_back("sound/SYSSE0.ACB", acb_simple({1}, {vag_file(44100, frames, false)}));
  HcaWriterOptions line;
  line.block_count = 40;
  line.sample_rate = 48000;
  Bytes mouth;
  for (int i = 0; i < 52; ++i) mouth += static_cast<char>(i / 4 % 4);
  out.emplace_back("sound/VOICE.IDX", voice_index_file({{{0, 1}, {0, 1}}}));
  out.emplace_back("sound/VOICE.CPK", voice_archive({{mouth, write_hca(line)}}));
}

// The prompt's interface pictures, drawn the way the game's own are: a box (index 40, texture 1)
// and the cancel and confirm buttons at the indices the engine marks as button placeholders (15
// and 16, textures 2 and 3). The placeholders are grey discs with a magenta bar, so that a frame
// shows at once whether the host put its own button pictures in their place.
constexpr std::uint32_t prompt_box_index = 40;
constexpr std::uint32_t cancel_index = 15;
constexpr std::uint32_t confirm_index = 16;
constexpr std::uint32_t box_width = 176, box_height = 56, button_side = 28;
constexpr std::uint32_t texture_lists = 0x810DE600;

std::vector<SysgraphTexture> prompt_textures() {
  const std::vector<Rgba> palette = {{0, 0, 0, 0}, {24, 28, 48, 255}, {220, 220, 230, 255}, {150, 150, 150, 255}, {230, 0, 200, 255}};
  SysgraphTexture box{1, palette, box_width, box_height, {}};
  for (std::uint32_t y = 0; y < box_height; ++y) {
    for (std::uint32_t x = 0; x < box_width; ++x) {
      const bool edge = x < 2 || y < 2 || x + 2 >= box_width || y + 2 >= box_height;
      box.indices.push_back(static_cast<char>(edge ? 2 : 1));
    }
  }
  SysgraphTexture button{0, palette, button_side, button_side, {}};
  for (std::uint32_t y = 0; y < button_side; ++y) {
    for (std::uint32_t x = 0; x < button_side; ++x) {
      const int dx = static_cast<int>(2 * x) - 27, dy = static_cast<int>(2 * y) - 27;
      const bool inside = dx * dx + dy * dy <= 27 * 27;
      const bool bar = y >= 12 && y < 16 && x >= 6 && x < 22;
      button.indices.push_back(static_cast<char>(!inside ? 0 : bar ? 4 : 3));
    }
  }
  SysgraphTexture cancel = button, confirm = button;
  cancel.number = 2;
  confirm.number = 3;
  return {box, cancel, confirm};
}

Bytes fixture_executable() {
  TableExecutable exe(false);
  put_sound_tables(exe, {0}, {}, false);
  std::uint32_t list = texture_lists;
  for (const auto& [index, texture, width, height] :
       {std::array<std::uint32_t, 4>{prompt_box_index, 1, box_width, box_height},
        std::array<std::uint32_t, 4>{cancel_index, 2, button_side, button_side},
        std::array<std::uint32_t, 4>{confirm_index, 3, button_side, button_side}}) {
    exe.texture_record(texture, texture);
    exe.texture_size(texture, width, height, width);
    exe.texture_list(index, list, {exe.record(texture)});
    list += 0x10;
  }
  return exe.build();
}

// The files of the folder, by their names in it.
std::vector<std::pair<std::string, Bytes>> fixture_files(FixtureMenu menu = FixtureMenu::none) {
  std::string text(builtin_class_sources);
  if (menu == FixtureMenu::title_menu) {
    text += title_menu_scripts();
  } else if (menu != FixtureMenu::none) {
    text += scripts.substr(0, scripts.find("class SystemStartup"));
    text += menu_background;
    if (menu == FixtureMenu::config) text += config_menu_scripts;
    if (menu == FixtureMenu::save_slots) text += slot_menu_scripts;
    if (menu == FixtureMenu::name_entry) text += name_entry_scripts;
  } else {
    text += scripts;
  }
  std::vector<ArchiveFile> files;
  files.push_back({std::string(font0_file), menu == FixtureMenu::title_menu ? lettered_font() : ring_font()});
  files.push_back({std::string(font1_file), blank_font(84)});
  files.push_back({"system/sysgraph.tm2", sysgraph_file(prompt_textures())});
  files.push_back(picture_file("bg/139_11", {{0, 0, 0, 255}, {40, 90, 160, 255}}, 544,
                               [](int x, int y) { return static_cast<std::uint8_t>((x / 60 + y / 34) % 2); }));
  // The executable holds the prompt's texture tables and the two sound tables; the engine's other
  // tables are zero.
  std::vector<std::pair<std::string, Bytes>> out = {{"KESTRIN.IMG", assemble_image(text)},
                                                    {"graph/GRAPH.CPK", graph_archive(files)},
                                                    // The scenario archive every copy of the game has;
                                                    // the fixture's scripts are all in the image.
                                                    {"SCENARIO.CPK", graph_archive({})},
                                                    {"eboot.bin", fixture_executable()}};
  add_sound_files(out);
  return out;
}

}  // namespace

std::string_view fixture_game_scripts() { return scripts; }

std::string write_fixture_game(const TempDir& dir) {
  for (const auto& [name, bytes] : fixture_files()) dir.write(name, bytes);
  return dir.text();
}

std::string write_title_menu_game(const TempDir& dir) { return write_fixture_menu_game(dir, FixtureMenu::title_menu); }

std::string write_fixture_menu_game(const TempDir& dir, FixtureMenu menu) {
  for (const auto& [name, bytes] : fixture_files(menu)) dir.write(name, bytes);
  return dir.text();
}

bool write_fixture_game_to(const std::string& folder) {
  for (const auto& [name, bytes] : fixture_files()) {
    const std::filesystem::path path = path_from_text(folder + "/" + name);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace ksn::test
