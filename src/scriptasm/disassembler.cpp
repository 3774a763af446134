/*
 * Renders class sources as assembler text and sorts a raw file into the form it holds.
 * read_classes_to_print yields the sources; disassemble_class prints the header, variables and
 * constant table of one, then decodes its method records one at a time and hands each to
 * disassemble_method. Constant operands in a method body are table indexes, so whether one prints
 * as a literal or as $n depends on the same table.
 */
#include "scriptasm/disassembler.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "data/bytes.hpp"
#include "vm/sources.hpp"

namespace ksn {

namespace {

bool is_word_char(char c) {
  return !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == ';' || c == '"' ||
           c == ',' || c == '(' || c == ')' || c == '[' || c == ']');
}

// Whether text can stand as one bare word of the assembler's text.
bool bare(std::string_view text, std::string_view also_forbidden = {}) {
  // Empty text would vanish from the line, so it counts as not bare and the callers print it as a
  // pair of quotes.
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_word_char(c) || also_forbidden.find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // The unsigned value keeps bytes from 0x80 up out of the control range even where char is
    // signed. They are copied unchanged, while byte 0x01 becomes \x01.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", u);
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

// c then text. (Written out instead of "c" + string: GCC 12 warns falsely on that form at -O3.)
std::string prefixed(char c, std::string_view text) {
  std::string out(1, c);
  out += text;
  return out;
}

// also_forbidden names a character that is plain inside a word but has a meaning after this
// particular name, such as the '/' before an argument count.
std::string name_text(std::string_view text, std::string_view also_forbidden) {
  return bare(text, also_forbidden) ? std::string(text) : quoted(text);
}

std::string float_text(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[32];
  // Nine significant digits are enough to read any finite float back to the same value.
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  std::string s = buf;
  // 1.0 formats as "1", which would read as an integer, so it becomes "1.0"; 1e+10 already has an
  // e and stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string literal(const ClassConstant& c) {
  switch (c.tag) {
    case 0: return "nil";
    case 1: return std::to_string(c.int_value);
    case 2: return "false";
    case 3: return float_text(c.float_value);
    case 4: return "true";
    case 5: return quoted(c.text);
    case 6: return prefixed('@', bare(c.text) ? c.text : quoted(c.text));
    case 7: return prefixed('#', bare(c.text) ? c.text : quoted(c.text));
    case 8: {
      std::string out = "[";
      for (std::size_t i = 0; i < c.elements.size(); ++i) out += (i ? ", " : "") + literal(c.elements[i]);
      return out + "]";
    }
    default: return "$?";
  }
}

bool same_constant(const ClassConstant& x, const ClassConstant& y) {
  if (x.tag != y.tag || x.int_value != y.int_value || x.text != y.text || x.elements.size() != y.elements.size()) return false;
  // Floats compare by their bits: 0.0 and -0.0 are different constants, and a NaN matches a NaN
  // with the same bits. With == the two zeros would merge. AsmConstant's operator== keeps the same
  // rule.
  if (std::bit_cast<std::uint32_t>(x.float_value) != std::bit_cast<std::uint32_t>(y.float_value)) return false;
  for (std::size_t i = 0; i < x.elements.size(); ++i) {
    if (!same_constant(x.elements[i], y.elements[i])) return false;
  }
  return true;
}

// Whether the assembler, given the literal of constant index, would find exactly that index.
bool first_of_its_value(const std::vector<ClassConstant>& table, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return false;
  // In the table 1, "a", 1 index 0 passes, but index 2 fails because entry 0 already has that
  // value, so its operand prints as $2.
  for (std::int32_t i = 0; i < index; ++i) {
    if (same_constant(table[static_cast<std::size_t>(i)], table[static_cast<std::size_t>(index)])) return false;
  }
  return table[static_cast<std::size_t>(index)].tag <= 8;
}

std::string constant_operand(const ClassSource& source, std::int32_t index) {
  if (first_of_its_value(source.constants, index)) return literal(source.constants[static_cast<std::size_t>(index)]);
  // An index outside the table also lands here, since first_of_its_value rejects it before the
  // table is read.
  return prefixed('$', std::to_string(index));
}

std::string selector_operand(const ClassSource& source, std::int32_t index, std::int32_t argc) {
  const std::string count = prefixed('/', std::to_string(argc));
  // Only a symbol (tag 7) may stand by its name. A string entry with the same text prints as $n,
  // because the name alone would not show which kind of constant it was.
  if (first_of_its_value(source.constants, index) && source.constants[static_cast<std::size_t>(index)].tag == 7) {
    const Bytes& name = source.constants[static_cast<std::size_t>(index)].text;
    // A leading $ or # would make a bare name look like a table reference or a symbol literal.
    // bare has already ruled out empty text, so name[0] exists.
    if (bare(name) && name[0] != '$' && name[0] != '#') return name + count;
    return quoted(name) + count;
  }
  return prefixed('$', std::to_string(index)) + count;
}

}  // namespace

std::string disassemble_method(const Method& method, const ClassSource& source, bool class_side) {
  std::string out = class_side ? "classmethod " : "method ";
  out += name_text(method.name, "/");
  if (method.argc != 0) out += prefixed('/', std::to_string(method.argc));
  out += "\n";

  // The guard is an extra last instruction of the decoded form and is kept out of the text.
  const std::size_t count = method.code.size() - (method.end_guard ? 1 : 0);
  std::map<std::int32_t, std::string> labels;
  for (std::size_t i = 0; i < count; ++i) {
    // This pass only creates the keys. Targets are indexes into method.code, not byte offsets.
    if (has_target(method.code[i].op)) labels[method.code[i].a];
  }
  int serial = 0;
  // The map is ordered by index, so targets 7 and 3 become L2 and L1 and the labels count upward
  // through the listing.
  for (auto& [index, name] : labels) name = prefixed('L', std::to_string(++serial));

  // Runs one step past the last instruction, because a target may be the end of the code and its
  // label still has to be printed.
  for (std::size_t i = 0; i <= count; ++i) {
    if (const auto it = labels.find(static_cast<std::int32_t>(i)); it != labels.end()) {
      out += it->second;
      out += ":\n";
    }
    if (i == count) break;
    const Instruction& ins = method.code[i];
    const OpcodeInfo info = opcode_info(ins.op);
    out += "  ";
    if (!info.valid) {
      out += "bytes ";
      out += std::to_string(ins.op);
      out += '\n';
      continue;
    }
    out += info.name;
    switch (static_cast<Op>(ins.op)) {
      case Op::push_const:
      case Op::push_const16:
        out += ' ';
        out += constant_operand(source, ins.a);
        break;
      case Op::push_cvar:
      case Op::push_cvar16:
      case Op::pop_cvar:
      case Op::pop_cvar16:
        out += ' ';
        out += constant_operand(source, ins.a);
        out += ' ';
        out += std::to_string(ins.b);
        break;
      case Op::send:
      case Op::send_super:
      case Op::send16:
      case Op::send_super16:
        out += ' ';
        // Here b is the constant index and a the argument count, unlike the constant operands
        // above, where a is the index.
        out += selector_operand(source, ins.b, ins.a);
        break;
      default:
        // The order of these tests matters: a selector or a label has to be chosen before the last
        // branch, which would print the bare number in a. The label looked up here was created by
        // the first pass.
        if (!arith_selector(ins.op).empty()) {
          out += ' ';
          out += arith_selector(ins.op);
        } else if (has_target(ins.op)) {
          out += ' ';
          out += labels[ins.a];
        } else if (info.operand_count > 0) {
          out += ' ';
          out += std::to_string(ins.a);
        }
    }
    out += "\n";
  }
  return out;
}

std::string disassemble_class(VM& vm, const std::shared_ptr<ClassSource>& source) {
  std::string out = "class " + name_text(source->name, ":");
  if (!source->super_name.empty()) out += " : " + name_text(source->super_name, ":");
  out += "\n";
  if (source->header_flags != 0) out += "flags " + std::to_string(source->header_flags) + "\n";
  // Each index is written out, so a list with gaps or in an unusual order keeps its numbering.
  for (const VarName& v : source->ivar_names) out += "ivar " + std::to_string(v.index) + " " + name_text(v.name, "") + "\n";
  for (const VarName& v : source->second_var_names) out += "cvar " + std::to_string(v.index) + " " + name_text(v.name, "") + "\n";
  // The whole table is printed in order, duplicates included, so that $n operands and the
  // first-entry rule mean the same indexes when the text is assembled again.
  for (const ClassConstant& c : source->constants) out += "const " + literal(c) + "\n";

  // A class of its own for decoding, outside the machine's class table.
  ClassObj scratch;
  scratch.name = source->name;
  scratch.source = source;
  // The methods are built against scratch, a local, so none of them may be used after this
  // function returns.
  for (const MethodRecord& r : source->instance_method_records) {
    out += prefixed('\n', disassemble_method(*vm.build_method(&scratch, r), *source, false));
  }
  for (const MethodRecord& r : source->class_method_records) {
    out += prefixed('\n', disassemble_method(*vm.build_method(&scratch, r), *source, true));
  }
  return out;
}

namespace {

// Being noreturn lets a function with a result end in a catch block that calls this.
[[noreturn]] void fail_as(std::string_view form, const std::exception& e) {
  throw std::runtime_error(std::string(form) + ": " + e.what());
}

}  // namespace

std::vector<std::shared_ptr<ClassSource>> read_classes_to_print(std::string_view file) {
  if (file.substr(0, class_record_magic.size()) == class_record_magic) {
    auto source = std::make_shared<ClassSource>();
    std::uint64_t position = 0;
    try {
      check(parse_class_record(file, position, *source), "not a version-4 class record");
    } catch (const std::exception& e) {
      fail_as("damaged class record", e);
    }
    return {source};
  }
  // An unpacked image begins with its own size, a packed one with the size it unpacks to. The two
  // meet only when a packed image is exactly as long as its contents, so a file whose first word
  // is its size and which does not parse as an image is still tried as a packed one.
  std::string unpacked_failure;
  // Eight bytes is the length of an image without classes: its size and its class count. A parse
  // failure is only noted here, as the packed form is still to be tried.
  if (file.size() >= 8 && read_u32(file, 0) == file.size()) {
    try {
      return parse_script_image(file);
    } catch (const std::exception& e) {
      unpacked_failure = e.what();
    }
  }
  Bytes unpacked;
  try {
    unpacked = lzss_unpack(file);
  } catch (const std::exception&) {
    // Left empty, the result fails the size test below, so a failed unpack and an unpack to
    // something else share one error path.
    unpacked.clear();
  }
  if (unpacked.size() < 8 || read_u32(unpacked, 0) != unpacked.size()) {
    if (!unpacked_failure.empty()) throw std::runtime_error("damaged unpacked script image: " + unpacked_failure);
    throw std::runtime_error(
        "not a class record, an unpacked script image or a packed one: a class record begins with "
        "\"SCF\" and the byte 0x1A, an unpacked image with its own size (4 bytes, little-endian), a "
        "packed one with the size it unpacks to, and unpacking this file does not give an image");
  }
  try {
    // The budget is computed from the packed length, not from the unpacked one.
    return parse_script_image(unpacked, script_image_budget(file.size()));
  } catch (const std::exception& e) {
    fail_as("damaged packed script image", e);
  }
}

}  // namespace ksn
