#pragma once
// What the game host thread, the window procedure, the present thread and the sound output meet
// in. One HostState lives for the whole process; every thread that touches it holds a shared
// pointer, so the end of the game never frees it under a thread that still runs. Every value two
// threads touch is atomic, except the scene slot, which has its own mutex.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "render/scene.hpp"

namespace ksn {

struct HostState {
  // Set by the window procedure when the window goes and by the host when the scripts end.
  std::atomic<bool> quit_flag{false};

  // The newest scene, replaced (never queued) by the tick and the splash, taken by the present side.
  std::mutex scene_mutex;
  std::condition_variable scene_ready;
  ScenePtr newest_scene;

  // Written by the tick for the present side and the sound output.
  std::atomic<std::int64_t> published_tick{0};
  std::atomic<std::int64_t> underrun_tick{0};
  std::atomic<double> game_fps{0.0};
  std::atomic<double> worst_frame_ms{0.0};

  // Written by the window procedure, read by the tick (consumed events are exchanged).
  std::atomic<std::uint32_t> key_bits{0};
  // Keys and the left button pressed since the tick last took them (press_keys, press_pointer):
  // a press that is over before the next tick reads the input still reaches the game for a tick.
  // key_taps_taken is what the script machine's read took, for the tick's own look at new keys.
  std::atomic<std::uint32_t> key_taps{0};
  std::atomic<std::uint32_t> key_taps_taken{0};
  std::atomic<bool> pointer_tapped{false};
  std::atomic<int> pointer_x{0}, pointer_y{0};
  // The pointer is in the client area: false until its first move there and again once it has
  // left, so that no menu row is lit under a pointer that is not there.
  std::atomic<bool> pointer_known{false};
  std::atomic<int> pointer_down{0};
  std::atomic<bool> right_click{false};
  std::atomic<int> wheel_steps{0};
  std::atomic<bool> pointer_reset{false};
  std::atomic<bool> mouse_active{false};
  std::atomic<bool> shot_request{false};
  std::atomic<bool> dump_request{false};
  std::atomic<bool> settings_open{false};
  // Tab is held while the game window has the keyboard focus: kept from the window's own key
  // messages and cleared when it loses the focus, so that the tick learns it without a call into
  // the window system (under Wine a key-state call from another thread waits for the window's
  // drawing and then copies its picture to the display).
  std::atomic<bool> tab_held{false};
  std::atomic<bool> cursor_shown{false};
  std::atomic<int> client_width{0}, client_height{0};

  // Written by the tick.
  std::atomic<std::uint32_t> pad_bits{0};
  std::array<std::atomic<int>, 4> pad_sticks{};
  std::atomic<std::uint32_t> mouse_pad_bits{0};
  std::atomic<bool> mouse_in_menu{false};

  // The software rasterizer filters pictures bilinearly; false under KSN_NO_SMOOTH.
  std::atomic<bool> smooth_software{true};

  // Sound: no keep-alive mixing while the splash is up; blocks mixed ahead by the keep-alive hook.
  std::atomic<bool> audio_hold{false};
  std::atomic<std::int64_t> banked_mixes{0};
};

// Replaces the slot's scene (a scene not yet taken is dropped) and wakes one waiter.
void publish_scene(HostState& state, ScenePtr scene);

// Waits up to wait for a scene and takes it out of the slot; empty when none came or the quit flag
// is set.
ScenePtr take_scene(HostState& state, std::chrono::milliseconds wait);

// Sets the quit flag and wakes every waiter on the scene slot.
void set_quit(HostState& state);

// The window procedure's side of the keys and the left button. A press is held until its release
// and also latched until the tick takes it, so that a quick tap or a touchpad's click that begins
// and ends between two ticks (or while a tick runs long) is not lost.
void press_keys(HostState& state, std::uint32_t bits);
void release_keys(HostState& state, std::uint32_t bits);
void press_pointer(HostState& state);
void release_pointer(HostState& state);
// Neither held nor latched: a press that focus, a dialog or a lost capture took away never arrives.
void drop_keys(HostState& state);
void drop_pointer(HostState& state);

// The tick's side: what is held now or was pressed since the last take.
std::uint32_t take_keys(HostState& state);
bool take_pointer_down(HostState& state);

}  // namespace ksn
