/*
 * Turns keys into game-button bits and back, and decides which button family the pictures show.
 * Settings text goes through a getter into a complete local table or option set, which then
 * replaces the shared one under controls_mutex; readers copy the shared value out under the same
 * lock and work on the copy. The input source used last is kept apart, as an atomic family and a
 * text whose writers hold input_source_mutex. The glyphs option can override that family without
 * changing the record.
 */
#include "input/controls.hpp"

#include <atomic>
#include <climits>
#include <mutex>

#include "data/settings_store.hpp"
#include "input/controls_state.hpp"
#include "input/virtual_keys.hpp"

namespace ksn {

namespace {

// A row's position is its index in KeyMap and PadMap, and in load_key_map the earlier row keeps a
// key that two rows claim, so the order matters. Letter keys have their upper-case ASCII code as
// virtual-key code, hence the character literals.
constexpr std::array<GameButtonInfo, game_button_count> buttons{{
    {GameButton::up, "up", "Up", vk::up},
    {GameButton::down, "down", "Down", vk::down},
    {GameButton::left, "left", "Left", vk::left},
    {GameButton::right, "right", "Right", vk::right},
    {GameButton::confirm, "confirm", "Confirm (circle)", 'Z'},
    {GameButton::cancel, "cancel", "Cancel (cross)", 'X'},
    {GameButton::square, "square", "Square", 'A'},
    {GameButton::triangle, "triangle", "Triangle", 'S'},
    {GameButton::l, "l", "L", 'Q'},
    {GameButton::r, "r", "R", 'W'},
    {GameButton::l2, "l2", "L2", 'E'},
    {GameButton::r2, "r2", "R2", 'R'},
    {GameButton::start, "start", "Start", vk::enter},
    {GameButton::select, "select", "Select", vk::backspace},
}};

// Holds each symbol name that key_cap_info returns. A symbol added there without a row here would
// be shown by key_display_name as "?".
constexpr std::array<SymbolLabel, 9> symbol_labels{{
    {"up", "Up arrow"},
    {"down", "Down arrow"},
    {"left", "Left arrow"},
    {"right", "Right arrow"},
    {"enter", "Enter"},
    {"backspace", "Backspace"},
    {"shift", "Shift"},
    {"space", "Space"},
    {"tab", "Tab"},
}};

KeyMap default_keys() {
  KeyMap keys{};
  for (int i = 0; i < game_button_count; ++i) keys[i] = buttons[i].default_key;
  return keys;
}

// The fill is needed because 0 is a valid row number; only -1 means the default layout.
PadMap default_pad_map() {
  PadMap pads;
  pads.fill(-1);
  return pads;
}

// The one lock over the key map, the pad map and the controls options. The key map starts with the
// default keys, which is what a first read of an empty map would fill in.
std::mutex controls_mutex;
KeyMap key_map = default_keys();
PadMap pad_map = default_pad_map();
ControlsOptions options;

// Written only under input_source_mutex, together with the text, but atomic so that
// use_keyboard_source and current_glyph_family can read it without that lock.
std::atomic<int> source_family{PadFamily::keyboard};
std::mutex input_source_mutex;
std::string input_source = "keyboard";

// Goes through all rows instead of stopping at the first match, since two buttons may share a key
// and both must then be pressed.
std::uint32_t bits_in(const KeyMap& keys, int virtual_key) {
  std::uint32_t bits = 0;
  for (int i = 0; i < game_button_count; ++i) {
    if (keys[i] == virtual_key) bits |= buttons[i].bit;
  }
  return bits;
}

// The left and right codes of a generic modifier code; {0, 0} for any other code.
std::array<int, 2> modifier_sides(int virtual_key) {
  switch (virtual_key) {
    case vk::shift: return {vk::left_shift, vk::right_shift};
    case vk::control: return {vk::left_control, vk::right_control};
    case vk::alt: return {vk::left_alt, vk::right_alt};
    default: return {0, 0};
  }
}

// The copy is made before the lock is released, so a caller can search it several times and see
// one map even if a reload happens in between.
KeyMap current_keys() {
  std::lock_guard lock(controls_mutex);
  return key_map;
}

}  // namespace

std::span<const SymbolLabel> key_symbol_labels() { return symbol_labels; }

std::span<const GameButtonInfo> game_button_table() { return buttons; }

int leading_number(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Holding the value at INT_MAX + 1 keeps the next multiplication within long long and still
    // lets a negative number reach INT_MIN: "-2147483648" comes out exact, while the same digits
    // without the sign are cut to INT_MAX below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

void load_key_map(const SettingGetter& getter) {
  KeyMap keys{};
  for (int i = 0; i < game_button_count; ++i) {
    const int code = leading_number(getter(std::string("key_") + buttons[i].name));
    // Text without leading digits reads as 0 and so takes the default, while "90abc" reads as 90,
    // the Z key.
    keys[i] = code >= 1 && code <= 255 && !is_reserved_key(code) ? code : buttons[i].default_key;
  }
  // With 65 (A) stored for both confirm and cancel, confirm keeps it and cancel returns to X. If
  // square has no stored key, its default is also A; resetting it changes nothing, so A presses
  // confirm and square. A reset row is compared only with the earlier rows still to come, not
  // again with those already passed.
  for (int j = 1; j < game_button_count; ++j) {
    for (int k = 0; k < j; ++k) {
      if (keys[j] == keys[k]) keys[j] = buttons[j].default_key;
    }
  }
  // Locked only now, so the getter runs without controls_mutex and readers wait just for the copy.
  std::lock_guard lock(controls_mutex);
  key_map = keys;
}

std::uint32_t bits_for_key(int virtual_key) {
  const KeyMap keys = current_keys();
  const std::uint32_t bits = bits_in(keys, virtual_key);
  // A row mapped to the generic code itself takes precedence; the left and right codes are tried
  // only when there is none.
  if (bits != 0) return bits;
  const std::array<int, 2> sides = modifier_sides(virtual_key);
  if (sides[0] == 0) return 0;
  return bits_in(keys, sides[0]) | bits_in(keys, sides[1]);
}

std::uint32_t bits_for_key_message(int virtual_key, std::uint32_t key_data) {
  const KeyMap keys = current_keys();
  const std::uint32_t bits = bits_in(keys, virtual_key);
  if (bits != 0) return bits;
  const std::array<int, 2> sides = modifier_sides(virtual_key);
  if (sides[0] == 0) return 0;
  // Key data: bits 16 to 23 the scan code, bit 24 the extended-key flag. Both Shift keys are
  // plain keys that differ only in their scan code; right Ctrl and right Alt are extended keys.
  constexpr std::uint32_t right_shift_scan_code = 0x36;
  // Shift with key data 0x00360001 has scan code 0x36 and selects the right side. Ctrl with
  // 0x011D0001 has bit 24 set and is the right key; with 0x001D0001 it is the left one.
  const bool right =
      virtual_key == vk::shift ? ((key_data >> 16) & 0xFF) == right_shift_scan_code : ((key_data >> 24) & 1) != 0;
  return bits_in(keys, sides[right ? 1 : 0]);
}

int key_for_button(std::uint32_t bit) {
  const KeyMap keys = current_keys();
  for (int i = 0; i < game_button_count; ++i) {
    // Compares the whole value, so a mask with several buttons ORed together finds no row and
    // gives 0.
    if (buttons[i].bit == bit) return keys[i];
  }
  return 0;
}

bool is_reserved_key(int virtual_key) {
  return virtual_key == vk::escape || (virtual_key >= vk::f8 && virtual_key <= vk::f11);
}

KeyCap key_cap_info(int virtual_key) {
  const auto label = [](std::string text) { return KeyCap{std::move(text), {}}; };
  const auto symbol = [](std::string name) { return KeyCap{{}, std::move(name)}; };
  switch (virtual_key) {
    case vk::backspace: return symbol("backspace");
    case vk::tab: return symbol("tab");
    case vk::enter: return symbol("enter");
    case vk::shift:
    case vk::left_shift:
    case vk::right_shift: return symbol("shift");
    case vk::control:
    case vk::left_control:
    case vk::right_control: return label("Ctrl");
    case vk::alt:
    case vk::left_alt:
    case vk::right_alt: return label("Alt");
    case vk::space: return symbol("space");
    case vk::page_up: return label("PgUp");
    case vk::page_down: return label("PgDn");
    case vk::end: return label("End");
    case vk::home: return label("Home");
    case vk::left: return symbol("left");
    case vk::up: return symbol("up");
    case vk::right: return symbol("right");
    case vk::down: return symbol("down");
    case vk::insert: return label("Ins");
    case vk::del: return label("Del");
    case 186: return label(";");
    case 187: return label("=");
    case 188: return label(",");
    case 189: return label("-");
    case 190: return label(".");
    case 191: return label("/");
    case 192: return label("`");
    case 219: return label("[");
    case 220: return label("\\");
    case 221: return label("]");
    case 222: return label("'");
    default: break;
  }
  if ((virtual_key >= vk::digit_0 && virtual_key <= vk::digit_0 + 9) ||
      (virtual_key >= vk::letter_a && virtual_key <= vk::letter_a + 25)) {
    // Digit and letter codes equal their ASCII characters, so 65 becomes "A" directly.
    return label(std::string(1, static_cast<char>(virtual_key)));
  }
  if (virtual_key >= vk::numpad_0 && virtual_key <= vk::numpad_0 + 9) {
    // The "N" keeps the number pad apart from the digit row: numpad_0 + 5 shows "N5", the digit
    // key "5".
    return label(std::string("N").append(std::to_string(virtual_key - vk::numpad_0)));
  }
  if (virtual_key >= vk::f1 && virtual_key <= vk::f1 + 23)
    return label(std::string("F").append(std::to_string(virtual_key - vk::f1 + 1)));
  return label("?");
}

KeyCap button_key_cap(std::uint32_t bit) {
  const int key = key_for_button(bit);
  // Key 0 must not reach key_cap_info, which would label it "?"; the empty cap makes
  // key_cap_picture draw a bare key base instead.
  return key != 0 ? key_cap_info(key) : KeyCap{};
}

std::string key_display_name(int virtual_key) {
  const KeyCap cap = key_cap_info(virtual_key);
  if (!cap.label.empty()) return cap.label;
  for (const SymbolLabel& row : symbol_labels) {
    if (cap.symbol == row.symbol) return row.label;
  }
  return "?";
}

ControlsOptions read_controls_options(const std::function<std::string(const char* key)>& getter) {
  const std::string confirm = getter("confirm");
  const std::string fallback = getter("fallback");
  const std::string glyphs = getter("glyphs");
  ControlsOptions read;
  // The comparison is case-sensitive, so "South" counts as automatic.
  read.confirm = confirm == "south" ? 0 : confirm == "east" ? 1 : -1;
  read.fallback = fallback == "xbox" ? PadFamily::xbox : PadFamily::playstation;
  read.glyphs = glyphs == "keyboard"      ? PadFamily::keyboard
                : glyphs == "xbox"        ? PadFamily::xbox
                : glyphs == "playstation" ? PadFamily::playstation
                                          : -1;
  return read;
}

void set_controls_options(const ControlsOptions& new_options) {
  std::lock_guard lock(controls_mutex);
  options = new_options;
}

ControlsOptions pad_options() {
  std::lock_guard lock(controls_mutex);
  return options;
}

void use_keyboard_source() {
  // The common case, a key press while the keyboard already is the source, takes no lock. The
  // switch itself changes the family and the text under the one mutex, so that a pad taking the
  // source at the same moment cannot leave the family of one source with the text of the other.
  if (source_family.load() == PadFamily::keyboard) return;
  std::lock_guard lock(input_source_mutex);
  // Tested again under the lock, because another thread may have made the switch since the first
  // test.
  if (source_family.exchange(PadFamily::keyboard) == PadFamily::keyboard) return;
  input_source = "keyboard";
}

void use_pad_source(int family, const std::string& pad_name) {
  std::lock_guard lock(input_source_mutex);
  source_family.store(family);
  // Any family other than xbox is named playstation here.
  input_source = pad_name + (family == PadFamily::xbox ? " (xbox)" : " (playstation)");
}

int current_glyph_family() {
  const int glyphs = pad_options().glyphs;
  // The test is >= 0 because PadFamily::keyboard is 0: forcing "keyboard" shows key caps even
  // while a pad is the source.
  return glyphs >= 0 ? glyphs : source_family.load();
}

std::string input_source_name() {
  // pad_options has released controls_mutex before the next lock is taken, so the two mutexes are
  // never held together and cannot deadlock.
  const bool forced = pad_options().glyphs >= 0;
  std::lock_guard lock(input_source_mutex);
  return forced ? input_source + " [forced]" : input_source;
}

void reload_controls_options() { set_controls_options(read_controls_options(config_lookup)); }

void reload_key_map() { load_key_map(config_get); }

ControlsState controls_state() {
  std::lock_guard lock(controls_mutex);
  // Reads the three variables directly under one lock, so they belong to the same moment. Calling
  // current_keys or pad_options here would lock the non-recursive mutex a second time.
  return {key_map, pad_map, options};
}

// Stores the map unchecked, so the caller must supply valid row numbers or -1.
void replace_pad_map(const PadMap& map) {
  std::lock_guard lock(controls_mutex);
  pad_map = map;
}

}  // namespace ksn
