/*
 * Supplies one string constant of script classes, whose menus keep their state in instance
 * variables that can be read back after a move. A move starts in a PortMouse method, which takes
 * the target as its first argument, sends it moveTo, choose, scroll, show or command, drops the
 * answer and returns itself; tab sends nothing. The target's method stores the argument in a field
 * such as curY, cur or wadai, and the effect of the move shows there. Waiting and selecting
 * methods such as waitSelect, wadaiSelect and selectShiori just return their receiver, so a script
 * that calls them goes straight on without input.
 */
#pragma once
// Script classes shaped like the game's menus, in the assembler's text, for the mouse driver's
// tests and benchmarks: the class, method and field names the driver recognises (command menus,
// choices, topics, the save-slot list, the gallery, the name entry and the config dialog), and a
// PortMouse whose moves change the watched fields through the menus' own methods.

#include <string_view>

namespace ksn::test {

// Each send pushes the receiver first and then the arguments in order, and the number after the
// slash must match how many were pushed. With index 2, select leaves curY and nextCurY of a
// CommandMenu at 2, then sends mirror with 2 to the PortMouse class. The scroll methods add to the
// old value, so linePos 4 and step -1 give 3, and the field must hold a number beforehand. A
// category move passes through NameEntry's command to the object in its menu field, which must be
// set first. For step, volume and speed just the row reaches the dialog; the step or notch changes
// no field.
inline constexpr std::string_view menu_fixture_classes = R"(
class CommandMenu : Object
ivars uid cursor nofCom curY nextCurY state stateNext available icon
method moveTo(i)
  push_local i
  pop_ivar curY
  push_local i
  pop_ivar nextCurY
  push_self
  ret
method moveCursorD
  push_ivar curY
  ret_top

class TitleCommands : CommandMenu

class MainMenu : Object
ivars menu choice
method scriptMain
  push_ivar menu
  send moveCursorD/0
  pop_ivar choice
  push_self
  ret

class GameMenu : Object
ivars menu
method scriptMain
  locals k result
  push_ivar menu
  push_int 1
  send moveCursorD/1
  pop_local k
  push_ivar menu
  send moveCursorD/0
  pop_local result
  push_self
  ret

class GameMenuMap : Object
ivars menu
method selectMenu
  push_ivar menu
  send moveCursorD/0
  ret_top

class ControlPad : Object
method wait
  push_self
  ret

class Selector : Object
ivars spr pauseFlag orgX orgY pitchX pitchY selX selY limit curX curY
method waitSelect
  push_self
  ret
method moveTo(x, y)
  push_local x
  pop_ivar curX
  push_local y
  pop_ivar curY
  push_self
  ret

class KaiwaMain : Object
method wadaiSelect(window, kind)
  push_self
  ret

class Collection : Object
ivars anArray tailIndex

class TopicWindow : Object
ivars wicon wadai
method choose(i)
  push_local i
  pop_ivar wadai
  push_self
  ret

class TopicIcon : Object
ivars base

class Sprite : Object
ivars uid

class ShioriList : Object
ivars listBtm cur state stateNext baseX baseY pitch top
method moveTo(i)
  push_local i
  pop_ivar cur
  push_self
  ret
method scroll(step)
  push_ivar top
  push_local step
  arith +
  pop_ivar top
  push_self
  ret

class LoadMenu : Object
ivars list
method selectShiori
  locals a b c d
  push_self
  ret

class SaveMenu : Object
ivars list
method selectShiori
  locals a b c d
  push_self
  ret

class Gallery : Object
ivars curX curY curPage nextPage page tag0 tag1 tag2 nextX nextY
method scriptMain
  push_self
  ret

class GalleryView : Object
ivars cur0

class CharList : Object
ivars cursor curList mode linePos subPage curX curY state stateNext
method moveTo(x, y)
  push_local x
  pop_ivar curX
  push_local y
  pop_ivar curY
  push_self
  ret
method scroll(step)
  push_ivar linePos
  push_local step
  arith +
  pop_ivar linePos
  push_self
  ret

class NameEdit : Object
ivars text0 text1 text2 text3 text4

class NameEntry : Object
ivars menu list edit curX
method scriptMain
  push_self
  ret
method selectChar
  push_self
  ret
method show(k)
  push_local k
  pop_ivar curX
  push_self
  ret
method command(i)
  push_ivar menu
  push_local i
  send moveTo/1
  pop
  push_self
  ret

class ConfigDialog : Object
ivars state stateNext pageList page curY cursor
method moveTo(r)
  push_local r
  pop_ivar curY
  push_self
  ret

class ConfigPage : Object
ivars items tagBase

class ConfigItem : Object
ivars posY value

class ConfigVolume : ConfigItem

class ConfigSpeed : ConfigItem

class ConfigMain : Object
method scriptMain
  locals a b c d
  push_self
  ret

class PortMain : Object
method scriptMain
  locals a b c d
  push_self
  ret

class PortMouse : Object
method select(menu, index, bits)
  push_local menu
  push_local index
  send moveTo/1
  pop
  push_const @PortMouse
  push_local index
  send mirror/1
  pop
  push_self
  ret
method choice(selector, column, row)
  push_local selector
  push_local column
  push_local row
  send moveTo/2
  pop
  push_self
  ret
method topic(window, kind, index)
  push_local window
  push_local index
  send choose/1
  pop
  push_self
  ret
method shiori(list, top, count, row)
  push_local list
  push_local row
  send moveTo/1
  pop
  push_self
  ret
method shioriStep(list, top, count, step)
  push_local list
  push_local step
  send scroll/1
  pop
  push_self
  ret
method cell(list, column, row)
  push_local list
  push_local column
  push_local row
  send moveTo/2
  pop
  push_self
  ret
method category(entry, index)
  push_local entry
  push_local index
  send command/1
  pop
  push_self
  ret
method name(entry, kind)
  push_local entry
  push_local kind
  send show/1
  pop
  push_self
  ret
method scroll(list, step)
  push_local list
  push_local step
  send scroll/1
  pop
  push_self
  ret
method row(dialog, row)
  push_local dialog
  push_local row
  send moveTo/1
  pop
  push_self
  ret
method tab(dialog, page)
  push_self
  ret
method step(dialog, row, step)
  push_local dialog
  push_local row
  send moveTo/1
  pop
  push_self
  ret
method volume(dialog, row, notch)
  push_local dialog
  push_local row
  send moveTo/1
  pop
  push_self
  ret
method speed(dialog, row, notch)
  push_local dialog
  push_local row
  send moveTo/1
  pop
  push_self
  ret
)";

}  // namespace ksn::test
