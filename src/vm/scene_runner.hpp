#pragma once
// The scene runner behind KSN_SCENE: the game's request for an event becomes the chosen event,
// run directly or as the start of the game's own event chain, and the scripts end when it is done.
// The start-up overrides (startup_overrides.cpp) put it in place of R7Q_Script.execEvent.

#include <atomic>
#include <vector>

#include "vm/vm.hpp"

namespace ksn {

// True while the wrapped execEventChain runs the prologue event (KSN_SKIP_PROLOGUE).
inline std::atomic<bool> prologue_running{false};
// True while a scene that the scene runner started runs.
inline std::atomic<bool> scene_running{false};

// Runs the entry a wrapper replaced on the wrapper's own receiver and arguments: its compiled
// method, or, where an earlier wrapper had already replaced it, that wrapper's native.
Value run_replaced(VM& vm, Thread& thread, const MethodEntry& replaced, const Value& receiver,
                   NativeArgs args);

// execEvent under KSN_SCENE. fan: prepare the fixed heroine state first (KSN_SCENE_STATE=fan).
// However the scene ends, errors included, scene_running is cleared again; the instruction budget
// is spent (ending the scripts) only when the scene returned.
Value run_scene(VM& vm, Thread& thread, const MethodEntry& replaced, bool fan, const Value& receiver,
                NativeArgs args);

// Levels and stars of the eight heroines for testing scenes; nothing happens when the Heroine
// class lacks its getObj method or the level and star variables.
void prepare_scene_state(VM& vm, Thread& thread);

}  // namespace ksn
