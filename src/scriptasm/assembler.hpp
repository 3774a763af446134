#pragma once
// The script assembler: a text form of compiled script classes, for the program's own script
// classes and for test fixtures. docs/scriptasm.md describes the language; in short:
//
//   class PortHooks : Object          ; one record per class; "class Name" for a root class
//   ivars menu items                  ; instance variables 0, 1 (or "ivar 5 name" for an index)
//   cvars count                       ; the second variable list (class variables)
//   const "shared text"               ; an explicit constant table entry
//
//   classmethod mainItems(list, index)
//     push_local list                 ; arguments and "locals a b" name the method's locals
//     push_const #foo                 ; literals: 1 -2 0x10 1.5 "text" #symbol @Class nil true
//     send size/0                     ;   false [1, [2, "x"]]; $3 is constant table entry 3
//     jump_false done                 ; labels for jump and try targets
//     ret_top
//   done:
//     ret
//
//   method length primitive 4         ; a primitive method: "primitive 4" then "ret"

#include <string_view>
#include <vector>

#include "scriptasm/script_writer.hpp"

namespace ksn {

// Assembles every class of the text, in order. Throws std::runtime_error "<file>:<line>: <what>"
// at the first error.
std::vector<AsmClass> assemble_script(std::string_view text, std::string_view file_name = "<input>");

// The assembler's opcode names with their byte values and operand widths, for tests that hold it
// against the decoder's table. Operand kinds as the format names them: 0 u8, 1 s8, 2 u16,
// 3 rel8, 4 rel16.
struct AsmOpcode {
  std::string_view name;
  std::uint8_t opcode;
  std::vector<std::uint8_t> operand_kinds;
};
std::vector<AsmOpcode> assembler_opcodes();

}  // namespace ksn
