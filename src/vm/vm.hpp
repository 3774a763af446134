#pragma once
// The script machine: class sources, built classes, symbols and selector ids. The interpreter, the
// threads and the natives attach to this object; all of it belongs to the game host thread.

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"
#include "vm/bytes_map.hpp"
#include "vm/opcodes.hpp"
#include "vm/sources.hpp"
#include "vm/value.hpp"

namespace ksn {

// A script error in flight. Deliberately not a std::exception: handlers for runtime failures must
// never swallow a script error meant for a script's try handler.
struct ScriptThrow {
  Value value;
  std::vector<Bytes> trace;
};

class VM {
 public:
  // Builds the machine of a game folder: loads every class source (see load_sources). Failures of
  // loading leave the constructor.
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
  std::shared_ptr<Method> build_method(ClassObj* cls, const MethodRecord& record);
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

  Bytes game_root;
  SourceTable sources;
  BytesMap<std::shared_ptr<ClassObj>> classes;
  BytesMap<std::shared_ptr<SymObj>> symbols;
  std::int64_t tick = 0;
  bool profiling = false;
  std::set<Bytes> game_classes;
  std::vector<Bytes> selector_names;
  BytesMap<std::int32_t> selector_ids;

 private:
  ClassObj* build_timed(const std::shared_ptr<ClassSource>& source);

  std::array<ClassObj*, value_kind_count> kind_classes_{};
  std::vector<std::int32_t> offset_index_;  // build_method's map from code offsets to instructions
};

Value constant_to_value(VM& vm, const ClassConstant& constant);

// Splices calls of the program's PortHooks class into the game's main menu (MainMenu.makeMenu and
// MainMenu.scriptMain). A class of any other shape is left as it is.
void patch_main_menu(VM& vm, ClassObj* main_menu);
// Inserts before index k; jumps and try targets beyond k move with the code, a target equal to k
// now lands on the first inserted instruction.
void insert_instructions(std::vector<Instruction>& code, std::size_t k, const std::vector<Instruction>& added);
std::int32_t add_constant(ClassSource& source, std::uint8_t tag, Bytes name);

}  // namespace ksn
