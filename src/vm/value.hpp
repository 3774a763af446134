#pragma once
// Script values and the heap objects they share. A Value is a small record copied freely: numbers,
// nil and the booleans live inside it, everything else is a reference-counted heap object. There is
// no tracing collector; objects that refer to each other in a cycle stay alive.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/bytes.hpp"

namespace ksn {

class VM;
struct Thread;
struct ClassObj;
struct ClassSource;
struct Method;
struct MethodEntry;
class ValueStack;

enum class ValueKind : std::uint8_t {
  Nil = 0,
  True = 1,
  False = 2,
  Integer = 3,
  Float = 4,
  String = 5,
  Symbol = 6,
  Array = 7,
  Object = 8,
  Class = 9,
};
inline constexpr int value_kind_count = 10;

// Base of every heap object. Ids come from one counter of the game host thread, which is the only
// thread that makes heap objects; the first object made in the process has id 1.
struct Heap {
  Heap();
  virtual ~Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  std::int64_t id;  // 64 bits: at one object per nanosecond the counter would last centuries
  // The Values and Refs that hold the object; the last one to go deletes it (release_heap). Plain,
  // not atomic: only the game host thread makes, copies or drops them (other threads are handed
  // plain data). 64 bits, so that no number of holders fits in memory that could wrap it.
  union {
    std::int64_t refs = 0;
    Heap* next_freed;  // once refs is 0: the next object release_heap has still to delete
  };
};

// Deletes an object whose last holder went. Objects that its destructor lets go (the items of an
// array, the instance variables of an object) are deleted after it, one by one, rather than from
// inside it, so that freeing a long chain (an array holding an array holding ...) takes no more
// native stack than freeing one object.
void release_heap(Heap* object) noexcept;

inline void retain_heap(Heap* object) noexcept { ++object->refs; }
inline void drop_heap(Heap* object) noexcept {
  if (--object->refs == 0) [[unlikely]] release_heap(object);
}

// A counted reference to a heap object, for the tables that keep objects (classes, symbols, the
// methods of method entries) and for code that holds one outside a Value. Made from a raw pointer it adds a holder, so an object
// must come from make_ref (or new) and never be owned any other way while a Ref or Value holds it.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) noexcept {}
  explicit Ref(T* object) noexcept : p_(object) {
    if (p_) retain_heap(p_);
  }
  Ref(const Ref& other) noexcept : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) noexcept : Ref(other.get()) {}
  ~Ref() {
    if (p_) drop_heap(p_);
  }
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

template <typename T, typename... A>
Ref<T> make_ref(A&&... args) {
  return Ref<T>(new T(std::forward<A>(args)...));
}

// 16 bytes: the kind and one 8-byte payload, which for the heap kinds is the object pointer (null
// only for a Class value of a class outside the class table). Copying a heap value adds a holder
// to its object; copying any other kind touches no count.
struct Value {
  ValueKind kind = ValueKind::Nil;
  union Payload {
    std::int64_t integer;
    double real;
    Heap* heap;
  } payload{0};

  Value() = default;
  // A value of a heap kind that holds object (which may be null).
  Value(ValueKind heap_kind, Heap* object) noexcept : kind(heap_kind) {
    payload.heap = object;
    if (counted()) retain_heap(object);
  }
  Value(const Value& other) noexcept : kind(other.kind), payload(other.payload) {
    if (counted()) retain_heap(payload.heap);
  }
  Value(Value&& other) noexcept : kind(other.kind), payload(other.payload) {
    other.kind = ValueKind::Nil;
    other.payload.integer = 0;
  }
  // The old object is dropped last: the source may be one of its items, or this value itself.
  Value& operator=(const Value& other) noexcept {
    if (other.counted()) retain_heap(other.payload.heap);
    const Value old(adopt, kind, payload);
    kind = other.kind;
    payload = other.payload;
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    const ValueKind k = other.kind;
    const Payload p = other.payload;
    other.kind = ValueKind::Nil;
    other.payload.integer = 0;
    const Value old(adopt, kind, payload);
    kind = k;
    payload = p;
    return *this;
  }
  ~Value() {
    if (counted()) drop_heap(payload.heap);
  }

  bool is(ValueKind k) const { return kind == k; }
  bool is_heap() const { return kind >= ValueKind::String; }
  std::int64_t as_integer() const { return payload.integer; }
  double as_float() const { return payload.real; }

  // The heap object; null for the other kinds.
  Heap* object() const { return is_heap() ? payload.heap : nullptr; }
  // The heap object as its kind; the caller has checked the kind (null for the other kinds).
  template <typename T>
  T* as() const { return static_cast<T*>(object()); }

 private:
  // Takes over a holder that the caller already counted.
  enum Adopt { adopt };
  Value(Adopt, ValueKind k, Payload p) noexcept : kind(k), payload(p) {}

  bool counted() const { return is_heap() && payload.heap != nullptr; }
};
static_assert(sizeof(Value) == 16);

// Only Nil and False are false when a script tests a value.
inline bool is_true(const Value& v) { return v.kind != ValueKind::Nil && v.kind != ValueKind::False; }

inline Value make_integer(std::int64_t v) {
  Value r;
  r.kind = ValueKind::Integer;
  r.payload.integer = v;
  return r;
}
inline Value make_float(double v) {
  Value r;
  r.kind = ValueKind::Float;
  r.payload.real = v;
  return r;
}
inline Value make_bool(bool v) {
  Value r;
  r.kind = v ? ValueKind::True : ValueKind::False;
  return r;
}

struct SjisIndex;  // sjis_text.hpp

struct StrObj : Heap {
  Bytes text;
  // Every change of the text goes through edit, which bumps the version, so that the table of
  // character starts made for one version (see sjis_text.hpp) is never used for another.
  std::uint64_t version = 0;
  std::shared_ptr<SjisIndex> index;

  Bytes& edit() {
    ++version;
    return text;
  }
};

struct SymObj : Heap {
  Bytes name;
  std::int32_t selector_id = 0;
};

struct ArrObj : Heap {
  ClassObj* cls = nullptr;  // not owned: classes live as long as the VM
  std::vector<Value> items;
};

struct ObjObj : Heap {
  ClassObj* cls = nullptr;  // not owned
  std::vector<Value> ivars;
  Bytes message;             // error text of an error object
  Thread* thread = nullptr;  // the VM thread a script Thread object stands for; not owned
  std::vector<Bytes> trace;  // recorded at the first throw
  bool traced = false;
};

// A decoded instruction. Jump and try targets are instruction indices; unused operands are 0.
// Sixteen bytes, so that an instruction's index is a shift of its offset.
struct alignas(16) Instruction {
  Instruction() = default;
  Instruction(std::uint8_t op_, std::int32_t a_ = 0, std::int32_t b_ = 0) : op(op_), a(a_), b(b_) {}

  std::uint8_t op = 0;
  // A FusedRun when this instruction starts a run that the loop may take as one step, or jumps to
  // the start of one (see fuse_instructions); the instructions themselves stay as decoded. It fits
  // in the padding after op.
  std::uint8_t fused = 0;
  // A sending instruction's lookup cache in its method's send_caches, plus one; 0: none yet.
  std::uint16_t site = 0;
  std::int32_t a = 0;
  std::int32_t b = 0;
  // On the first instruction of a compare run: which orders of its two numbers make the
  // comparison true (bit 0 below, 1 equal, 2 above, 3 unordered), set with the run's mark.
  std::uint8_t run_mask = 0;
};

// Runs of instructions starting with a push_local that the loop takes as one step when both
// operands are numbers: the second operand is a local (push_local), a small Integer (push_int) or a
// class constant (push_const), then a comparison followed by jump_false, or an add or sub followed
// by pop_local. A pushed run is the first three alone with an add, sub, and, or or xor: its answer
// stays on the stack. return_local is a push_local followed by ret_top, of any value, taken as one
// step of two. Two more runs store an add or sub into a local: operator_store marks the add or sub
// of the two values on top followed by pop_local, int_operator_store a push_int, an add or sub
// with the value on top and a pop_local. An index run reads an array's item: index_push is a
// push_local of the array, a push_local of the index and index_get, with the item pushed;
// index_int_push computes the index from its local and a small Integer (push_int, then an add,
// sub, mod, and, or or xor) before the index_get. index_add_store and index_int_add_store start with a
// push_local of a number before those, and add the item to it or subtract it, into a local
// (an add or sub, then pop_local). self_send0 to self_send2 are a push_self, none to two
// push_locals of the frame's locals and a send of as many arguments: the values are pushed and the
// send goes on without a dispatch of its own. A jump whose target starts a comparison run
// carries that run's mark. The loop dispatches on the opcode and this mark together.
enum class FusedRun : std::uint8_t {
  none,
  compare_branch,
  compare_int_branch,
  compare_const_branch,
  arith_store,
  arith_int_store,
  arith_const_store,
  arith_push,
  arith_int_push,
  arith_const_push,
  return_local,
  operator_store,
  int_operator_store,
  index_push,
  index_int_push,
  index_add_store,
  index_int_add_store,
  self_send0,
  self_send1,
  self_send2,
};
inline constexpr int fused_run_count = 20;

// A native's arguments lie in place on the thread's value stack, which never moves while the native
// runs (see value_stack.hpp); a native that keeps them past its return copies them.
using NativeArgs = std::span<const Value>;
using MethodNative = std::function<Value(VM&, Thread&, const Value& receiver, NativeArgs args)>;
// Reads the receiver at stack[base] and its arguments above it; its answer replaces the receiver.
using PrimitiveNative =
    std::function<Value(VM&, Thread&, ValueStack& stack, std::int64_t base, const Method& caller)>;

// Which method a send site found for the last few receiver classes. A site shows at most a handful
// of classes in practice; more replace the oldest. Valid while method_table_epoch stays as it was.
struct SendCache {
  static constexpr int ways = 4;
  std::uint64_t epoch = 0;
  std::uintptr_t keys[ways] = {};  // the receiver's class, its low bit set for a class-side lookup
  const MethodEntry* entries[ways] = {};
  // entries[k]'s compiled method, null for a native (or an empty entry): the interpreter's hit on
  // a compiled method reads no entry.
  Method* methods[ways] = {};
  int next = 0;
};

struct Method : Heap {
  ClassObj* owner = nullptr;  // not owned
  Bytes name;
  std::int32_t argc = 0;
  std::vector<Instruction> code;
  std::int64_t executed = 0;
  // The record's code could let control run past its last instruction (it does not end in a return
  // or a jump, or a target is the code's end), so the decoder appended a "ret": running off the end
  // then answers the receiver instead of reading beyond the code. The record does not hold it.
  bool end_guard = false;
  std::vector<SendCache> send_caches;  // see Instruction::site
  // The owner's constants once this method's code has first asked for them (the interpreter keeps
  // them at hand on every frame change, and this is one load where the owner's would be three).
  // Set by the interpreter loop only; the owner's table never moves once it is converted.
  const Value* constants = nullptr;
};

struct MethodEntry {
  Ref<Method> method;
  MethodNative native;
  std::int32_t flag = 0;

  bool callable() const { return method != nullptr || native != nullptr; }
};

// Key of a method table: the argument count in the low 8 bits, the selector id above them.
constexpr std::uint64_t method_key(std::int32_t argc, std::int32_t selector_id) {
  return (static_cast<std::uint64_t>(argc) & 0xFF) + static_cast<std::uint64_t>(static_cast<std::uint32_t>(selector_id)) * 256;
}

// Counts the changes of every method table and class chain in the process: the send sites' caches
// hold only while it stays the same.
inline std::atomic<std::uint64_t> method_table_epoch{1};
inline void method_tables_changed() { method_table_epoch.fetch_add(1, std::memory_order_relaxed); }

// A class's methods by key. Every access that could change the table (a mutable find, at, [] or
// iterator included) counts as a change, so that no writer can forget to; lookups go through a
// const table.
class MethodTable : public std::unordered_map<std::uint64_t, MethodEntry> {
  using Base = std::unordered_map<std::uint64_t, MethodEntry>;

 public:
  MethodTable() = default;
  MethodTable(const MethodTable&) = default;
  MethodTable(MethodTable&&) = default;
  ~MethodTable() { method_tables_changed(); }
  MethodTable& operator=(const MethodTable& other) {
    method_tables_changed();
    Base::operator=(other);
    return *this;
  }
  MethodTable& operator=(MethodTable&& other) {
    method_tables_changed();
    Base::operator=(std::move(other));
    return *this;
  }

  MethodEntry& operator[](const key_type& key) {
    method_tables_changed();
    return Base::operator[](key);
  }
  MethodEntry& at(const key_type& key) {
    method_tables_changed();
    return Base::at(key);
  }
  const MethodEntry& at(const key_type& key) const { return Base::at(key); }
  iterator find(const key_type& key) {
    method_tables_changed();
    return Base::find(key);
  }
  const_iterator find(const key_type& key) const { return Base::find(key); }
  iterator begin() {
    method_tables_changed();
    return Base::begin();
  }
  const_iterator begin() const { return Base::begin(); }
  iterator end() { return Base::end(); }
  const_iterator end() const { return Base::end(); }
  template <typename... A>
  auto erase(A&&... a) {
    method_tables_changed();
    return Base::erase(std::forward<A>(a)...);
  }
  template <typename... A>
  auto emplace(A&&... a) {
    method_tables_changed();
    return Base::emplace(std::forward<A>(a)...);
  }
  template <typename... A>
  auto try_emplace(A&&... a) {
    method_tables_changed();
    return Base::try_emplace(std::forward<A>(a)...);
  }
  template <typename... A>
  auto insert(A&&... a) {
    method_tables_changed();
    return Base::insert(std::forward<A>(a)...);
  }
  template <typename... A>
  auto insert_or_assign(A&&... a) {
    method_tables_changed();
    return Base::insert_or_assign(std::forward<A>(a)...);
  }
  void clear() {
    method_tables_changed();
    Base::clear();
  }
};
using PrimitiveTable = std::map<std::int32_t, PrimitiveNative>;

inline constexpr std::size_t class_var_count = 256;

struct ClassObj : Heap {
  // A freed class's address may come back as another class's.
  ~ClassObj() override { method_tables_changed(); }

  Bytes name;
  ClassObj* superclass = nullptr;  // not owned; null for a root class; method_tables_changed after a change
  std::int32_t ivar_count = 0;
  MethodTable instance_methods;
  MethodTable class_methods;
  std::vector<Value> constants;  // converted from the source's table on first use
  bool constants_ready = false;
  std::shared_ptr<ClassSource> source;
  PrimitiveTable primitives;
  std::array<Value, class_var_count> class_vars;
};

// Identity: equal Integers, equal Floats (NaN never, 0.0 and -0.0 yes), Nil/True/False by kind,
// heap values by shared object. Values of different kinds are never the same.
bool same_value(const Value& a, const Value& b);

// Shift-JIS text as character codes: a lead byte (0x81-0x9F, 0xE0-0xFC) with a byte after it forms
// lead * 256 + trail; every other byte, and a lead byte at the end, stands alone.
std::vector<int> split_sjis(std::string_view text);
// The inverse: a code above 0xFF gives two bytes, any other code (negative ones too) its low byte.
Bytes join_sjis(const std::vector<int>& codes);

}  // namespace ksn
