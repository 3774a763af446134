#pragma once
// The game host: run_game is the body of the game host thread. It shows the splash, starts the
// present side, builds the script machine, the graphics engine and the sound system, connects
// them to each other and to the host through hooks, runs the scripts until they end, and turns a
// script error or a failed start into a crash report and a message box.
//
// The entry (or a test) hands it a HostServices record; whatever it leaves empty gets the null
// form of that service, so that the game also runs headless.

#include <memory>
#include <string>
#include <vector>

#include "graphics/image.hpp"
#include "host/host_seams.hpp"
#include "host/host_state.hpp"

namespace ksn {

struct HostServices {
  std::shared_ptr<HostState> state;          // empty: a new one
  std::shared_ptr<HostClock> clock;          // empty: the steady clock
  std::shared_ptr<WindowSide> window;        // empty: no window
  std::shared_ptr<PresentSide> present;      // empty: nothing is shown
  SoundFactory make_sound;                   // empty: silence, as under KSN_NO_AUDIO
  std::shared_ptr<PadSide> pads;             // empty: the SDL pads
  std::shared_ptr<MouseSupport> mouse;       // empty: no mouse support for menus
  std::shared_ptr<ButtonPictures> buttons;   // empty: no skins and no splash
  std::string save_dir_option;               // --save-dir
};

// Fills every empty member with its default.
HostServices complete_services(HostServices services);

enum class GameEnd {
  normal,        // the scripts ended
  script_error,  // a script (or a failure while the game ran) stopped the game
  failed_start,  // the game could not be built or started
};

struct GameReport {
  GameEnd end = GameEnd::normal;
  std::string error;           // the fatal text or the exception's text
  std::string report_path;     // crash.txt, empty when none was written (or none was needed)
  std::string saves_moved_to;  // the folder the save files went to, empty when none moved
};

// Runs the game of the folder to its end, then sets the quit flag, wakes the scene slot's waiters
// and asks the window to close. Returns how it ended.
GameReport run_game(const std::string& game_folder, HostServices services);

// Puts a one-item scene of the whole picture at the alpha into the slot.
void publish_splash(HostState& state, const Picture& picture, double alpha);

// When the splash fade ends, in seconds after the start: 4.0 without input, else 0.3 after the
// first input seen after 0.8 s (never after 4.0); and the alpha at time t.
struct SplashTiming {
  double first_input = -1;  // below 0: none yet
  void see(double t, bool input);
  double end() const;
  double alpha(double t) const;
};

// Whether the keyboard, the pads or the mouse are active now, for the splash's fade. The keys
// tapped and the click latched since the last look are taken, so that the input that ends the
// splash does not also reach the game's first tick.
bool take_splash_input(HostState& state, PadSide& pads);

// Runs the fade: publishes the splash at the fading alpha every 16 ms until its end time or the
// quit flag. input() tells whether the keyboard, the pads or the mouse are active now.
void fade_splash(HostState& state, HostClock& clock, HostTime start, const Picture& picture,
                 const std::function<bool()>& input);

// The warm-up list: at most 12 names, trailing blanks and carriage returns cut, empty lines skipped.
std::vector<std::string> read_warm_list(const std::string& path);
// This run's slow pictures first, then the start list's other names; 12 names at most.
void write_warm_list(const std::string& path, const std::vector<std::string>& slow,
                     const std::vector<std::string>& start_list);
// The list's place beside the settings file; empty without a data folder (no list then).
std::string warm_list_path();

// Whether a fatal text comes from the game's save readers (GameParam.restore, ShioriData.restore
// or a method of MemoryCardCheck), judged by the frames of its trace only.
bool error_from_save_readers(const std::string& fatal_text);

// Moves every regular file whose name begins with "vita_" into folder/unreadable-<seconds>;
// returns the destination (UTF-8) when at least one moved, else empty.
std::string move_saves_aside(const std::string& save_folder, long long seconds);

}  // namespace ksn
