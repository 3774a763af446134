/*
 * Expands the opcode list at compile time into a table with an entry for every byte value, so
 * opcode_info can index it without a range check, and maps the arithmetic opcodes to their
 * selectors.
 */
#include "vm/opcodes.hpp"

namespace ksn {

namespace {

constexpr std::uint8_t kind_count(OperandKind a, OperandKind b) {
  return static_cast<std::uint8_t>((a != OperandKind::none ? 1 : 0) + (b != OperandKind::none ? 1 : 0));
}

// An absent operand is stored as kind 0, which is also u8, so readers must go by operand_count.
// Unlisted bytes keep the defaults.
constexpr std::array<OpcodeInfo, 256> make_table() {
  std::array<OpcodeInfo, 256> t{};
#define KSN_OPCODE_ROW(value, id, text, k1, k2)                                     \
  t[value].valid = true;                                                            \
  t[value].name = text;                                                             \
  t[value].operand_count = kind_count(OperandKind::k1, OperandKind::k2);            \
  t[value].operand_kinds[0] = OperandKind::k1 == OperandKind::none ? 0 : static_cast<std::uint8_t>(OperandKind::k1); \
  t[value].operand_kinds[1] = OperandKind::k2 == OperandKind::none ? 0 : static_cast<std::uint8_t>(OperandKind::k2);
  KSN_OPCODES(KSN_OPCODE_ROW)
#undef KSN_OPCODE_ROW
  return t;
}

constexpr std::array<OpcodeInfo, 256> opcode_table = make_table();

// Must keep the order of opcodes 16 to 29: opcode 24 takes index 8, "=".
constexpr std::array<std::string_view, 14> arith_selectors = {"+", "-", "*", "/", "%", "&", "|",
                                                              "^", "=", ">", "<", ">=", "<=", "<>"};

}  // namespace

const OpcodeInfo& opcode_info(std::uint8_t opcode) { return opcode_table[opcode]; }

std::string_view arith_selector(std::uint8_t opcode) {
  if (opcode < op(Op::add) || opcode > op(Op::ne)) return {};
  return arith_selectors[opcode - op(Op::add)];
}

}  // namespace ksn
