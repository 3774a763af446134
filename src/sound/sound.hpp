#pragma once
// The sound subsystem as the game host uses it.
//
// Each tick the host renders one block of 735 stereo frames with SoundSystem::mix and hands its
// 1470 samples to push_samples, mixing up to four more blocks while queued_samples() stays below
// the process queue's cushion. Unless KSN_NO_AUDIO is set it starts the output thread once with
// start_audio_output, naming its quit, settings-open and published-tick atomics; setting the quit
// flag stops the thread within one 50 ms wait, after it has reset and closed the device.

#include "sound/sample_queue.hpp"
#include "sound/sound_system.hpp"
#include "sound/vag.hpp"
#include "sound/wave_output.hpp"
