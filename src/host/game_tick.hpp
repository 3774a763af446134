#pragma once
// The host's per-tick function and the small callbacks it hands the script machine. The script
// machine calls game_tick once for every tick it advances, after reading the tick's buttons; the
// tick steps the engine, keeps the sound fed, serves the debug keys, polls the pads, turns the
// mouse into touch state and pad bits, publishes the frame's scene and waits for the 60 Hz
// deadline. All of it runs on the game host thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_seams.hpp"
#include "host/host_state.hpp"
#include "vm/vm.hpp"

namespace ksn {

class Graphics;

// A button press driven by KSN_PRESSES: held while first_tick <= published tick <= last_tick.
struct ScriptedPress {
  std::uint32_t bits = 0;
  std::int64_t last_tick = 0;
  std::int64_t first_tick = 0;
};

inline constexpr std::int64_t tick_period_us = 16667;
inline constexpr int start_gate_ticks = 31;
inline constexpr int frames_per_tick = 735;
// The keep-alive hook stops mixing ahead once the queue holds this many samples.
inline constexpr std::size_t keepalive_queue_limit = 13230;

// What the tick keeps between calls, and the services it drives.
struct TickContext {
  HostTime deadline{};
  HostTime last_tick_time{};
  bool started = true;  // false while a splash waits for the start gate
  int start_gate = start_gate_ticks;
  std::function<void()> splash_fade;  // run once, when the gate opens
  bool prev_button_down = false;
  ScenePtr last_scene;
  double worst_in_window = 0;
  std::int64_t steps_at_last_row = 0;
  std::vector<std::array<float, 3>> profile_rows;  // frame ms, tick, steps
  int ticks_in_window = 0;
  HostTime window_start{};
  std::int64_t period_us = tick_period_us;

  // Read once per run.
  bool no_audio = true;
  bool profile_frames = false;
  bool input_log = false;
  std::uint32_t last_logged_input = 0;
  std::uint32_t previous_buttons = 0;  // keyboard and pad bits of the previous tick
  // Where the F9, F10 and profile files go (the working folder's "build").
  std::string debug_folder = "build";

  std::shared_ptr<HostState> state;
  std::shared_ptr<HostClock> clock;
  std::shared_ptr<WindowSide> window;
  std::shared_ptr<SoundSide> sound;
  std::shared_ptr<PadSide> pads;
  std::shared_ptr<MouseSupport> mouse;
  std::shared_ptr<Graphics> graphics;  // may be empty: then nothing is stepped or drawn
  std::vector<std::int16_t> mix_buffer;
};

// Sets the pacing and the statistics window to start now.
void restart_pacing(TickContext& context);

void game_tick(TickContext& context, VM& vm);

// The buttons of the tick: keyboard | pads | mouse | every scripted press held at the published tick.
std::uint32_t read_input_bits(HostState& state, const std::vector<ScriptedPress>& presses);

// The keep-alive hook: mixes one block ahead unless the splash holds the sound or the queue is full.
void pump_audio(HostState& state, SoundSide& sound, std::vector<std::int16_t>& buffer);

// The rumble hook: a rumble of 250 ms at the strength when on; nothing when off.
void rumble_request(PadSide& pads, double strength, bool on);

// One tick of the touch panel from the mouse: (x, y) in game units with the interface scale undone.
// A press that moves more than 6 units is a drag; one released within 40 ticks otherwise is a tap.
void update_touch(TouchState& touch, double x, double y, bool down, std::int64_t tick);

// The thread dump of F10: the tick, the last 40 printed lines and every script thread's frames.
std::string thread_dump(const VM& vm);

}  // namespace ksn
