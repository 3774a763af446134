#pragma once
// Binds the 23 primitives of the script classes Music, Sound and Voice to a sound system. A class
// missing from the script image is skipped; its primitives keep the machine's defaults.

#include <memory>

namespace ksn {

class SoundSystem;
class VM;

// The natives share ownership of the system, so it lives as long as the machine holds them.
void install_sound(VM& vm, std::shared_ptr<SoundSystem> sound);

}  // namespace ksn
