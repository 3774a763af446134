#pragma once
// The script machine: class sources, built classes, symbols and selector ids. The interpreter, the
// threads and the natives attach to this object; all of it belongs to the game host thread.

#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"
#include "vm/bytes_map.hpp"
#include "vm/opcodes.hpp"
#include "vm/sources.hpp"
#include "vm/thread.hpp"
#include "vm/value.hpp"

namespace ksn {

// A script error in flight. Deliberately not a std::exception: handlers for runtime failures must
// never swallow a script error meant for a script's try handler.
struct ScriptThrow {
  Value value;
  std::vector<Bytes> trace;
};

class Graphics;

inline constexpr std::size_t print_log_limit = 256;

// The touch panel as the host's tick leaves it for the TouchPanel primitives.
struct TouchState {
  bool down = false;
  bool dragging = false;
  double x = 0, y = 0;
  double press_x = 0, press_y = 0;
  std::int64_t press_tick = 0;
  std::int64_t tap_tick = -100;  // -100: no tap
  double tap_x = 0, tap_y = 0;
  std::int32_t drag_id = 0;
  std::int32_t finished_drag_id = 0;
  std::int32_t drag_counter = 1;
};

class VM {
 public:
  // Builds the machine of a game folder: loads every class source (see load_sources), then binds
  // the core natives (install_core_natives). Failures of loading or binding leave the constructor.
  explicit VM(std::string game_root);
  // A machine without class sources, for tools that decode records and for tests.
  VM();
  // Classes commonly hold themselves (a class constant naming its own class, an instance in a class
  // variable), so the destructor empties their constants and class variables before letting go.
  ~VM();
  VM(const VM&) = delete;
  VM& operator=(const VM&) = delete;

  // Makers. Every heap object is new except symbols, of which one exists per name.
  Value make_string(Bytes text);
  Value intern_symbol(std::string_view name);
  Value make_array(ClassObj* cls, std::vector<Value> items);
  // ivar_count Nil instance variables; no initialize is sent.
  Value make_object(ClassObj* cls);
  // The Class value of a built class (sharing the object of the class table).
  Value class_value(ClassObj* cls);
  // The class of a value: its own class for Arrays and Objects, else the built-in class named by its
  // kind ("Class" for a class value); null when that class does not exist.
  ClassObj* class_of(const Value& v);

  // Fills sources and game_classes, in increasing precedence: the script image, the ".scf" entries
  // of SCENARIO.CPK (only names that are still missing), the program's script folder
  // (port_script_folder, or KSN_SCRIPT_DIR when set; empty turns it off) and the KSN_OVERLAY folder.
  void load_sources();
  bool has_source(std::string_view name) const;

  // Ids are handed out in first-asked order from 0 and never change.
  std::int32_t selector_id(std::string_view name);

  // Decodes a method record against the class's constant table. Throws "unknown opcode in <name>"
  // for a byte that is not an opcode; operands past the code, jump targets that are not instruction
  // starts, and constant operands outside the table (or of the wrong kind for a send or a class
  // variable) fail as well, so the interpreter never indexes outside the method's tables.
  Ref<Method> build_method(ClassObj* cls, const MethodRecord& record);
  // Builds (or completes) the class of a source; its superclass is found first. The class enters
  // the class table only once all its methods decoded.
  ClassObj* build_class(const std::shared_ptr<ClassSource>& source);
  // The class of that name, built from its source on first use; null when there is no source.
  // Superclasses are built iteratively, and a chain that loops fails with "superclass loop at <name>".
  ClassObj* find_class(std::string_view name);
  // The class's constants as values, converted on first use. A failed conversion (a class constant
  // naming a missing class raises a script error) leaves them unconverted, to be tried again.
  const std::vector<Value>& class_constant(ClassObj* cls);

  // An instance of the named error class (else "Error", else "Object") carrying message.
  Value make_error(std::string_view class_name, Bytes message);
  [[noreturn]] void raise_error(Bytes message, std::string_view class_name = "Error");

  // ---- The interpreter (interpreter.cpp) ----
  // Runs the thread's top frame from its stored pc until a return leaves at most stop_depth
  // frames, and answers the returned value (taken off the stack). Errors leave it with the stacks
  // as they were at the failing instruction.
  Value execute(Thread& thread, std::size_t stop_depth);
  // The operator instruction opcode (and, or, 16 to 29, neg, bit_not, not) on the thread's stack.
  void apply_operator(Thread& thread, std::uint8_t opcode);
  bool is_array_kind(const ArrObj& array);

  // ---- Sending (send.cpp) ----
  const MethodEntry* lookup_method(const Value& receiver, std::int32_t selector_id, std::int32_t argc);
  MethodEntry find_method(const Value& receiver, std::int32_t selector_id, std::int32_t argc);
  // thread null: the current thread.
  Value send(Thread* thread, const Value& receiver, std::string_view selector, std::vector<Value> args);
  Value invoke(const Value& receiver, const MethodEntry& entry, NativeArgs args, Thread* thread = nullptr);
  // execute, resuming at the thread's try handlers of this run; records the trace of a script
  // error. An error no handler takes leaves with the frames and the stack cut back to the run's
  // start.
  Value run_protected(Thread& thread, std::size_t stop_depth);
  Value new_instance(ClassObj* cls, NativeArgs args, Thread* thread = nullptr);

  // ---- Threads and the scheduler (scheduler.cpp) ----
  Thread* spawn(const Value& receiver, std::string_view selector, std::vector<Value> args, std::string_view name);
  void schedule(Thread* caller, bool ending);
  // Runs SystemStartup's "run" on the thread "main" and every thread it starts; answers the fatal
  // text (empty after a normal end).
  Bytes run();
  void advance_to(std::int64_t target);
  std::int32_t pad_held(bool raw) const;
  std::int32_t pad_pressed(bool raw) const;
  std::int32_t pad_repeat(bool raw) const;

  // ---- Printing (system_natives.cpp) ----
  // Appends one entry to print_log, dropping the oldest beyond print_log_limit.
  void print(Bytes line);

  Bytes game_root;
  bool scene_chain = false;
  Bytes scene_name;
  bool scene_started = false;
  Bytes save_dir;
  SourceTable sources;
  BytesMap<Ref<ClassObj>> classes;
  BytesMap<Ref<SymObj>> symbols;
  // What the scripts printed, oldest first. Its readers (the thread dump, the crash report) show
  // only the last few dozen entries, so a long session keeps no more than print_log_limit.
  std::deque<Bytes> print_log;
  // Held while print changes print_log, so that the crash report, which may run on any thread,
  // reads it whole. Timed, so that a fault inside print cannot hang the report on its own lock.
  mutable std::timed_mutex print_mutex;
  std::vector<std::unique_ptr<Thread>> threads;
  std::vector<Thread*> run_list;
  std::vector<Thread*> ended_threads;
  std::int64_t tick = 0;
  std::int64_t steps = 0;
  std::int64_t budget = 5000000;
  Bytes fatal_text;
  std::set<Bytes> game_classes;
  Thread* current_thread = nullptr;
  Fiber* main_fiber = nullptr;
  std::function<void(VM&)> tick_hook;
  std::function<void(VM&)> keepalive_hook;
  std::map<std::int64_t, Bytes> shots;
  std::function<void(VM&, const Bytes& path)> shot_hook;
  Graphics* graphics = nullptr;
  // Shares the engine that graphics points at, so that it lives at least as long as this machine:
  // tests build many machines in one process, each with its own engine.
  std::shared_ptr<Graphics> graphics_owner;
  bool profiling = false;
  std::function<std::int32_t()> input_hook;
  std::int32_t held_buttons = 0;
  std::int32_t pressed_buttons = 0;
  std::int32_t repeat_count = 0;
  std::int32_t previous_bits = 0;
  std::array<std::int32_t, 4> analog{};
  TouchState touch;
  std::vector<Bytes> selector_names;
  BytesMap<std::int32_t> selector_ids;
  std::function<void(double strength, bool on)> rumble_hook;
  // The local date and time for the scripts' calendar; empty: the machine's clock. Tests set it.
  std::function<std::tm()> local_time_hook;

 private:
  ClassObj* build_timed(const std::shared_ptr<ClassSource>& source);
  // The interpreter's send: calls a native or pushes the frame of a compiled method (answering
  // true, the caller then runs it). super_of: the class whose superclass starts a super send.
  // The one interpreter loop, built twice: dispatched by a switch and by a jump table.
  Value execute_switch(Thread& thread, std::size_t stop_depth);
  Value execute_table(Thread& thread, std::size_t stop_depth);
  std::int64_t trap_after(std::int64_t count) const;
  void reach_trap(Thread& thread);
  void find_array_classes();
  // site: the sending instruction, whose cache remembers the method found for recent receiver classes.
  bool send_from_code(Thread& thread, std::int32_t argc, std::int32_t selector_id, ClassObj* super_of, Instruction* site);
  const MethodEntry* cached_lookup(SendCache& cache, const Value& receiver, std::int32_t selector_id, std::int32_t argc);
  // The way of a site's cache that holds the receiver's class, or -1 (not cached yet, or the
  // tables changed since): reads only what is already known, looks nothing up.
  int cache_way(const SendCache& cache, const Value& receiver) const;
  Value call_primitive(Thread& thread, const Method& method, std::int32_t number, std::int64_t base);
  void unwind_fiber(Thread& thread);
  void delete_fiber(Thread& thread);
  // Frees the records of ended threads that nothing can reach any more.
  void free_ended_records();
  std::uint64_t thread_serial_ = 0;

  std::array<ClassObj*, value_kind_count> kind_classes_{};
  ClassObj* array_classes_[3] = {nullptr, nullptr, nullptr};
  bool array_classes_found_ = false;
  std::int32_t index_get_id_ = -1, index_set_id_ = -1;
  // Selector ids of the operators the interpreter sends: the two-operand ones in opcode order
  // (add to ne), then -U, ~U, !U, && and ||.
  std::array<std::int32_t, 19> arith_ids_{};
  Value send_id(Thread& thread, const Value& receiver, std::int32_t selector_id, std::vector<Value> args);
  std::vector<std::int32_t> offset_index_;  // build_method's map from code offsets to instructions
};

Value constant_to_value(VM& vm, const ClassConstant& constant);

// The variables of a receiver: a class's class_vars, an object's ivars; any other value fails with
// "instance variable access on a value that has none".
Value* ivar_slot(const Value& receiver, std::size_t& count);
// "<Class>: <message>" for an object, "None", "True", "False", decimal Integers, else "<value>".
Bytes describe_value(VM& vm, const Value& v);
// "\n    at <line>" per frame, top frame first; empty without frames.
Bytes stack_trace_text(const Thread& thread);
Bytes trace_line(const CallFrame& frame);

// Splices calls of the program's PortHooks class into the game's main menu (MainMenu.makeMenu and
// MainMenu.scriptMain). A class of any other shape is left as it is.
void patch_main_menu(VM& vm, ClassObj* main_menu);
// Inserts before index k; jumps and try targets beyond k move with the code, a target equal to k
// now lands on the first inserted instruction.
void insert_instructions(std::vector<Instruction>& code, std::size_t k, const std::vector<Instruction>& added);
// Marks every run of the code that the loop can take in one step (Instruction::fused), and clears
// the marks of runs that no longer are; build_method and insert_instructions call it.
void fuse_instructions(std::vector<Instruction>& code);
std::int32_t add_constant(ClassSource& source, std::uint8_t tag, Bytes name);

}  // namespace ksn
