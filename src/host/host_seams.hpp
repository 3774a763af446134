#pragma once
// The game host's view of everything around it, as small interfaces: the clock, the game window,
// the present side, the sound system, the pads, the mouse support and the button pictures. The
// host's decisions (the tick, pacing, input mixing, reports) are portable code over these; the
// Windows shell and the later subsystems fill them in, and the headless runner and the tests give
// fakes. Each null implementation here is the least that lets the game run without that part.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/image.hpp"
#include "input/controls.hpp"
#include "render/scene.hpp"

namespace ksn {

class VM;
struct HostState;

// Steady time as nanoseconds since the clock's own epoch.
using HostTime = std::chrono::nanoseconds;

class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual HostTime now() = 0;
  // Returns at time t: sleeps to 2 ms before it, then spins (the real clock); a fake jumps there.
  virtual void wait_until(HostTime t) = 0;
  // Sleeps about d (the splash fade's and the settings wait's 16 ms steps).
  virtual void sleep_for(HostTime d) = 0;
};

// The steady clock of the machine.
std::shared_ptr<HostClock> steady_host_clock();

// What the host asks of the game window.
enum class WindowMessage { hide_cursor, rebuild_cursor, close };

class WindowSide {
 public:
  virtual ~WindowSide() = default;
  // Posts a message to the game window; nothing when there is no window.
  virtual void post(WindowMessage message) = 0;
  // The game window is in front and the Tab key is held (the tick then skips its wait). Asked
  // by every tick, so it must not wait for the window's thread or its drawing.
  virtual bool tab_held_in_front() = 0;
};

// Starts the thread that shows the scenes of the slot; it holds state until it sees the quit flag.
class PresentSide {
 public:
  virtual ~PresentSide() = default;
  virtual void start(std::shared_ptr<HostState> state) = 0;
};

// The sound system as the host drives it. The null one mixes silence and plays nothing.
class SoundSide {
 public:
  virtual ~SoundSide() = default;
  // Whether a waveform output exists at all; without one the host runs as under KSN_NO_AUDIO.
  virtual bool has_output() const { return false; }
  virtual void start_preload() {}
  virtual void install(VM&) {}
  // frames stereo frames of interleaved 16-bit samples into out (2 x frames values).
  virtual void mix(std::int16_t* out, int frames);
  virtual void push_samples(const std::int16_t*, std::size_t) {}
  virtual std::size_t queued_samples() { return 0; }
  virtual std::size_t cushion() { return 4410; }
  // Starts the detached output thread; it holds state and this object until the quit flag is set.
  virtual void start_output(std::shared_ptr<HostState>) {}
  virtual int lip_sync(int) { return -1; }
};

// Builds the sound system of a game folder; a standard exception is a failed start.
using SoundFactory = std::function<std::shared_ptr<SoundSide>(const std::string& game_folder)>;

// The pads as the tick polls them.
class PadSide {
 public:
  virtual ~PadSide() = default;
  virtual void start(const ControlsOptions& options, const std::string& test_pad_kind) = 0;
  // The pads' bits; sticks gets the active pad's four stick values.
  virtual std::uint32_t poll(std::array<int, 4>& sticks) = 0;
  virtual void rumble(double strength, int duration_ms) = 0;
};

// The SDL pads of input/gamepad.hpp.
std::shared_ptr<PadSide> sdl_pad_side();

// The ten system pictures that the tick fetches for the mouse support each tick: (20, 0), (47, 0),
// (33, 0), (25, 0), (28, 0), (29, 0), (30, 0), (31, 0), (7, 0), (62, 2), in this order.
using PointerPictures = std::array<Picture, 10>;

// The pointer as the tick hands it to the mouse support: game units about the screen centre.
struct PointerInput {
  double x = 0, y = 0;
  bool inside = false;   // the pointer lies in the picture
  bool down = false;     // left button held
  bool pressed = false;  // left button went down this tick, inside
  bool right = false;    // a right click since the last tick, inside
  int wheel = 0;         // notches since the last tick, positive away from the user
};

// What the mouse support asks the engine to draw while it drives a menu.
struct MenuHighlight {
  std::int64_t owner = 0;
  std::array<double, 7> bar{0, 0, 0, 1, 1, 1, 0};  // left x, right x, height, red, green, blue, alpha
};

// The mouse support for the game's menus. The null one recognises no menu and asks for nothing.
class MouseSupport {
 public:
  virtual ~MouseSupport() = default;
  // Both states made anew with their first values, at the start of a run: unlike a reset (which
  // hands control back to keyboard and pad), the first menu then follows a resting pointer.
  virtual void start_states() {}
  virtual void reset_menu_state() {}
  virtual void reset_pointer_state() {}
  // True when it recognised a script menu and drove it; bits then holds the pad bits to add.
  virtual bool drive_menu(VM&, const Scene&, const PointerInput&, std::uint32_t& bits) {
    bits = 0;
    return false;
  }
  virtual MenuHighlight highlight() const { return {}; }
  virtual std::uint32_t pointer_to_pad(const Scene&, const PointerPictures&, const PointerInput&) { return 0; }
  // The pointer mapping's mode letter, '-' without a target.
  virtual char pointer_mode() const { return '-'; }
  // Keeps the first pointer sprite given; true only on the call that stored it.
  virtual bool store_cursor_picture(const Image&) { return false; }
  virtual bool cursor_in_shots() const { return false; }
  // Blends the cursor into an RGB frame with its hotspot at (x, y), size pixels tall.
  virtual void composite_cursor(std::vector<std::uint8_t>&, int, int, int, int, int) {}
  virtual int cursor_size(int height) const;
};

// The pad's button pictures and the PNG loader of the splash. The null one has no skins and no
// pictures, so the engine keeps its own placeholders and there is no splash.
class ButtonPictures {
 public:
  virtual ~ButtonPictures() = default;
  // Loads the skins of the folder; true when at least one picture was loaded.
  virtual bool load_skins(const std::string&) { return false; }
  virtual Picture button_picture(int, double) { return nullptr; }
  virtual Picture load_png_image(const std::string&) { return nullptr; }
};

}  // namespace ksn
