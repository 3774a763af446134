// Natives of Integer, Float, Number and Math.
//
// The interpreter answers an operator on two Integers itself and sends every other case to the left
// operand; these natives answer those sends. Integer arithmetic wraps in 64 bits: it is done on
// unsigned values, so that overflow, the most negative value divided by -1 and its negation are all
// defined. A zero divisor reaching a native is a runtime failure of the program ("ZeroDivisionError"),
// not a script exception, while Float remainder by zero quietly answers NaN.

#include "vm/number_natives.hpp"

#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>

#include "data/process.hpp"
#include "vm/core_natives.hpp"
#include "vm/native_values.hpp"
#include "vm/natives.hpp"
#include "vm/value_text.hpp"

namespace ksn {

namespace {

using Args = NativeArgs;

// The order must match operator_selectors, which is indexed by these values, and ne must stay last
// because bind_shared_natives loops up to it.
enum Operator { add, sub, mul, div, mod, gt, lt, ge, le, eq, ne };
constexpr std::string_view operator_selectors[] = {"+", "-", "*", "/", "%", ">", "<", ">=", "<=", "=", "<>"};

// Kept in step with bit_selectors in the same way; shift_right closes the loop in
// bind_integer_extras.
enum BitOperator { bit_and, bit_or, bit_xor, shift_left, shift_right };
constexpr std::string_view bit_selectors[] = {"&", "|", "^", "shiftL", "shiftR"};

[[noreturn]] void raise_not_number(VM& vm, std::string_view class_name) {
  vm.raise_error(Bytes(class_name) + ": right value was not Number");
}

// Natives bound to Integer or Float are inherited by script subclasses, whose instances are not
// numbers at all.
void check_number_receiver(VM& vm, std::string_view class_name, const Value& receiver) {
  if (!is_number(receiver)) vm.raise_error(Bytes(class_name) + ": receiver was not Number");
}

// Callers test is_number first, since any other kind would have its payload read as a double.
// Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
double as_double(const Value& v) {
  return v.kind == ValueKind::Integer ? static_cast<double>(v.payload.integer) : v.payload.real;
}

Value integer_operator(int op, std::int64_t x, std::int64_t y) {
  const auto ux = static_cast<std::uint64_t>(x);
  const auto uy = static_cast<std::uint64_t>(y);
  switch (op) {
    case add: return make_integer(static_cast<std::int64_t>(ux + uy));
    case sub: return make_integer(static_cast<std::int64_t>(ux - uy));
    case mul: return make_integer(static_cast<std::int64_t>(ux * uy));
    case div:
    case mod: {
      // Tested for div and mod alike, before the quotient below, because an integer division by
      // zero is undefined.
      check(y != 0, "ZeroDivisionError");
      // Only the most negative value divided by -1 overflows; its wrapped quotient is itself.
      const std::uint64_t q = y == -1 ? 0 - ux : static_cast<std::uint64_t>(x / y);
      if (op == div) return make_integer(static_cast<std::int64_t>(q));
      // The remainder is rebuilt from the truncated quotient, so it takes the sign of the
      // dividend: -7 % 2 has q = -3 and gives -7 + 6 = -1. With a divisor of -1 it comes out as 0,
      // even for the most negative value.
      return make_integer(static_cast<std::int64_t>(ux - uy * q));
    }
    case gt: return make_bool(x > y);
    case lt: return make_bool(x < y);
    case ge: return make_bool(x >= y);
    case le: return make_bool(x <= y);
    case eq: return make_bool(x == y);
    default: return make_bool(x != y);
  }
}

Value float_operator(int op, double x, double y) {
  switch (op) {
    case add: return make_float(x + y);
    case sub: return make_float(x - y);
    case mul: return make_float(x * y);
    case div:
      check(y != 0.0, "ZeroDivisionError");  // both zeros; a NaN divisor divides
      return make_float(x / y);
    // fmod also follows the sign of the dividend, so -7.5 % 2.0 is -1.5.
    case mod: return make_float(std::fmod(x, y));
    case gt: return make_bool(x > y);
    case lt: return make_bool(x < y);
    case ge: return make_bool(x >= y);
    case le: return make_bool(x <= y);
    case eq: return make_bool(x == y);
    // A NaN on either side makes this true, while the five comparisons above are false for it.
    default: return make_bool(!(x == y));
  }
}

// Builds the native for one operator of one class. The class name and op are captured by value
// because the native stays in the class's table long after the binder returns.
MethodNative operator_native(std::string class_name, int op) {
  return [class_name = std::move(class_name), op](VM& vm, Thread&, const Value& r, const Args& a) {
    check_number_receiver(vm, class_name, r);
    const Value& right = a[0];
    if (!is_number(right)) {
      // Equality with something that is not a number has an answer, so a script may compare a
      // number with Nil; the arithmetic and ordering operators raise instead.
      if (op == eq) return make_bool(false);
      if (op == ne) return make_bool(true);
      raise_not_number(vm, class_name);
    }
    // Two Integers stay in integer arithmetic, which keeps values beyond 2^53 exact and makes 7 /
    // 2 give 3. One Float operand turns both into doubles, so 7 / 2.0 gives 3.5.
    if (r.kind == ValueKind::Integer && right.kind == ValueKind::Integer)
      return integer_operator(op, r.payload.integer, right.payload.integer);
    return float_operator(op, as_double(r), as_double(right));
  };
}

Value negate(const Value& v) {
  if (v.kind == ValueKind::Integer)
    return make_integer(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v.payload.integer)));
  // Flipping the sign bit turns 0.0 into -0.0, which subtracting from zero would not do, and
  // leaves the other bits of a NaN alone.
  return make_float(std::bit_cast<double>(std::bit_cast<std::uint64_t>(v.payload.real) ^ (std::uint64_t{1} << 63)));
}

// The result keeps the kind of its argument. The most negative Integer has no positive counterpart
// and comes back unchanged; for a Float only the sign bit is cleared, so -0.0 becomes 0.0.
Value absolute(const Value& v) {
  if (v.kind == ValueKind::Integer) {
    const auto u = static_cast<std::uint64_t>(v.payload.integer);
    return make_integer(static_cast<std::int64_t>(v.payload.integer < 0 ? 0 - u : u));
  }
  return make_float(std::bit_cast<double>(std::bit_cast<std::uint64_t>(v.payload.real) & ~(std::uint64_t{1} << 63)));
}

Value bit_operator(int op, std::int64_t x, std::int64_t y) {
  switch (op) {
    case bit_and: return make_integer(x & y);
    case bit_or: return make_integer(x | y);
    case bit_xor: return make_integer(x ^ y);
    case shift_left:
      // A count outside 0 to 62 shifts everything out, so 1 shifted by 63 gives 0 and not the most
      // negative value. The test also keeps the shift below defined, as C++ allows only counts
      // from 0 to 63 here.
      if (y < 0 || y > 62) return make_integer(0);
      return make_integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << y));
    default:
      // Out-of-range counts, negative ones included, answer what is left once only copies of the
      // sign bit remain: -1 or 0.
      if (y < 0 || y > 62) return make_integer(x < 0 ? -1 : 0);
      // The shift copies the sign bit and so rounds down: -5 shifted by 1 is -3, whereas -5 / 2 is
      // -2.
      return make_integer(x >> y);
  }
}

// Lowest byte first, always four elements: 258 becomes 2, 1, 0, 0. byte_array_bits reads the same
// order, so the two must change together.
Value byte_array_of(VM& vm, std::uint32_t bits) {
  std::vector<Value> items;
  for (int i = 0; i < 4; ++i) items.push_back(make_integer((bits >> (8 * i)) & 0xFF));
  return vm.make_array(builtin_class(vm, "ByteArray"), std::move(items));
}

// The conversion to float is undefined beyond the float range; IEEE rounding gives the largest
// float up to half a unit above it and infinity from there on.
float narrow_to_float(double x) {
  // Infinities and NaN skip this branch, as their conversion is defined.
  if (std::isfinite(x) && std::fabs(x) > static_cast<double>(FLT_MAX)) {
    // Floats just below FLT_MAX are 2^104 apart, so 2^103 is the half unit. The sum is exact in a
    // double, and a value equal to it already goes to infinity.
    const double overflow = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    const float magnitude = std::fabs(x) >= overflow ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return x < 0 ? -magnitude : magnitude;
  }
  return static_cast<float>(x);
}

// Inverse of byte_array_of: 2, 1, 0, 0 gives 2 + 256 = 258. Elements after the fourth are ignored,
// and each one used counts only by its low byte.
std::uint32_t byte_array_bits(VM& vm, const Value& receiver) {
  const ArrObj& array = array_receiver(vm, receiver, "ByteArray");
  if (array.items.size() < 4) vm.raise_error("ByteArray shorter than 4 bytes", "ArrayIndexOutOfBoundsException");
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i)
    bits |= static_cast<std::uint32_t>(element_byte(array.items[static_cast<std::size_t>(i)])) << (8 * i);
  return bits;
}

// One state for the whole process, seeded the first time the natives are installed.
std::atomic<std::int64_t> random_state{default_random_seed};
std::once_flag random_seeded;

// Takes one step of the shared sequence. When another thread moves the state first, the failed
// exchange reloads x and the step is retried from there, so two callers do not claim the same
// step. next_random_state must depend on x alone, since it is computed again for the answer.
std::int64_t advance_random_state() {
  std::int64_t x = random_state.load();
  while (!random_state.compare_exchange_weak(x, next_random_state(x))) {
  }
  return next_random_state(x);
}

// Integer and Float get the same set, each with its own name in the error messages. The natives
// look at the kind of the value rather than at the class they were bound to.
void bind_shared_natives(VM& vm, const std::string& class_name) {
  for (int op = 0; op <= ne; ++op)
    bind_method(vm, class_name, operator_selectors[op], 1, MethodSide::instance, 0, operator_native(class_name, op));
  bind_method(vm, class_name, "-U", 0, MethodSide::instance, 0,
              [class_name](VM& v, Thread&, const Value& r, const Args&) {
                check_number_receiver(v, class_name, r);
                return negate(r);
              });
  // An instance of Integer or Float made by new, or of a script subclass, is a plain object: it
  // answers as any object without a toString of its own, since value_to_text would send this
  // native again and recurse without end.
  bind_method(vm, class_name, "toString", 0, MethodSide::instance, 1,
              [](VM& v, Thread& t, const Value& r, const Args&) { return v.make_string(default_to_string_text(v, t, r)); });
  bind_method(vm, class_name, "toInteger", 0, MethodSide::instance, 0,
              [class_name](VM& v, Thread&, const Value& r, const Args&) {
                check_number_receiver(v, class_name, r);
                // The optional holds a value here because the receiver has just been checked.
                // Truncation is toward zero: 2.9 gives 2 and -2.9 gives -2.
                return make_integer(*integer_value(r));
              });
  bind_method(vm, class_name, "toFloat", 0, MethodSide::instance, 0,
              [class_name](VM& v, Thread&, const Value& r, const Args&) {
                check_number_receiver(v, class_name, r);
                return make_float(as_double(r));
              });
}

void bind_integer_extras(VM& vm) {
  for (int op = 0; op <= shift_right; ++op) {
    bind_method(vm, "Integer", bit_selectors[op], 1, MethodSide::instance, 0,
                [op](VM& v, Thread&, const Value& r, const Args& a) {
                  // Bit operations take Integers only; a Float is refused even when it is whole,
                  // such as 2.0.
                  if (r.kind != ValueKind::Integer || a[0].kind != ValueKind::Integer) raise_not_number(v, "Integer");
                  return bit_operator(op, r.payload.integer, a[0].payload.integer);
                });
  }
  bind_method(vm, "Integer", "~U", 0, MethodSide::instance, 0, [](VM& v, Thread&, const Value& r, const Args&) {
    if (r.kind != ValueKind::Integer) v.raise_error("Integer: receiver was not Number");
    return make_integer(~r.payload.integer);
  });
  bind_method(vm, "Integer", "asChar", 0, MethodSide::instance, 0, [](VM& v, Thread&, const Value& r, const Args&) {
    if (r.kind != ValueKind::Integer) v.raise_error("Integer: receiver was not Number");
    // Only the low 16 bits are passed on as the character code, so 0x18140 is treated as 0x8140.
    return v.make_string(join_sjis({static_cast<int>(r.payload.integer & 0xFFFF)}));
  });
  bind_method(vm, "Integer", "toByteArray", 0, MethodSide::instance, 0,
              [](VM& v, Thread&, const Value& r, const Args&) {
                if (r.kind != ValueKind::Integer) v.raise_error("Integer: receiver was not Number");
                // Keeps the low 32 bits. -1 becomes four times 255, which asInteger reads back as
                // -1, but 2^32 + 5 comes back as 5.
                return byte_array_of(v, static_cast<std::uint32_t>(static_cast<std::uint64_t>(r.payload.integer)));
              });
}

void bind_random(VM& vm) {
  // A second VM in the same process does not reseed; it continues the sequence where the first one
  // left it.
  std::call_once(random_seeded, [] {
    const auto text = env_value("KSN_SEED");
    random_state.store(text ? random_seed_from_text(*text) : default_random_seed);
  });
  bind_method(vm, "Number", "rnd", 1, MethodSide::class_side, 0, [](VM&, Thread&, const Value&, const Args& a) {
    // The state advances before the argument is looked at, so a call with an unusable limit still
    // uses up a step and shifts the later numbers.
    const std::int64_t x = advance_random_state();
    const bool usable = a[0].kind == ValueKind::Integer && a[0].payload.integer > 0;
    // For a limit of 10, a state of 1234 gives 4. A Float, zero or negative limit answers 0, which
    // also keeps a zero divisor away from the remainder.
    return make_integer(usable ? x % a[0].payload.integer : 0);
  });
}

}  // namespace

// Reads optional white space, one optional sign and then digits up to the first other character: "
// -42x" gives -42, and text without digits gives 0. Values beyond 64 bits are clamped to the
// nearest limit.
std::int64_t random_seed_from_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number, whose range holds every magnitude up to the most negative.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool clamped = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests whether the next step would pass the lowest value, without computing it. After
    // 922337203685477580, a digit 8 still fits exactly, while for 9 the bound is
    // -922337203685477579 and the number is clamped.
    if (value < (lowest + digit) / 10) {
      clamped = true;
      break;
    }
    value = value * 10 - digit;
  }
  if (clamped) return negative ? lowest : std::numeric_limits<std::int64_t>::max();
  if (negative) return value;
  // 9223372036854775808 without a minus sign gets here unclamped, yet its negation would overflow,
  // so it answers the largest value instead.
  return value == lowest ? std::numeric_limits<std::int64_t>::max() : -value;
}

void bind_number_natives(VM& vm) {
  bind_shared_natives(vm, "Integer");
  bind_shared_natives(vm, "Float");
  bind_integer_extras(vm);

  bind_method(vm, "ByteArray", "asInteger", 0, MethodSide::instance, 0,
              [](VM& v, Thread&, const Value& r, const Args&) {
                // The cast to 32 signed bits extends the sign: four bytes of 255 give -1, not
                // 4294967295.
                return make_integer(static_cast<std::int32_t>(byte_array_bits(v, r)));
              });
  bind_method(vm, "ByteArray", "asFloat", 0, MethodSide::instance, 0, [](VM& v, Thread&, const Value& r, const Args&) {
    // The four bytes are the bit pattern of a 32-bit float: 0, 0, 128, 63 is 0x3F800000, that is
    // 1.0.
    return make_float(static_cast<double>(std::bit_cast<float>(byte_array_bits(v, r))));
  });
  bind_method(vm, "Float", "toByteArray", 0, MethodSide::instance, 0, [](VM& v, Thread&, const Value& r, const Args&) {
    check_number_receiver(v, "Float", r);
    // Stored in single precision, so a Float such as 0.1 comes back from asFloat slightly changed.
    return byte_array_of(v, std::bit_cast<std::uint32_t>(narrow_to_float(as_double(r))));
  });
  for (const char* name : {"Float", "Integer"}) {
    // The argument is ignored and the receiver answered as it is, because a number's value cannot
    // be set in place.
    bind_method(vm, name, "initialize", 1, MethodSide::instance, 0,
                [](VM&, Thread&, const Value& r, const Args&) { return r; });
  }
  bind_random(vm);
}

// An argument outside a function's domain raises nothing: sqrt of -1 answers NaN. Integers are
// converted first, so these functions answer a Float.
void bind_math_natives(VM& vm) {
  using Function = double (*)(double);
  const struct {
    const char* selector;
    Function function;
  } functions[] = {
      {"sin", [](double x) { return std::sin(x); }},   {"cos", [](double x) { return std::cos(x); }},
      {"tan", [](double x) { return std::tan(x); }},   {"asin", [](double x) { return std::asin(x); }},
      {"acos", [](double x) { return std::acos(x); }}, {"atan", [](double x) { return std::atan(x); }},
      {"sqrt", [](double x) { return std::sqrt(x); }},
  };
  for (const auto& f : functions) {
    bind_method(vm, "Math", f.selector, 1, MethodSide::class_side, 0,
                [function = f.function](VM& v, Thread&, const Value&, const Args& a) {
                  if (!is_number(a[0])) raise_not_number(v, "Math");
                  return make_float(function(as_double(a[0])));
                });
  }
  // Bound apart from the table because it must keep an Integer an Integer: -5 gives 5, not 5.0.
  bind_method(vm, "Math", "abs", 1, MethodSide::class_side, 0, [](VM& v, Thread&, const Value&, const Args& a) {
    if (!is_number(a[0])) raise_not_number(v, "Math");
    return absolute(a[0]);
  });
}

}  // namespace ksn
