#pragma once
// The bytecode's opcode set, generated from one list: the enum, the names and the operand layouts.
//
// Each instruction is one opcode byte followed by its operands, little-endian and unaligned.
// Operand kinds: u8, s8, u16, rel8 (signed byte) and rel16 (signed 16-bit); a relative operand is
// added to the offset of its own opcode byte and names the offset where the target instruction
// starts (or the code's length: one past the last instruction).

#include <array>
#include <cstdint>
#include <string_view>

namespace ksn {

enum class OperandKind : std::uint8_t { u8 = 0, s8 = 1, u16 = 2, rel8 = 3, rel16 = 4, none = 0xFF };

// X(value, identifier, name, first operand, second operand)
#define KSN_OPCODES(X)                               \
  X(0, nop, "nop", none, none)                       \
  X(1, nop1, "nop1", u8, none)       /* ignored */   \
  X(2, ret, "ret", none, none)       /* answer the receiver slot */ \
  X(3, ret_top, "ret_top", none, none)               \
  X(4, dup, "dup", none, none)                       \
  X(5, pop, "pop", none, none)                       \
  X(6, ne_ref, "ne_ref", none, none)                 \
  X(7, eq_ref, "eq_ref", none, none)                 \
  X(8, push_cvar, "push_cvar", u8, u8)   /* class constant, class variable */ \
  X(9, push_cvar16, "push_cvar16", u16, u8)          \
  X(10, pop_cvar, "pop_cvar", u8, u8)                \
  X(11, pop_cvar16, "pop_cvar16", u16, u8)           \
  X(12, op_and, "and", none, none)                   \
  X(13, op_or, "or", none, none)                     \
  X(16, add, "arith", none, none)    /* 16..29: + - * / % & | ^ = > < >= <= <> */ \
  X(17, sub, "arith", none, none)                    \
  X(18, mul, "arith", none, none)                    \
  X(19, div, "arith", none, none)                    \
  X(20, mod, "arith", none, none)                    \
  X(21, bit_and, "arith", none, none)                \
  X(22, bit_or, "arith", none, none)                 \
  X(23, bit_xor, "arith", none, none)                \
  X(24, eq, "arith", none, none)                     \
  X(25, gt, "arith", none, none)                     \
  X(26, lt, "arith", none, none)                     \
  X(27, ge, "arith", none, none)                     \
  X(28, le, "arith", none, none)                     \
  X(29, ne, "arith", none, none)                     \
  X(30, neg, "neg", none, none)                      \
  X(31, bit_not, "bit_not", none, none)              \
  X(32, push_ivar, "push_ivar", u8, none)            \
  X(33, pop_ivar, "pop_ivar", u8, none)              \
  X(34, push_local, "push_local", u8, none)          \
  X(35, pop_local, "pop_local", u8, none)            \
  X(36, push_int, "push_int", s8, none)              \
  X(37, push_nil, "push_nil", none, none)            \
  X(38, push_self, "push_self", none, none)          \
  X(40, push_true, "push_true", none, none)          \
  X(41, push_false, "push_false", none, none)        \
  X(42, push_caught, "push_caught", none, none)      \
  X(43, op_not, "not", none, none)                   \
  X(48, send, "send", u8, u8)        /* argument count, selector constant */ \
  X(49, send_super, "send_super", u8, u8)            \
  X(50, send16, "send16", u8, u16)                   \
  X(51, send_super16, "send_super16", u8, u16)       \
  X(52, primitive, "primitive", u8, none)            \
  X(64, jump, "jump", rel8, none)                    \
  X(65, jump16, "jump16", rel16, none)               \
  X(68, jump_false, "jump_false", rel8, none)        \
  X(69, jump_false16, "jump_false16", rel16, none)   \
  X(80, push_const, "push_const", u8, none)          \
  X(81, push_const16, "push_const16", u16, none)     \
  X(100, index_get, "index_get", none, none)         \
  X(101, index_set, "index_set", none, none)         \
  X(104, clear_caught, "clear_caught", none, none)   \
  X(105, try_, "try", rel16, none)   /* handler target */ \
  X(106, end_try, "end_try", none, none)             \
  X(107, rethrow, "rethrow", none, none)             \
  X(108, locals, "locals", u8, none) /* push that many Nils */ \
  X(109, line, "line", u16, none)    /* source line, ignored */

enum class Op : std::uint8_t {
#define KSN_OPCODE_ENUM(value, id, name, k1, k2) id = value,
  KSN_OPCODES(KSN_OPCODE_ENUM)
#undef KSN_OPCODE_ENUM
};

inline constexpr std::uint8_t op(Op o) { return static_cast<std::uint8_t>(o); }

struct OpcodeInfo {
  bool valid = false;
  std::string_view name;
  std::uint8_t operand_count = 0;
  std::array<std::uint8_t, 7> operand_kinds{};
};

// The operator of opcodes 16 to 29 as the selector sent when an operand is not an Integer.
std::string_view arith_selector(std::uint8_t opcode);

// Every byte value; bytes that are not opcodes answer valid false and an empty name.
const OpcodeInfo& opcode_info(std::uint8_t opcode);

// The jumps and "try": their first operand is an instruction index once decoded.
constexpr bool has_target(std::uint8_t o) {
  return o == op(Op::jump) || o == op(Op::jump16) || o == op(Op::jump_false) || o == op(Op::jump_false16) ||
         o == op(Op::try_);
}

}  // namespace ksn
