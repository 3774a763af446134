#pragma once
// Script classes shaped like the game's menus, in the assembler's text, for the mouse driver's
// tests and benchmarks: the class, method and field names the driver recognises, and a PortMouse
// whose moves change the watched fields through the menus' own methods.

#include <string_view>

namespace ksn::test {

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
)";

}  // namespace ksn::test
