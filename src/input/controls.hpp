#pragma once
// The game's fourteen buttons, the keyboard map onto them, how a key is shown, the controls
// options and the record of the input source used last.
//
// The key map, the pad map and the controls options are replaced whole under one lock that their
// readers take too: they are reloaded on whichever thread stores a setting while the window
// procedure, the tick and the present thread read them, and a reader must see the old table or the
// new one, never a mixture. The input source is an atomic family plus a text under its own mutex.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "data/settings_table.hpp"

namespace ksn {

// The mask in which keyboard, pads, mouse and scripted presses hand the game its buttons (ORed).
struct GameButton {
  static constexpr std::uint32_t l2 = 0x1;
  static constexpr std::uint32_t r2 = 0x2;
  static constexpr std::uint32_t l = 0x4;
  static constexpr std::uint32_t r = 0x8;
  static constexpr std::uint32_t triangle = 0x10;
  static constexpr std::uint32_t confirm = 0x20;
  static constexpr std::uint32_t cancel = 0x40;
  static constexpr std::uint32_t square = 0x80;
  static constexpr std::uint32_t select = 0x100;
  static constexpr std::uint32_t start = 0x800;
  static constexpr std::uint32_t up = 0x1000;
  static constexpr std::uint32_t right = 0x2000;
  static constexpr std::uint32_t down = 0x4000;
  static constexpr std::uint32_t left = 0x8000;
};

// The families of button pictures; a pad of the xbox family confirms with its south button unless
// the confirm option says otherwise.
struct PadFamily {
  static constexpr int keyboard = 0;
  static constexpr int xbox = 1;
  static constexpr int playstation = 2;
};

struct GameButtonInfo {
  std::uint32_t bit;
  const char* name;   // the settings keys are "key_" and "pad_" followed by it
  const char* label;  // an English UI text, translated for display
  int default_key;    // a virtual-key code
};

inline constexpr int game_button_count = 14;

// One virtual-key code per game-button row.
using KeyMap = std::array<int, game_button_count>;
// One PadButtonInfo row per game-button row, or -1 for the default layout.
using PadMap = std::array<int, game_button_count>;

// What a key shows: a label ("Ctrl", "F5", "A") or one of the names of key_symbol_labels, never
// both. A key outside the known set has the label "?".
struct KeyCap {
  std::string label;
  std::string symbol;
};

struct SymbolLabel {
  const char* symbol;
  const char* label;  // an English UI text
};

// The symbol keys: up, down, left, right, enter, backspace, shift, space, tab.
std::span<const SymbolLabel> key_symbol_labels();

struct ControlsOptions {
  int fallback = PadFamily::playstation;  // the family of pads of a type the program does not know
  int confirm = -1;                       // -1 automatic, 0 south, 1 east
  int glyphs = -1;                        // -1 follow the input source, else the forced PadFamily
};

// The 14 rows in their fixed order, which is also the order of KeyMap and PadMap.
std::span<const GameButtonInfo> game_button_table();

// The leading decimal number of text as the C library's atol reads it (leading white space, an
// optional sign, digits; anything else ends it; no digits give 0), saturated to the int range
// rather than overflowing.
int leading_number(std::string_view text);

// Rebuilds the key map from "key_" + name through the getter. A value outside 1 to 255, or a key
// the window keeps (is_reserved_key), gives the row its default key; so does a code that an
// earlier row already holds, compared row by row against the earlier entries as they then stand
// (a default key that an earlier row holds stays, and then presses both).
void load_key_map(const SettingGetter& getter);

// The OR of the bits of the rows mapped to the key. For the generic Shift, Ctrl or Alt code with no
// row of its own, the bits of both its left and right codes.
std::uint32_t bits_for_key(int virtual_key);

// bits_for_key for a key message, whose key data (the message's lParam) tells the left and right
// modifier apart: for the generic Shift, Ctrl or Alt code with no row of its own, only the bits of
// the side that was pressed (right Shift by its scan code 0x36, right Ctrl and Alt by the
// extended-key flag), so that two buttons on the two sides of one modifier stay apart.
std::uint32_t bits_for_key_message(int virtual_key, std::uint32_t key_data);

// The key of the row with that bit; 0 when the value is not one of the 14 bits.
int key_for_button(std::uint32_t bit);

// Esc and F8 to F11, which the game window keeps for itself.
bool is_reserved_key(int virtual_key);

KeyCap key_cap_info(int virtual_key);

// key_cap_info of key_for_button; both parts empty when the button has no key.
KeyCap button_key_cap(std::uint32_t bit);

// The key's label, else the English label of its symbol, else "?"; the caller translates it.
std::string key_display_name(int virtual_key);

// Asks the getter for "confirm", "fallback" and "glyphs", in that order; the values are compared
// exactly: "south"/"east", "xbox", "keyboard"/"xbox"/"playstation"; anything else is the default.
ControlsOptions read_controls_options(const std::function<std::string(const char* key)>& getter);

void set_controls_options(const ControlsOptions& options);

// The current controls options (pad_options).
ControlsOptions pad_options();

// Marks the keyboard as the input source; the window procedure calls it for every key press that
// has game-button bits.
void use_keyboard_source();

// Marks a pad as the input source: its family and its name with " (xbox)" or " (playstation)".
void use_pad_source(int family, const std::string& pad_name);

// The forced glyph family when the option forces one, else the family of the last input source.
int current_glyph_family();

// The input source's text, with " [forced]" while the glyphs option forces a family.
std::string input_source_name();

// What on_setting_changed re-applies after every stored setting, for the SettingChangeHooks slots
// of the controls: the options through config_lookup (no environment overrides), the key map
// through config_get.
void reload_controls_options();
void reload_key_map();

}  // namespace ksn
