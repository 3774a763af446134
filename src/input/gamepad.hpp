#pragma once
// Gamepads through SDL3's gamepad subsystem, polled once per game tick (SDL's event queue is not
// used): bringing SDL up and down, the mapping files, opening and dropping pads as they come and
// go, reading them into GameButton bits through the user's pad map or the default layout, the
// sticks, the input source, rumble, and what the launcher's Controls and Pad mapping dialogs need.
//
// SDL and the list of open pads are used by one thread at a time (the game host thread while the
// game runs; the window thread in the launcher's Controls dialog while the game waits); a mutex
// makes that hand-over safe. The pad map and the options live under the controls lock
// (controls.hpp).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "data/settings_table.hpp"
#include "input/controls.hpp"

namespace ksn {

struct PadButtonInfo {
  const char* name;   // the settings value of "pad_" keys
  const char* label;  // an English UI text
  int button;         // the SDL gamepad button, -1 for the triggers
  int axis;           // for the triggers: the SDL gamepad axis, pressed beyond 4000
};

inline constexpr int pad_button_count = 16;

// The sixteen pad buttons; a row number is how PadMap, the settings and the launcher name one.
std::span<const PadButtonInfo> pad_button_table();

// Left x, left y, right x, right y, each -128 to 127.
using PadSticks = std::array<int, 4>;

// Copies the options into pad_options, brings SDL's gamepad subsystem up and loads the mapping
// files: the one shipped beside the program first, then the user's, so that a line the user added
// wins over the shipped one for the same pad. Of each file SDL sees what pad_mapping_lines keeps
// (a bounded start, each line once); a file cut there says so in one line on the standard error
// stream. Attaches the virtual test pad when test_pad_kind is
// not empty. False, with one line on the standard error stream, when SDL cannot start; the game
// then runs on keyboard and mouse. Called again while the pads are up, it only sets the options.
bool start_pads(const ControlsOptions& options, std::string_view test_pad_kind);

// Closes every pad and the test pad and shuts SDL's gamepad subsystem down.
void stop_pads();

bool pads_available();

// The OR of the bits of all pads (0 when pads are unavailable). sticks gets the values of the first
// pad, in opening order, that has a stick beyond 16000 on some axis; else all 0.
std::uint32_t poll_pads(PadSticks& sticks);

// Opens pads that appeared and drops those that went. A pad that fails to open is tried again
// after a wait that grows with each failure (pad_backoff.hpp).
void refresh_pads();

void load_pad_map(const SettingGetter& getter);

// The row whose settings name is name; -1 when none (the empty name included).
int pad_button_row(std::string_view name);

// The default layout's pad button row for a game-button row, given the confirm side.
int default_pad_button(int game_row, bool south_confirms);

// The pad map's entry for a game-button row; -1 outside 0 to 13.
int pad_map_entry(int game_row);

// The row's label or settings name; empty outside 0 to 15.
std::string pad_button_label(int row);
std::string pad_button_name(int row);

// The lowest pad button row pressed now on any pad that was not pressed at the previous call; -1
// when none or when pads are unavailable.
int first_new_pad_button();

// Rumbles the pad opened last, strength clamped to 0 to 1 on both motors. False when no pad is open
// or SDL refuses.
bool rumble_pad(double strength, int duration_ms);

// The user's mapping file beside the settings file; empty without a data folder.
std::string gamecontrollerdb_path();
// The mapping file shipped beside the program (in SDL's base path, the program's folder), which
// start_pads loads before the user's; empty when it is not there.
std::string shipped_pad_mappings_path();

// Adds pasted mapping lines to the user's mapping file and returns how many were new (a line is
// there already when the file holds it as a whole line); on -1 nothing was written and message
// holds the translated reason, among them a file that the new lines would take past what
// start_pads reads of it. A line without a "platform:" field gets this platform's, since SDL
// skips lines that name none.
int add_pad_mappings(std::string_view text, std::string& message);

// Attaches a virtual pad ("ps5", "ps4", "xbox", "switch", anything else a generic pad) and opens
// it as the test pad; KSN_FAKE_PAD_TAP makes it hold south for 8 polls from that poll number.
void attach_test_pad(std::string_view kind);

// The SettingChangeHooks slot: load_pad_map through config_get.
void reload_pad_map();

}  // namespace ksn
