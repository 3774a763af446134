#pragma once
// Prints decoded methods and whole class sources in the assembler's text form, so that a record
// can be read, and so that assembling the printed text gives the same record back.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vm/vm.hpp"

namespace ksn {

// One method: its header ("method" or "classmethod", name and argument count), labels for its jump
// and try targets, and one instruction per line. Constants print as literals when the operand is
// the table's first entry of that value, else as $n.
std::string disassemble_method(const Method& method, const ClassSource& source, bool class_side);

// The class header, its variables, its constant table and every method, decoded with vm.
// Throws what decoding throws (an unknown opcode, a target outside the code, ...).
std::string disassemble_class(VM& vm, const std::shared_ptr<ClassSource>& source);

// The classes of a file given to be printed: one class record, an unpacked script image or an
// LZSS-packed one, told apart by their first bytes. A file that is none of them fails with a
// message that says what each of the three begins with; one that begins as one of them and is
// damaged later fails with that form's name and what was wrong.
std::vector<std::shared_ptr<ClassSource>> read_classes_to_print(std::string_view file);

}  // namespace ksn
