#pragma once
// The graphics engine's one entry point for a script machine: it makes the engine, points the
// machine at it and binds the native methods of the game's graphics script classes.

#include <memory>

namespace ksn {

class VM;
class Graphics;

// Creates the Graphics engine for vm's game root, sets vm.graphics, binds the graphics natives
// and installs the default tick hook (one frame for every object per tick). The machine owns its
// engine (vm.graphics_owner), so a second machine with its own engine leaves the first one's
// alone; the returned pointer shares that ownership, so threads that outlive the call can keep it
// alive. Throws what the engine's construction throws, or "class missing: <name>" when a class
// that is always bound is not in the machine's image (the bindings made before stay).
std::shared_ptr<Graphics> install_graphics(VM& vm);

}  // namespace ksn
