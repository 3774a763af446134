#include "input/gamepad.hpp"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "data/atomic_file.hpp"
#include "data/folders.hpp"
#include "data/process.hpp"
#include "data/settings_store.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "input/controls_state.hpp"
#include "input/pad_backoff.hpp"
#include "input/pad_libraries.hpp"
#include "input/pad_mapping_lines.hpp"

namespace ksn {

namespace {

namespace fs = std::filesystem;

constexpr std::array<PadButtonInfo, pad_button_count> pad_buttons{{
    {"south", "South button", SDL_GAMEPAD_BUTTON_SOUTH, -1},
    {"east", "East button", SDL_GAMEPAD_BUTTON_EAST, -1},
    {"west", "West button", SDL_GAMEPAD_BUTTON_WEST, -1},
    {"north", "North button", SDL_GAMEPAD_BUTTON_NORTH, -1},
    {"leftshoulder", "Left shoulder", SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, -1},
    {"rightshoulder", "Right shoulder", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, -1},
    {"lefttrigger", "Left trigger", -1, SDL_GAMEPAD_AXIS_LEFT_TRIGGER},
    {"righttrigger", "Right trigger", -1, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER},
    {"back", "Back button", SDL_GAMEPAD_BUTTON_BACK, -1},
    {"start", "Start button", SDL_GAMEPAD_BUTTON_START, -1},
    {"dpup", "D-pad up", SDL_GAMEPAD_BUTTON_DPAD_UP, -1},
    {"dpdown", "D-pad down", SDL_GAMEPAD_BUTTON_DPAD_DOWN, -1},
    {"dpleft", "D-pad left", SDL_GAMEPAD_BUTTON_DPAD_LEFT, -1},
    {"dpright", "D-pad right", SDL_GAMEPAD_BUTTON_DPAD_RIGHT, -1},
    {"leftstick", "Left stick click", SDL_GAMEPAD_BUTTON_LEFT_STICK, -1},
    {"rightstick", "Right stick click", SDL_GAMEPAD_BUTTON_RIGHT_STICK, -1},
}};

// Pad button rows of the default layout, per game-button row; confirm and cancel are set by side.
constexpr int row_south = 0;
constexpr int row_east = 1;
constexpr std::array<int, game_button_count> default_layout{10, 11, 12, 13, row_south, row_east, 2,
                                                            3,  4,  5,  6,  7,         9,        8};
constexpr int confirm_row = 4;
constexpr int cancel_row = 5;

constexpr int trigger_threshold = 4000;
constexpr int stick_threshold = 16000;
constexpr const char* mapping_file_name = "gamecontrollerdb.txt";

// The joystick and gamepad event types (SDL keeps them in these two blocks of 0x600 to 0x6FF).
constexpr Uint32 first_pad_event = SDL_EVENT_JOYSTICK_AXIS_MOTION;
constexpr Uint32 last_pad_event = SDL_EVENT_JOYSTICK_AXIS_MOTION + 0xFF;

// The pads are polled and nothing drains SDL's event queue, so no pad event may stay in it: the
// event types are switched off at the start, and the few that SDL queues regardless (the arrival
// of a gamepad) are dropped after every update.
void switch_pad_events_off() {
  SDL_SetGamepadEventsEnabled(false);
  SDL_SetJoystickEventsEnabled(false);
  for (Uint32 type = first_pad_event; type <= last_pad_event; ++type) SDL_SetEventEnabled(type, false);
}

void drop_pad_events() { SDL_FlushEvents(first_pad_event, last_pad_event); }

struct GamepadCloser {
  void operator()(SDL_Gamepad* pad) const { SDL_CloseGamepad(pad); }
};

// One open pad. The family is fixed when it is opened.
struct Gamepad {
  SDL_JoystickID id = 0;
  std::unique_ptr<SDL_Gamepad, GamepadCloser> handle;
  int family = PadFamily::playstation;
  std::uint32_t last_bits = 0;
  std::string name;
};

struct PadRead {
  std::uint32_t bits = 0;
  PadSticks sticks{};
  bool moved = false;
};

// Everything below is used under pads_mutex; pads_up is atomic so that pads_available needs no lock.
std::mutex pads_mutex;
std::atomic<bool> pads_up{false};
std::vector<Gamepad> open_pads;
SDL_Joystick* test_pad = nullptr;
int test_pad_tap = -1;
std::int64_t test_pad_polls = 0;
std::uint32_t last_pad_rows = 0;
PadBackoff open_backoff;
std::uint64_t refresh_count = 0;

bool south_confirms(int family, const ControlsOptions& options) {
  return options.confirm == 0 || (options.confirm == -1 && family == PadFamily::xbox);
}

int family_of_type(SDL_GamepadType type, int fallback) {
  switch (type) {
    case SDL_GAMEPAD_TYPE_XBOX360:
    case SDL_GAMEPAD_TYPE_XBOXONE: return PadFamily::xbox;
    case SDL_GAMEPAD_TYPE_PS3:
    case SDL_GAMEPAD_TYPE_PS4:
    case SDL_GAMEPAD_TYPE_PS5: return PadFamily::playstation;
    default: return fallback;
  }
}

// The set of PadButtonInfo rows pressed on the pad, bit i for row i.
std::uint32_t pressed_rows(SDL_Gamepad* pad) {
  std::uint32_t rows = 0;
  for (int i = 0; i < pad_button_count; ++i) {
    const PadButtonInfo& row = pad_buttons[i];
    const bool down = row.button >= 0
                          ? SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(row.button))
                          : SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(row.axis)) > trigger_threshold;
    if (down) rows |= 1u << i;
  }
  return rows;
}

PadRead read_pad(const Gamepad& pad, const ControlsState& state) {
  PadRead read;
  const bool south = south_confirms(pad.family, state.options);
  const std::uint32_t rows = pressed_rows(pad.handle.get());
  const std::span<const GameButtonInfo> buttons = game_button_table();
  for (int i = 0; i < game_button_count; ++i) {
    int row = state.pads[i];
    if (row < 0 || row >= pad_button_count) row = default_pad_button(i, south);
    if (rows & (1u << row)) read.bits |= buttons[i].bit;
  }
  const std::array<int, 4> axes{
      SDL_GetGamepadAxis(pad.handle.get(), SDL_GAMEPAD_AXIS_LEFTX),
      SDL_GetGamepadAxis(pad.handle.get(), SDL_GAMEPAD_AXIS_LEFTY),
      SDL_GetGamepadAxis(pad.handle.get(), SDL_GAMEPAD_AXIS_RIGHTX),
      SDL_GetGamepadAxis(pad.handle.get(), SDL_GAMEPAD_AXIS_RIGHTY),
  };
  // The left stick doubles as the d-pad.
  if (axes[1] < -stick_threshold) read.bits |= GameButton::up;
  if (axes[1] > stick_threshold) read.bits |= GameButton::down;
  if (axes[0] < -stick_threshold) read.bits |= GameButton::left;
  if (axes[0] > stick_threshold) read.bits |= GameButton::right;
  for (int i = 0; i < 4; ++i) {
    read.sticks[i] = axes[i] / 256;  // truncated toward zero: -128 to 127
    if (axes[i] > stick_threshold || axes[i] < -stick_threshold) read.moved = true;
  }
  return read;
}

// Holds the test pad's south button during polls tap to tap + 7 (counted from 1).
void tap_step() {
  if (test_pad == nullptr || test_pad_tap < 0) return;
  ++test_pad_polls;
  const bool down = test_pad_polls >= test_pad_tap && test_pad_polls < std::int64_t{test_pad_tap} + 8;
  SDL_SetJoystickVirtualButton(test_pad, SDL_GAMEPAD_BUTTON_SOUTH, down);
}

void refresh_locked() {
  int count = 0;
  SDL_JoystickID* listed = SDL_GetGamepads(&count);
  std::vector<std::uint32_t> connected;
  if (listed != nullptr) {
    connected.assign(listed, listed + std::max(count, 0));
    SDL_free(listed);
  }
  const auto is_connected = [&](std::uint32_t id) {
    return std::find(connected.begin(), connected.end(), id) != connected.end();
  };
  std::erase_if(open_pads, [&](const Gamepad& pad) { return !is_connected(pad.id); });
  open_backoff.keep_only(connected);
  ++refresh_count;

  const ControlsOptions options = pad_options();
  for (const std::uint32_t id : connected) {
    const bool open = std::any_of(open_pads.begin(), open_pads.end(), [&](const Gamepad& pad) { return pad.id == id; });
    if (open || !open_backoff.may_try(id, refresh_count)) continue;
    SDL_Gamepad* handle = SDL_OpenGamepad(id);
    if (handle == nullptr) {
      open_backoff.failed(id, refresh_count);
      continue;
    }
    open_backoff.opened(id);
    Gamepad pad;
    pad.id = id;
    pad.handle.reset(handle);
    const SDL_GamepadType type = SDL_GetGamepadType(handle);
    pad.family = family_of_type(type, options.fallback);
    const char* name = SDL_GetGamepadName(handle);
    pad.name = name != nullptr ? name : "gamepad";
    if (env_value("KSN_INPUT_LOG"))
      std::fprintf(stderr, "pad: %s type=%d family=%d\n", pad.name.c_str(), static_cast<int>(type), pad.family);
    open_pads.push_back(std::move(pad));
  }
  drop_pad_events();
}

// The file's first limit bytes, or all of it when it is shorter; nullopt when it cannot be opened
// or read.
std::optional<std::string> read_start(const std::string& path, std::size_t limit) {
  std::ifstream in(path_from_text(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char piece[65536];
  while (bytes.size() < limit) {
    in.read(piece, static_cast<std::streamsize>(std::min(sizeof piece, limit - bytes.size())));
    bytes.append(piece, static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The whole file; nullopt when it cannot be opened or read.
std::optional<std::string> read_whole(const std::string& path) {
  return read_start(path, std::numeric_limits<std::size_t>::max());
}

void load_mapping_file(const std::string& path) {
  if (path.empty()) return;
  // One byte past the bound tells a file that fills it from one that goes on.
  const std::optional<std::string> bytes = read_start(path, pad_mapping_file_bytes + 1);
  if (!bytes) return;
  const PadMappingLines lines = pad_mapping_lines(*bytes);
  if (lines.cut) {
    std::fprintf(stderr, "%s: a mapping file holds at most %zu bytes and %zu lines; the rest is not read\n",
                 path.c_str(), pad_mapping_file_bytes, pad_mapping_file_lines);
  }
  int count = 0;
  if (!lines.text.empty()) {
    SDL_IOStream* stream = SDL_IOFromConstMem(lines.text.data(), lines.text.size());
    if (stream == nullptr) return;
    count = SDL_AddGamepadMappingsFromIO(stream, true);
  }
  if (count >= 0) std::fprintf(stderr, "%s: %d mappings\n", path.c_str(), count);
}

struct TestPadKind {
  std::string_view kind;
  const char* name;
  std::uint16_t vendor;
  std::uint16_t product;
};

constexpr std::array<TestPadKind, 4> test_pad_kinds{{
    {"ps5", "DualSense Wireless Controller", 0x054C, 0x0CE6},
    {"ps4", "DualShock 4 Wireless Controller", 0x054C, 0x09CC},
    {"xbox", "Xbox One Controller", 0x045E, 0x02EA},
    {"switch", "Nintendo Switch Pro Controller", 0x057E, 0x2009},
}};

void attach_test_pad_locked(std::string_view kind) {
  TestPadKind chosen{kind, "Generic USB Gamepad", 0x1234, 0x5678};
  for (const TestPadKind& known : test_pad_kinds) {
    if (known.kind == kind) chosen = known;
  }
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = 26;
  desc.vendor_id = chosen.vendor;
  desc.product_id = chosen.product;
  desc.name = chosen.name;
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  if (id != 0) {
    if (test_pad != nullptr) SDL_CloseJoystick(test_pad);
    test_pad = SDL_OpenJoystick(id);
    test_pad_polls = 0;
  }
  drop_pad_events();
  if (const std::optional<std::string> tap = env_value("KSN_FAKE_PAD_TAP")) test_pad_tap = leading_number(*tap);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A line that may be a mapping: a 32-digit code, a comma, a name, a comma, then an entry with ":".
bool looks_like_mapping(std::string_view line) {
  constexpr std::size_t code_size = 32;
  if (line.find(',') != code_size || line.size() <= code_size + 1) return false;
  const std::size_t second = line.find(',', code_size + 1);
  if (second == std::string_view::npos || line.find(':', second + 1) == std::string_view::npos) return false;
  return std::all_of(line.begin(), line.begin() + code_size, is_hex_digit);
}

// SDL loads only the lines whose "platform:" field, closed by a comma, names the running platform;
// a line with no such field would be saved and then never used.
std::string with_platform(std::string_view line) {
  std::string out(line);
  if (!out.ends_with(',')) out += ',';
  if (out.find("platform:") == std::string::npos) {
    out += "platform:";
    out += SDL_GetPlatform();
    out += ',';
  }
  return out;
}

}  // namespace

std::span<const PadButtonInfo> pad_button_table() { return pad_buttons; }

bool start_pads(const ControlsOptions& options, std::string_view test_pad_kind) {
  set_controls_options(options);
  std::lock_guard lock(pads_mutex);
  if (pads_up.load()) return true;
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "0");
  keep_pad_libraries_loaded();
  if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
    std::fprintf(stderr, "SDL gamepads unavailable: %s\n", SDL_GetError());
    return false;
  }
  switch_pad_events_off();
  // The later file wins for a pad that both map: the user's own lines must not be overridden by
  // the file shipped with the program.
  load_mapping_file(shipped_pad_mappings_path());
  load_mapping_file(gamecontrollerdb_path());
  pads_up.store(true);
  if (!test_pad_kind.empty()) attach_test_pad_locked(test_pad_kind);
  return true;
}

void stop_pads() {
  std::lock_guard lock(pads_mutex);
  if (!pads_up.load()) return;
  open_pads.clear();
  if (test_pad != nullptr) {
    SDL_CloseJoystick(test_pad);
    test_pad = nullptr;
  }
  open_backoff = PadBackoff();
  // The pads are gone, so nothing is held: after the next start a button held then is new.
  last_pad_rows = 0;
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  pads_up.store(false);
}

bool pads_available() { return pads_up.load(); }

std::uint32_t poll_pads(PadSticks& sticks) {
  sticks.fill(0);
  std::lock_guard lock(pads_mutex);
  if (!pads_up.load()) return 0;
  tap_step();
  SDL_UpdateGamepads();
  refresh_locked();
  const ControlsState state = controls_state();
  std::uint32_t bits = 0;
  bool sticks_taken = false;
  for (Gamepad& pad : open_pads) {
    const PadRead read = read_pad(pad, state);
    if (read.bits != pad.last_bits || read.moved) use_pad_source(pad.family, pad.name);
    pad.last_bits = read.bits;
    if (read.moved && !sticks_taken) {
      sticks = read.sticks;
      sticks_taken = true;
    }
    bits |= read.bits;
  }
  return bits;
}

void refresh_pads() {
  std::lock_guard lock(pads_mutex);
  if (pads_up.load()) refresh_locked();
}

void load_pad_map(const SettingGetter& getter) {
  PadMap map;
  const std::span<const GameButtonInfo> buttons = game_button_table();
  for (int i = 0; i < game_button_count; ++i) map[i] = pad_button_row(getter(std::string("pad_") + buttons[i].name));
  replace_pad_map(map);
}

int pad_button_row(std::string_view name) {
  for (int i = 0; i < pad_button_count; ++i) {
    if (name == pad_buttons[i].name) return i;
  }
  return -1;
}

int default_pad_button(int game_row, bool south) {
  if (game_row < 0 || game_row >= game_button_count) return -1;
  if (game_row == confirm_row) return south ? row_south : row_east;
  if (game_row == cancel_row) return south ? row_east : row_south;
  return default_layout[game_row];
}

int pad_map_entry(int game_row) {
  if (game_row < 0 || game_row >= game_button_count) return -1;
  return controls_state().pads[game_row];
}

std::string pad_button_label(int row) { return row >= 0 && row < pad_button_count ? pad_buttons[row].label : ""; }

std::string pad_button_name(int row) { return row >= 0 && row < pad_button_count ? pad_buttons[row].name : ""; }

int first_new_pad_button() {
  std::lock_guard lock(pads_mutex);
  if (!pads_up.load()) return -1;
  tap_step();
  SDL_UpdateGamepads();
  refresh_locked();
  std::uint32_t rows = 0;
  for (const Gamepad& pad : open_pads) rows |= pressed_rows(pad.handle.get());
  const std::uint32_t fresh = rows & ~last_pad_rows;
  last_pad_rows = rows;
  for (int i = 0; i < pad_button_count; ++i) {
    if (fresh & (1u << i)) return i;
  }
  return -1;
}

bool rumble_pad(double strength, int duration_ms) {
  std::lock_guard lock(pads_mutex);
  if (!pads_up.load() || open_pads.empty()) return false;
  // Written so that a NaN strength gives 0 rather than an undefined conversion.
  const double clamped = strength > 0.0 ? std::min(strength, 1.0) : 0.0;
  const auto motor = static_cast<Uint16>(clamped * 65535.0);
  return SDL_RumbleGamepad(open_pads.back().handle.get(), motor, motor, static_cast<Uint32>(std::max(duration_ms, 0)));
}

std::string shipped_pad_mappings_path() {
  const char* base = SDL_GetBasePath();
  if (base == nullptr || *base == '\0') return {};
  const std::string path = std::string(base) + mapping_file_name;
  std::error_code ec;
  return fs::is_regular_file(path_from_text(path), ec) ? path : std::string();
}

std::string gamecontrollerdb_path() {
  if (config_file_path().empty()) return {};
  return join_path(data_base_folder(true), mapping_file_name);
}

int add_pad_mappings(std::string_view text, std::string& message) {
  message.clear();
  std::vector<std::string> accepted;
  std::size_t at = 0;
  for (int number = 1; at <= text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    if (!looks_like_mapping(line)) {
      message = translate_format(
          "Line {0} is not a mapping: it should start with the pad's 32-digit code, then its name, then entries such "
          "as "
          "a:b0.",
          {std::to_string(number)});
      return -1;
    }
    accepted.push_back(with_platform(line));
  }

  const std::string path = gamecontrollerdb_path();
  if (path.empty()) {
    message = translate("There is no place to keep the mapping.");
    return -1;
  }
  const fs::path native = path_from_text(path);
  const std::string write_failed = translate_format("The file could not be written: {0}", {path});
  std::error_code error;
  const fs::file_status state = fs::status(native, error);
  const bool missing = state.type() == fs::file_type::not_found;
  std::string content;
  if (!missing) {
    // A file that is there but cannot be read is not rewritten as if it were empty.
    std::optional<std::string> bytes;
    if (!error && fs::is_regular_file(state)) bytes = read_whole(path);
    if (!bytes) {
      message = write_failed;
      return -1;
    }
    content = std::move(*bytes);
  }

  // A line is saved when the file holds it as a line of its own: the file's lines are taken into a
  // set once, as searching the whole file again for each pasted line cost seconds in the dialog,
  // and a line commented out or part of a longer one is not the pasted one.
  std::unordered_set<std::string_view> saved;
  for (std::size_t from = 0; from < content.size();) {
    std::size_t end = content.find('\n', from);
    if (end == std::string::npos) end = content.size();
    saved.insert(pad_mapping_line(std::string_view(content).substr(from, end - from)));
    from = end + 1;
  }
  std::string added_text;
  int added = 0;
  for (const std::string& line : accepted) {
    if (!saved.insert(line).second) continue;
    added_text += line;
    added_text += '\n';
    ++added;
  }
  if (added > 0) {
    // A last line without its line break would otherwise run into the first added one.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += added_text;
    // Lines past what the game reads of the file would be saved and never used.
    if (pad_mapping_lines(content).cut) {
      message = translate_format("The mapping file is full, so nothing was saved: {0}", {path});
      return -1;
    }
  }
  if (added > 0 || missing) {
    fs::create_directories(native.parent_path(), error);
    if (!write_file_atomically(native, content)) {
      message = write_failed;
      return -1;
    }
  }
  return added;
}

void attach_test_pad(std::string_view kind) {
  std::lock_guard lock(pads_mutex);
  if (pads_up.load()) attach_test_pad_locked(kind);
}

void reload_pad_map() { load_pad_map(config_get); }

}  // namespace ksn
