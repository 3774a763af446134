#pragma once
// Looking at the running game from outside: screenshots (F9 and KSN_SHOTS at fixed ticks) and
// button presses driven by a list of ticks (KSN_PRESSES). Malformed items are skipped silently;
// none of this changes the game when its variable is unset.

#include <string>
#include <string_view>
#include <vector>

#include "host/game_tick.hpp"

namespace ksn {

// The body of the script machine's shot hook: the current frame as a 960 x 544 PNG at path, with
// the mouse cursor drawn in when KSN_MOUSE_CURSOR_IN_SHOTS asks for it and the cursor is shown.
// A path that cannot be written gives no file.
void take_screenshot(TickContext& context, VM& vm, const std::string& path);

// "tick:path" items separated by ";" into VM::shots (a later item for a tick wins).
void parse_shot_list(std::string_view value, VM& vm);
// One item; ignored without ":". The tick reads like atoll (blanks, a sign, digits; none gives 0).
void add_shot(VM& vm, std::string_view item);

// "tick:bits[:count]" items separated by ";" (bits decimal, 0x hexadecimal or 0 octal; count 3
// when absent); items with fewer than two fields are skipped.
std::vector<ScriptedPress> parse_scripted_presses(std::string_view value);

}  // namespace ksn
