#pragma once
// The way from the native PortMouse.mirror into the mouse support for the game's menus: the mouse
// support fills the hook before any script runs; while it is empty the native does nothing.

#include <functional>

namespace ksn {

class VM;
struct Value;

// Writes the value into the variable in which the menu that the mouse drove last keeps its cursor.
using MirrorCursor = std::function<void(VM& vm, const Value& value)>;

// Set once on the game host thread before the scripts run, read by the native on the same thread.
inline MirrorCursor mirror_cursor_hook;

}  // namespace ksn
