// The bytecode interpreter: one loop (interpreter_body.inc, built with a switch and with a jump
// table), its slow paths, the operators and the primitive instruction.
//
// The fast cases (arithmetic and comparisons on Integers and Floats, identity, jumps, locals, array
// indexing with Integer indices, and the runs of instructions marked by fuse_instructions) run
// inline without a send. Everything that can call out goes through an out-of-line helper under
// the loop's protect marker. The step counter and the budget cost one decrement and test per
// instruction: the loop counts down the steps left before a precomputed trap (the first count past
// the budget, or the next keep-alive point) and only there looks at which it was.

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "vm/dispatch.hpp"
#include "vm/vm.hpp"

namespace ksn {

namespace {

#if defined(__GNUC__)
#define KSN_HAVE_TABLE_DISPATCH 1
Dispatch dispatch_mode = Dispatch::table;
#else
#define KSN_HAVE_TABLE_DISPATCH 0
Dispatch dispatch_mode = Dispatch::switch_loop;
#endif

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

void set_dispatch(Dispatch d) { dispatch_mode = KSN_HAVE_TABLE_DISPATCH ? d : Dispatch::switch_loop; }
Dispatch current_dispatch() { return dispatch_mode; }

std::int64_t VM::trap_after(std::int64_t count) const {
  std::int64_t trap = budget == std::numeric_limits<std::int64_t>::max() ? budget : budget + 1;
  if (keepalive_hook) {
    const std::int64_t next = ((count >> 16) + 1) << 16;
    if (next < trap) trap = next;
  }
  return trap;
}

void VM::reach_trap(Thread&) {
  if (steps > budget) throw VMExit{};
  if (keepalive_hook && (steps & 0xFFFF) == 0) keepalive_hook(*this);
}

void VM::find_array_classes() {
  array_classes_[0] = find_class("Array");
  array_classes_[1] = find_class("ByteArray");
  array_classes_[2] = find_class("UShortArray");
  array_classes_found_ = true;
}

bool VM::is_array_kind(const ArrObj& array) {
  if (!array_classes_found_) [[unlikely]] find_array_classes();
  return array.cls != nullptr &&
         (array.cls == array_classes_[0] || array.cls == array_classes_[1] || array.cls == array_classes_[2]);
}

Value* ivar_slot(const Value& receiver, std::size_t& count) {
  if (receiver.kind == ValueKind::Class && receiver.object()) {
    ClassObj* cls = receiver.as<ClassObj>();
    count = cls->class_vars.size();
    return cls->class_vars.data();
  }
  if (receiver.kind == ValueKind::Object) {
    ObjObj* obj = receiver.as<ObjObj>();
    count = obj->ivars.size();
    return obj->ivars.data();
  }
  fail("instance variable access on a value that has none");
}

Value VM::call_primitive(Thread& thread, const Method& method, std::int32_t number, std::int64_t base) {
  ClassObj* owner = method.owner;
  const PrimitiveNative* native = nullptr;
  if (owner) {
    const auto it = owner->primitives.find(number);
    if (it != owner->primitives.end() && it->second) native = &it->second;
  }
  if (!native) throw MissingNative((owner ? owner->name : Bytes("?")) + " primitive " + std::to_string(number));
  if (!profiling) return (*native)(*this, thread, thread.stack, base, method);
  const auto start = Clock::now();
  Value answer = (*native)(*this, thread, thread.stack, base, method);
  const double ms = elapsed_ms(start);
  if (ms > 3.0) {
    std::fprintf(stderr, "SLOWPRIM %s.%d %.1f ms at frame %lld\n", owner->name.c_str(), number, ms,
                 static_cast<long long>(tick));
  }
  return answer;
}

namespace {

// Out of line, so that the loop's frame holds no text of its own: every nested run of the loop
// takes that frame again on the fiber's stack.
[[noreturn]] [[gnu::noinline]] void fail_in_method(const char* what, const Method& m) {
  fail(Bytes(what) + " in " + m.name);
}

[[noreturn]] void raise_no_method(VM& vm, const Value& receiver, std::int32_t selector_id, std::int32_t argc) {
  ClassObj* cls = vm.class_of(receiver);
  const Bytes& name = vm.selector_names[static_cast<std::size_t>(selector_id)];
  vm.raise_error("no method " + name + "/" + std::to_string(argc) + " for <class " + (cls ? cls->name : Bytes("?")) + ">");
}

const MethodEntry* lookup_super(const Value& receiver, std::uint64_t key, ClassObj* owner) {
  const bool class_side = receiver.kind == ValueKind::Class;
  for (ClassObj* c = owner ? owner->superclass : nullptr; c; c = c->superclass) {
    const MethodTable& table = class_side ? c->class_methods : c->instance_methods;
    const auto it = table.find(key);
    if (it != table.end()) return &it->second;
  }
  return nullptr;
}

}  // namespace

namespace {

// The site's cache, made on the site's first send; null for a method with more sites than fit.
SendCache* site_cache(Method& m, Instruction& ins) {
  if (ins.site == 0) [[unlikely]] {
    if (m.send_caches.size() >= 0xFFFF) return nullptr;
    m.send_caches.emplace_back();
    ins.site = static_cast<std::uint16_t>(m.send_caches.size());
  }
  return &m.send_caches[ins.site - 1u];
}

}  // namespace

int VM::cache_way(const SendCache& cache, const Value& receiver) const {
  if (cache.epoch != method_table_epoch.load(std::memory_order_relaxed)) return -1;
  std::uintptr_t key = 0;
  switch (receiver.kind) {
    case ValueKind::Class: key = reinterpret_cast<std::uintptr_t>(receiver.object()) | 1u; break;
    case ValueKind::Object: key = reinterpret_cast<std::uintptr_t>(receiver.as<ObjObj>()->cls); break;
    case ValueKind::Array: key = reinterpret_cast<std::uintptr_t>(receiver.as<ArrObj>()->cls); break;
    default: {
      const auto k = static_cast<std::size_t>(receiver.kind);
      if (k < kind_classes_.size()) key = reinterpret_cast<std::uintptr_t>(kind_classes_[k]);
      break;
    }
  }
  // A receiver without a class (key 0 or 1) is never a hit: cached_lookup decides what it means.
  if (key <= 1) return -1;
  for (int k = 0; k < SendCache::ways; ++k) {
    if (cache.keys[k] == key) return k;
  }
  return -1;
}

const MethodEntry* VM::cached_lookup(SendCache& cache, const Value& receiver, std::int32_t selector_id, std::int32_t argc) {
  const bool class_side = receiver.kind == ValueKind::Class;
  const ClassObj* cls = class_side ? receiver.as<ClassObj>() : class_of(receiver);
  const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(cls) | (class_side ? 1u : 0u);
  const std::uint64_t epoch = method_table_epoch.load(std::memory_order_relaxed);
  if (cache.epoch != epoch) [[unlikely]] {
    cache = SendCache{};
    cache.epoch = epoch;
  }
  for (int k = 0; k < SendCache::ways; ++k) {
    if (cache.keys[k] == key && cache.entries[k]) return cache.entries[k];
  }
  const MethodEntry* entry = lookup_method(receiver, selector_id, argc);
  // Only what the tables hold: a miss is looked up again each time, and raises its error then.
  if (entry) {
    cache.keys[cache.next] = key;
    cache.entries[cache.next] = entry;
    cache.methods[cache.next] = entry->native ? nullptr : entry->method.get();
    cache.next = (cache.next + 1) % SendCache::ways;
  }
  return entry;
}

bool VM::send_from_code(Thread& t, std::int32_t argc, std::int32_t selector_id, ClassObj* super_of, Instruction* site) {
  ValueStack& S = t.stack;
  const std::int64_t base = t.frames.back().base;
  // The receiver lies above the frame's own receiver.
  if (static_cast<std::int64_t>(S.size()) < base + 2 + argc) fail("value stack underflow in a send");
  const std::size_t at = S.size() - 1 - static_cast<std::size_t>(argc);
  SendCache* cache = site && !super_of ? site_cache(*t.frames.back().method, *site) : nullptr;
  const MethodEntry* entry = super_of ? lookup_super(S[at], method_key(argc, selector_id), super_of)
                             : cache  ? cached_lookup(*cache, S[at], selector_id, argc)
                                      : lookup_method(S[at], selector_id, argc);
  if (!entry || !entry->callable()) raise_no_method(*this, S[at], selector_id, argc);
  if (entry->native) {
    // Read in place: the stack does not move while the native runs, and what the native's own
    // sends push lies above its arguments.
    const Value& receiver = S[at];
    const NativeArgs args(S.data() + at + 1, S.size() - at - 1);
    Value answer;
    if (!profiling) {
      answer = entry->native(*this, t, receiver, args);
    } else {
      const auto start = Clock::now();
      answer = entry->native(*this, t, receiver, args);
      const double ms = elapsed_ms(start);
      const Bytes& name = selector_names[static_cast<std::size_t>(selector_id)];
      if (ms > 3.0 && name != "sleep") {
        std::fprintf(stderr, "SLOWNATIVE %s %.1f ms at frame %lld\n", name.c_str(), ms, static_cast<long long>(tick));
      }
    }
    S.resize(at);
    S.push_back(std::move(answer));
    return false;
  }
  if (t.frames.size() >= frame_limit || S.size() >= stack_value_limit) [[unlikely]] raise_error("stack overflow");
  t.frames.push_back(CallFrame{entry->method.get(), 0, static_cast<std::int64_t>(at)});
  return true;
}

Value VM::send_id(Thread& t, const Value& receiver, std::int32_t id, std::vector<Value> args) {
  const auto argc = static_cast<std::int32_t>(args.size());
  const MethodEntry* entry = lookup_method(receiver, id, argc);
  if (!entry || !entry->callable()) raise_no_method(*this, receiver, id, argc);
  return invoke(receiver, *entry, args, &t);
}

void VM::apply_operator(Thread& t, std::uint8_t opcode) {
  ValueStack& S = t.stack;
  const bool unary = opcode == op(Op::neg) || opcode == op(Op::bit_not) || opcode == op(Op::op_not);
  const std::size_t need = unary ? 1 : 2;
  const std::int64_t floor = t.frames.empty() ? 0 : t.frames.back().base + 1;
  if (static_cast<std::int64_t>(S.size()) < floor + static_cast<std::int64_t>(need)) fail("value stack underflow in an operator");

  if (unary) {
    Value v = std::move(S.back());
    S.pop_back();
    Value answer;
    if (opcode == op(Op::neg) && v.kind == ValueKind::Integer) {
      answer = make_integer(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v.payload.integer)));
    } else if (opcode == op(Op::bit_not) && v.kind == ValueKind::Integer) {
      answer = make_integer(~v.payload.integer);
    } else if (opcode == op(Op::op_not) && (v.kind == ValueKind::True || v.kind == ValueKind::False)) {
      answer = make_bool(v.kind == ValueKind::False);
    } else {
      answer = send_id(t, v, arith_ids_[opcode == op(Op::neg) ? 14 : opcode == op(Op::bit_not) ? 15 : 16], {});
    }
    S.push_back(std::move(answer));
    return;
  }

  Value right = std::move(S.back());
  S.pop_back();
  Value left = std::move(S.back());
  S.pop_back();
  auto is_bool = [](const Value& v) {
    return v.kind == ValueKind::Nil || v.kind == ValueKind::True || v.kind == ValueKind::False;
  };
  Value answer;
  if (opcode == op(Op::op_and) || opcode == op(Op::op_or)) {
    const bool is_and = opcode == op(Op::op_and);
    if (is_bool(left) && is_bool(right)) {
      if (is_and) {
        answer = right.kind == ValueKind::True ? left : make_bool(false);
      } else {
        answer = right.kind == ValueKind::False ? left : make_bool(true);
      }
    } else {
      answer = send_id(t, left, arith_ids_[is_and ? 17 : 18], {right});
    }
  } else if (left.kind == ValueKind::Integer && right.kind == ValueKind::Integer) {
    const std::int64_t x = left.payload.integer;
    const std::int64_t y = right.payload.integer;
    const auto ux = static_cast<std::uint64_t>(x);
    const auto uy = static_cast<std::uint64_t>(y);
    switch (static_cast<Op>(opcode)) {
      case Op::add: answer = make_integer(static_cast<std::int64_t>(ux + uy)); break;
      case Op::sub: answer = make_integer(static_cast<std::int64_t>(ux - uy)); break;
      case Op::mul: answer = make_integer(static_cast<std::int64_t>(ux * uy)); break;
      case Op::div:
      case Op::mod:
        if (y == 0) raise_error("division by zero");
        if (opcode == op(Op::div)) {
          answer = make_integer(y == -1 ? static_cast<std::int64_t>(0 - ux) : x / y);
        } else {
          answer = make_integer(y == -1 ? 0 : x % y);
        }
        break;
      case Op::bit_and: answer = make_integer(x & y); break;
      case Op::bit_or: answer = make_integer(x | y); break;
      case Op::bit_xor: answer = make_integer(x ^ y); break;
      case Op::eq: answer = make_bool(x == y); break;
      case Op::gt: answer = make_bool(x > y); break;
      case Op::lt: answer = make_bool(x < y); break;
      case Op::ge: answer = make_bool(x >= y); break;
      case Op::le: answer = make_bool(x <= y); break;
      case Op::ne: answer = make_bool(x != y); break;
      default: fail("unimplemented opcode");
    }
  } else {
    if (arith_selector(opcode).empty()) fail("unimplemented opcode");
    answer = send_id(t, left, arith_ids_[opcode - op(Op::add)], {right});
  }
  S.push_back(std::move(answer));
}

namespace {

// Which orders of two numbers make each comparison true, by opcode from eq to ne: bit 0 below,
// bit 1 equal, bit 2 above, bit 3 unordered (a NaN, where only <> holds).
constexpr std::uint8_t compare_masks[6] = {2, 4, 1, 6, 3, 13};

}  // namespace

void fuse_instructions(std::vector<Instruction>& code) {
  auto is_comparison = [](std::uint8_t o) {
    return o == op(Op::eq) || o == op(Op::gt) || o == op(Op::lt) || o == op(Op::ge) || o == op(Op::le) || o == op(Op::ne);
  };
  auto is_add_or_sub = [](std::uint8_t o) { return o == op(Op::add) || o == op(Op::sub); };
  auto is_send = [](std::uint8_t o) {
    return o == op(Op::send) || o == op(Op::send16) || o == op(Op::send_super) || o == op(Op::send_super16);
  };
  auto is_index_operator = [](std::uint8_t o) {
    return o == op(Op::add) || o == op(Op::sub) || o == op(Op::mod) || o == op(Op::bit_and) || o == op(Op::bit_or) ||
           o == op(Op::bit_xor);
  };
  // The instructions of an index run's array part at q, up to its index_get: 3 for push_local,
  // push_local, index_get; 5 with a push_int and an add, sub, mod, and, or or xor before the
  // index_get; 0 for none.
  auto index_run_length = [&](std::size_t q) -> std::size_t {
    auto at = [&](std::size_t k) { return q + k < code.size() ? code[q + k].op : op(Op::nop); };
    if (at(0) != op(Op::push_local) || at(1) != op(Op::push_local)) return 0;
    if (at(2) == op(Op::index_get)) return 3;
    if (at(2) == op(Op::push_int) && is_index_operator(at(3)) && at(4) == op(Op::index_get)) return 5;
    return 0;
  };
  for (std::size_t p = 0; p < code.size(); ++p) {
    Instruction& first = code[p];
    first.fused = 0;
    first.run_mask = 0;
    const std::uint8_t next = p + 1 < code.size() ? code[p + 1].op : op(Op::nop);
    const std::uint8_t after = p + 2 < code.size() ? code[p + 2].op : op(Op::nop);
    if (is_add_or_sub(first.op) && next == op(Op::pop_local)) {
      first.fused = static_cast<std::uint8_t>(FusedRun::operator_store);
      continue;
    }
    if (first.op == op(Op::push_int) && is_add_or_sub(next) && after == op(Op::pop_local)) {
      first.fused = static_cast<std::uint8_t>(FusedRun::int_operator_store);
      continue;
    }
    if (first.op == op(Op::push_self)) {
      std::size_t k = 0;
      while (k < 2 && p + 1 + k < code.size() && code[p + 1 + k].op == op(Op::push_local)) ++k;
      const std::size_t at = p + 1 + k;
      if (at < code.size() && is_send(code[at].op) && code[at].a == static_cast<std::int32_t>(k)) {
        first.fused = static_cast<std::uint8_t>(static_cast<std::size_t>(FusedRun::self_send0) + k);
      }
      continue;
    }
    if (first.op != op(Op::push_local)) continue;
    // The longest run first: a number and an item added into a local, then the item alone.
    const std::size_t inner = index_run_length(p + 1);
    if (inner != 0 && p + inner + 2 < code.size() && is_add_or_sub(code[p + inner + 1].op) &&
        code[p + inner + 2].op == op(Op::pop_local)) {
      first.fused = static_cast<std::uint8_t>(inner == 3 ? FusedRun::index_add_store : FusedRun::index_int_add_store);
      continue;
    }
    if (const std::size_t k = index_run_length(p); k != 0) {
      first.fused = static_cast<std::uint8_t>(k == 3 ? FusedRun::index_push : FusedRun::index_int_push);
      continue;
    }
    if (p + 1 < code.size() && code[p + 1].op == op(Op::ret_top)) {
      first.fused = static_cast<std::uint8_t>(FusedRun::return_local);
      continue;
    }
    if (p + 2 >= code.size()) continue;
    const std::uint8_t second = code[p + 1].op;
    const std::uint8_t oper = code[p + 2].op;
    const std::uint8_t last = p + 3 < code.size() ? code[p + 3].op : op(Op::nop);
    // 0: a local, 1: a small Integer, 2: a constant; the run kinds come in that order.
    int source = 0;
    if (second == op(Op::push_int)) {
      source = 1;
    } else if (second == op(Op::push_const) || second == op(Op::push_const16)) {
      source = 2;
    } else if (second != op(Op::push_local)) {
      continue;
    }
    FusedRun run = FusedRun::none;
    if (is_comparison(oper) && (last == op(Op::jump_false) || last == op(Op::jump_false16))) {
      run = FusedRun::compare_branch;
    } else if ((oper == op(Op::add) || oper == op(Op::sub)) && last == op(Op::pop_local)) {
      run = FusedRun::arith_store;
    } else if (oper == op(Op::add) || oper == op(Op::sub) || oper == op(Op::bit_and) || oper == op(Op::bit_or) ||
               oper == op(Op::bit_xor)) {
      run = FusedRun::arith_push;
    } else {
      continue;
    }
    first.fused = static_cast<std::uint8_t>(static_cast<int>(run) + source);
    if (run == FusedRun::compare_branch) first.run_mask = compare_masks[oper - op(Op::eq)];
  }
  // A jump to a loop's test carries the mark of the compare_branch run at its target, so that the
  // loop goes from the jump to that run's case without a second dispatch.
  for (Instruction& jump : code) {
    if (jump.op != op(Op::jump) && jump.op != op(Op::jump16)) continue;
    if (jump.a < 0 || static_cast<std::size_t>(jump.a) >= code.size()) continue;
    const std::uint8_t target = code[static_cast<std::size_t>(jump.a)].fused;
    if (target >= static_cast<std::uint8_t>(FusedRun::compare_branch) &&
        target <= static_cast<std::uint8_t>(FusedRun::compare_const_branch)) {
      jump.fused = target;
    }
  }
}

namespace {

static_assert(sizeof(Value::payload) == sizeof(std::int64_t), "a run copies the payload as 64 bits");

// The helpers of the runs are inlined into the loop's cases: as calls they would cost more than the
// work they do.

// An operand of a run: its kind and its payload's bits. Nothing in it needs a destructor, so the
// loop's indirect gotos may cross it.
struct RunOperand {
  ValueKind kind;
  std::int64_t bits;
};

// The payload copied as bytes: an Integer's value or a Float's bits alike.
[[gnu::always_inline]] inline RunOperand run_operand(const Value& v) {
  RunOperand r{v.kind, 0};
  std::memcpy(&r.bits, &v.payload, sizeof r.bits);
  return r;
}
[[gnu::always_inline]] inline bool run_number(const RunOperand& v) { return v.kind == ValueKind::Integer || v.kind == ValueKind::Float; }
[[gnu::always_inline]] inline double run_double(const RunOperand& v) {
  return v.kind == ValueKind::Integer ? static_cast<double>(v.bits) : std::bit_cast<double>(v.bits);
}

// A comparison on two numbers, given by its mask (compare_masks), as the loop's own cases compare
// them (a Float with an Integer as doubles); false when one is not a number.
[[gnu::always_inline]] inline bool run_compare(std::uint8_t mask, const RunOperand& x, const RunOperand& y, bool& answer) {
  int order = 0;
  if (x.kind == ValueKind::Integer && y.kind == ValueKind::Integer) [[likely]] {
    order = (x.bits > y.bits) - (x.bits < y.bits) + 1;
  } else if (run_number(x) && run_number(y)) {
    const double a = run_double(x);
    const double b = run_double(y);
    order = a < b ? 0 : a == b ? 1 : a > b ? 2 : 3;
  } else {
    return false;
  }
  answer = (mask >> order) & 1;
  return true;
}

// The add, sub, and, or or xor instruction o on two numbers, wrapping Integers as the loop's own
// cases do; false when an operand is not a number or the operator needs two Integers.
[[gnu::always_inline]] inline bool run_arith(std::uint8_t o, const RunOperand& x, const RunOperand& y, RunOperand& r) {
  if (x.kind == ValueKind::Integer && y.kind == ValueKind::Integer) [[likely]] {
    const auto ux = static_cast<std::uint64_t>(x.bits);
    const auto uy = static_cast<std::uint64_t>(y.bits);
    r.kind = ValueKind::Integer;
    // The add first: a loop's counter and sums take it.
    if (o == op(Op::add)) [[likely]] {
      r.bits = static_cast<std::int64_t>(ux + uy);
      return true;
    }
    switch (static_cast<Op>(o)) {
      case Op::sub: r.bits = static_cast<std::int64_t>(ux - uy); break;
      case Op::bit_and: r.bits = x.bits & y.bits; break;
      case Op::bit_or: r.bits = x.bits | y.bits; break;
      default: r.bits = x.bits ^ y.bits; break;
    }
    return true;
  }
  if (!run_number(x) || !run_number(y) || (o != op(Op::add) && o != op(Op::sub))) return false;
  const double a = run_double(x);
  const double b = run_double(y);
  r.kind = ValueKind::Float;
  r.bits = std::bit_cast<std::int64_t>(o == op(Op::add) ? a + b : a - b);
  return true;
}

// The item that index_get would take in an index run whose array part starts at at (a push_local
// of the array, one of the index, and with computed a push_int and an operator): null when
// a check of those instructions would fail (a local outside the frame's locals, an index that is
// not an Integer, a receiver that is not an array, an index outside its bounds), and the run's
// first instruction, start, then runs alone. A receiver of another kind (a String, an object with
// its own []) also takes start's mark away: that site would give up its run every time, at a
// cost, and without the mark its instructions run as they would have anyway.
[[gnu::always_inline]] inline const Value* run_item(VM& vm, Instruction* start, const Instruction* at, const Value* L,
                                                    std::int64_t locals, bool computed) {
  if (static_cast<std::uint32_t>(at[0].a) >= static_cast<std::uint64_t>(locals)) return nullptr;
  const Value& receiver = L[at[0].a];
  if (receiver.kind != ValueKind::Array) [[unlikely]] {
    start->fused = static_cast<std::uint8_t>(FusedRun::none);
    return nullptr;
  }
  if (static_cast<std::uint32_t>(at[1].a) >= static_cast<std::uint64_t>(locals)) return nullptr;
  RunOperand index = run_operand(L[at[1].a]);
  if (computed && at[3].op == op(Op::mod)) {
    // As the mod instruction on two Integers: a zero divisor takes the operator's path.
    const std::int64_t y = at[2].a;
    if (index.kind != ValueKind::Integer || y == 0) return nullptr;
    index.bits = y == -1 ? 0 : index.bits % y;
  } else if (computed) {
    RunOperand r{};
    if (!run_arith(at[3].op, index, RunOperand{ValueKind::Integer, at[2].a}, r)) return nullptr;
    index = r;
  }
  if (index.kind != ValueKind::Integer) return nullptr;
  ArrObj* array = receiver.as<ArrObj>();
  const auto i = static_cast<std::uint64_t>(index.bits);
  if (i >= array->items.size() || !vm.is_array_kind(*array)) return nullptr;
  return &array->items[i];
}

// Stores a run's answer. A slot that holds no heap object takes the number in place.
[[gnu::always_inline]] inline void run_store(Value& slot, const RunOperand& r) {
  if (slot.is_heap()) slot = Value{};
  slot.kind = r.kind;
  std::memcpy(&slot.payload, &r.bits, sizeof r.bits);
}

}  // namespace

#define KSN_TABLE_DISPATCH 0
#define KSN_EXECUTE_NAME execute_switch
#include "vm/interpreter_body.inc"
#undef KSN_TABLE_DISPATCH
#undef KSN_EXECUTE_NAME

#if KSN_HAVE_TABLE_DISPATCH
#define KSN_TABLE_DISPATCH 1
#define KSN_EXECUTE_NAME execute_table
#include "vm/interpreter_body.inc"
#undef KSN_TABLE_DISPATCH
#undef KSN_EXECUTE_NAME
#else
Value VM::execute_table(Thread& thread, std::size_t stop_depth) { return execute_switch(thread, stop_depth); }
#endif

Value VM::execute(Thread& thread, std::size_t stop_depth) {
  if (index_get_id_ < 0) [[unlikely]] {
    index_get_id_ = selector_id("[]");
    index_set_id_ = selector_id("atPut");
    for (std::uint8_t o = op(Op::add); o <= op(Op::ne); ++o) arith_ids_[o - op(Op::add)] = selector_id(arith_selector(o));
    const char* others[] = {"-U", "~U", "!U", "&&", "||"};
    for (std::size_t k = 0; k < 5; ++k) arith_ids_[14 + k] = selector_id(others[k]);
  }
  if (thread.frames.empty()) fail("nothing to execute");
  if (thread.native_depth >= native_depth_limit) raise_error("stack overflow");
  struct Nesting {
    std::int32_t& depth;
    explicit Nesting(std::int32_t& d) : depth(d) { ++depth; }
    ~Nesting() { --depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
  } nesting(thread.native_depth);
  return dispatch_mode == Dispatch::table ? execute_table(thread, stop_depth) : execute_switch(thread, stop_depth);
}

}  // namespace ksn
