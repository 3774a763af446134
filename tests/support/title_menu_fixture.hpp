#pragma once
// A title menu shaped like the game's, in the assembler's text: MainMenu keeps its commands in
// menuCom, makes its CommandMenu from a local list of labels and takes the chosen command with
// menuCom[choice], so the class builder splices the program's PortHooks into it. The command menu
// draws one box (interface picture 40) per command, 70 units apart from y = -70, and a mark
// (picture 16) left of the cursor's box; it moves its cursor with up and down and is decided with
// confirm. What a chosen command does is TitleAction.run's, which answers whether the title ends:
// here #start and #save print their names and end it, any other command keeps the title.
//
// Sprite (create/3, move/5) and ControlPad (pressed) come from the user: the fixture game's are
// the engine's, a script machine test may bring plain ones.

#include <string_view>

namespace ksn::test {

inline constexpr std::string_view title_menu_classes = R"(
class CommandMenu : Object
ivars uid mark nofCom curY nextCurY state stateNext available icon pad

method initialize(labels)
  locals k
  push_local labels
  send length/0
  pop_ivar nofCom
  push_int 0
  pop_ivar curY
  push_int 0
  pop_ivar nextCurY
  push_int 0
  pop_ivar state
  push_int 0
  pop_ivar stateNext
  push_true
  pop_ivar available
  push_const @ControlPad
  send new/0
  pop_ivar pad
  push_const @Array
  push_ivar nofCom
  send new/1
  pop_ivar icon
  push_int 0
  pop_local k
boxes:
  push_local k
  push_ivar nofCom
  arith <
  jump_false made
  push_ivar icon
  push_local k
  push_self
  push_const 40
  push_const 0.0
  push_self
  push_local k
  send rowY/1
  send sprite/3
  send atPut/2
  pop
  push_local k
  push_int 1
  arith +
  pop_local k
  jump boxes
made:
  push_self
  push_const 16
  push_const -110.0
  push_self
  push_ivar curY
  send rowY/1
  send sprite/3
  pop_ivar mark
  push_self
  ret_top

method rowY(k)
  push_local k
  push_const 70.0
  arith *
  push_const 70.0
  arith -
  ret_top

method sprite(index, x, y)
  locals s
  push_const @Sprite
  send new/0
  pop_local s
  push_local s
  push_local index
  push_int 0
  push_int 6
  send create/3
  pop
  push_local s
  push_local x
  push_local y
  push_int 0
  push_int 0
  push_int 0
  send move/5
  pop
  push_local s
  ret_top

; One tick of the pad: down (0x40 in the game's layout) and up (0x10) move the cursor, wrapping;
; the mark follows the cursor, wherever it was moved from. Answers the cursor.
method moveCursorD
  locals b
  push_ivar pad
  send pressed/0
  pop_local b
  push_local b
  push_const 0x40
  arith &
  push_int 0
  arith <>
  jump_false not_down
  push_ivar curY
  push_int 1
  arith +
  push_ivar nofCom
  arith %
  pop_ivar curY
not_down:
  push_local b
  push_const 0x10
  arith &
  push_int 0
  arith <>
  jump_false not_up
  push_ivar curY
  push_ivar nofCom
  arith +
  push_int 1
  arith -
  push_ivar nofCom
  arith %
  pop_ivar curY
not_up:
  push_ivar curY
  pop_ivar nextCurY
  push_ivar mark
  push_const -110.0
  push_self
  push_ivar curY
  send rowY/1
  push_int 0
  push_int 0
  push_int 0
  send move/5
  pop
  push_ivar curY
  ret_top

; Confirm (0x2000 in the game's layout) pressed this tick.
method decided
  push_ivar pad
  send pressed/0
  push_const 0x2000
  arith &
  push_int 0
  arith <>
  ret_top

class MainMenu : Object
ivars menuCom menu choice

method makeMenu
  locals labels
  push_const [#start, #save]
  send clone/0
  pop_ivar menuCom
  push_const ["Start", "Save"]
  send clone/0
  pop_local labels
  push_const @CommandMenu
  push_local labels
  send new/1
  pop_ivar menu
  push_self
  ret_top

; Answers the command that ended the title.
method scriptMain
  locals command
  push_self
  send makeMenu/0
  pop
loop:
  push_ivar menu
  send moveCursorD/0
  pop_ivar choice
  push_ivar menu
  send decided/0
  jump_false wait
  push_ivar menuCom
  push_ivar choice
  index_get
  pop_local command
  push_const @TitleAction
  push_local command
  send run/1
  jump_false wait
  push_local command
  ret_top
wait:
  push_self
  push_int 1
  send sleep/1
  pop
  jump loop

class TitleAction : Object
classmethod run(command)
  push_local command
  push_const #start
  eq_ref
  push_local command
  push_const #save
  eq_ref
  or
  jump_false other
  push_const @System
  push_local command
  send print/1
  pop
  push_true
  ret_top
other:
  push_false
  ret_top
)";

}  // namespace ksn::test
