#pragma once
// The mouse in the game's menus. The menus are script code written for a pad; the driver recognises
// the running menu from the script threads' call frames, hit-tests its items against the pointer
// draw list and moves the game's own cursor by starting a method of the program's script class
// PortMouse, or answers with the pad bits confirm (0x20) and cancel (0x40). It never sends
// direction bits and never throws.

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mouse/script_fields.hpp"
#include "render/scene.hpp"
#include "vm/thread.hpp"
#include "vm/value.hpp"

namespace ksn {

class VM;

inline constexpr std::uint32_t mouse_confirm_bits = 0x20;
inline constexpr std::uint32_t mouse_cancel_bits = 0x40;
// The direction presses, sent only where a menu's own pad handling must carry out what the pointer
// asked for (a value stepped or slid, a list scrolled past its shown rows).
inline constexpr std::uint32_t mouse_up_bits = 0x1000;
inline constexpr std::uint32_t mouse_down_bits = 0x4000;
inline constexpr std::uint32_t mouse_left_bits = 0x8000;
inline constexpr std::uint32_t mouse_right_bits = 0x2000;

// Progress of the driven menu, kept across ticks.
struct MenuMouseState {
  std::int64_t owner_uid = 0;
  double highlight_x0 = 0, highlight_x1 = 0, highlight_height = 0;
  double highlight_r = 1, highlight_g = 1, highlight_b = 1, highlight_alpha = 0;
  // -1e9 at the start, so that the first menu ever driven counts the pointer as moved; 1e8 or more
  // means no position (after reset).
  double last_pointer_x = -1e9, last_pointer_y = -1e9;
  std::int32_t pending_index = -1;
  std::int32_t pending_ticks = 0;
  std::int32_t press_index = -1;
  std::int32_t cooldown = 0;
  char last_mode = 0;
  std::int32_t drag_row = -1;
  std::int32_t drag_notch = -1;
  std::int32_t pending_cell_col = -1, pending_cell_row = -1;
  std::int32_t pending_cell_ticks = 0;
  std::int32_t press_cell_col = -1, press_cell_row = -1;
  std::int32_t deferred_cell_col = -1, deferred_cell_row = -1;
  std::int32_t deferred_command = -1;
  std::int32_t deferred_command_ticks = 0;
  // A config-dialog value being changed by the dialog's own left and right presses: its row (-1
  // none), the one press of a stepped value, the level a slider is heading for (-1 for a stepped
  // value), idle ticks before the slider is read again, and ticks the change has taken.
  std::int32_t value_row = -1;
  std::uint32_t value_bits = 0;
  std::int32_t value_target = -1;
  std::int32_t value_wait = 0;
  std::int32_t value_ticks = 0;
  // Wheel notches the save-slot list has not taken yet (positive away from the user), and the
  // list object they were turned on (compared only, never followed).
  std::int32_t wheel_queue = 0;
  const void* wheel_list = nullptr;

  // Hands control back to keyboard and pad: forgets the press, a value change under way, the
  // notches still waiting and the pointer position, so a resting pointer does not pull the cursor
  // back.
  void reset() {
    press_index = -1;
    value_row = -1;
    wheel_queue = 0;
    last_pointer_x = last_pointer_y = 1e9;
  }
};

// The pointer of one tick in game units about the screen centre.
struct MenuPointer {
  double x = 0, y = 0;
  bool inside = false;  // the pointer lies in the picture
  bool down = false;    // left button held
  bool click = false;   // a new left press, inside
  bool right = false;   // a right click since the last tick, inside
  int wheel = 0;        // notches, positive away from the user
};

// Where a menu method keeps the result of moveCursorD: 0 nowhere, 1 an instance variable of its
// receiver, 2 one of its locals.
struct CursorStore {
  int kind = 0;
  std::int32_t index = 0;
};

// The scan behind CursorStore, uncached.
CursorStore scan_cursor_store(const Method& method);

// The driver of one game run. Its caches and the mirror target belong to one script machine: given
// another machine it forgets them.
class MenuMouse {
 public:
  MenuMouseState state;

  // True when a menu was recognised and driven; bits gets 0, confirm, cancel, or one direction
  // where the menu's own pad handling carries out the change (the mouse_*_bits above).
  bool drive_menu(VM& vm, const Scene& list, const MenuPointer& p, std::uint32_t& bits);

  // Starts method on a fresh PortMouse in a new thread due now; false without the class.
  bool run_port_mouse(VM& vm, std::string_view method, std::vector<Value> args);
  CursorStore cursor_store(const Method& method);
  // Writes the value where the menu frame last moved by a command-menu move keeps its cursor.
  void mirror_cursor(VM& vm, const Value& value);

  // The letter of the menu recognised on the last call, 0 for none.
  char mode() const { return state.last_mode; }

 private:
  struct CommandMatch;
  struct MirrorTarget {
    Thread* thread = nullptr;
    std::uint64_t serial = 0;
    std::size_t frame_index = 0;
    const Method* method = nullptr;
  };
  using Mover = std::function<bool(std::int32_t)>;

  void bind(VM& vm);
  char recognise(VM& vm, CommandMatch& command, FrameMatch& frame);
  bool find_command_menu(VM& vm, CommandMatch& match);
  void drive_command_menu(VM& vm, const Scene& list, const MenuPointer& p, const CommandMatch& match, std::uint32_t& bits);
  bool drive_selector(VM& vm, const Scene& list, const MenuPointer& p, const Value& selector, std::uint32_t& bits);
  bool drive_topic_menu(VM& vm, const Scene& list, const MenuPointer& p, const Value& window, const Value& second,
                        std::uint32_t& bits);
  void drive_list(std::int32_t h, std::int32_t l, std::int32_t m, const MenuPointer& p, const Mover& mover,
                  std::uint32_t& bits);
  bool pointer_moved(const MenuPointer& p);
  // The save-slot list, the gallery, the name entry and the config dialog, each in its own file.
  bool drive_shiori_menu(VM& vm, const Scene& list, const MenuPointer& p, const Value& receiver, const Value& local2,
                         const Value& local3, std::uint32_t& bits);
  bool drive_gallery(VM& vm, const Scene& list, const MenuPointer& p, const Value& gallery, const Value& view,
                     std::uint32_t& bits);
  bool drive_name_entry(VM& vm, const Scene& list, const MenuPointer& p, const Value& entry, bool grid,
                        std::uint32_t& bits);
  bool drive_config_dialog(VM& vm, const Scene& list, const MenuPointer& p, const Value& dialog, std::uint32_t& bits);
  void print_stacks(VM& vm) const;

  VM* vm_ = nullptr;
  std::unordered_map<const Method*, CursorStore> stores_;
  MirrorTarget mirror_;
};

}  // namespace ksn
