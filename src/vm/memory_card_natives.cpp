// The MemoryCard primitives and the core Voice primitive.
//
// The game's MemoryCard class talks to the console's save storage through numbered primitives;
// here they map onto the save files of data/memory_card.hpp and answer its result codes, so no
// primitive raises an error. Scripts hand their data over as ByteArrays: one byte per element, the
// low byte of its integer value. Primitives 10 and 11 show the program's own message box (the
// PortMessage class) in a script thread of its own while a save or load runs, and tell whether it
// still shows.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "data/memory_card.hpp"
#include "data/save_file.hpp"
#include "vm/core_natives.hpp"
#include "vm/native_values.hpp"
#include "vm/natives.hpp"

namespace ksn {

namespace {

// Argument k of a primitive is the stack slot at base + k; a script whose method declares fewer
// arguments than the primitive reads must not make it read past the stack, so a slot the stack
// does not hold reads as Nil (which every operation below rejects as a bad argument).
Value argument(const ValueStack& stack, std::int64_t base, std::int64_t k) {
  if (base < 0 || base + k >= static_cast<std::int64_t>(stack.size())) return Value{};
  return stack[static_cast<std::size_t>(base + k)];
}

Value receiver_of(const ValueStack& stack, std::int64_t base) { return argument(stack, base, 0); }

bool is_byte_array(VM& vm, const Value& value) {
  if (!value.is(ValueKind::Array)) return false;
  ClassObj* byte_array = vm.find_class("ByteArray");
  if (!byte_array) return false;
  for (ClassObj* c = vm.class_of(value); c; c = c->superclass) {
    if (c == byte_array) return true;
  }
  return false;
}

// The low 8 bits of each element's integer value, in order: a Float truncated, and 0 for an
// element that is no number, as the String natives read bytes. ByteArray.append past the end
// fills the gap with Nil, so a buffer with gaps must still save.
Bytes byte_array_bytes(const Value& array) {
  const std::vector<Value>& items = array.as<ArrObj>()->items;
  Bytes bytes;
  bytes.reserve(items.size());
  for (const Value& item : items) bytes.push_back(static_cast<char>(element_byte(item)));
  return bytes;
}

// -4 when start is past the end; -2 when the room (the elements from start, at most count) is
// smaller than the bytes, leaving the array unchanged; else 0 with the room filled with the bytes
// and zeros after them.
int fill_byte_array(const Value& array, const Bytes& bytes, std::uint64_t start, std::uint64_t count) {
  std::vector<Value>& items = array.as<ArrObj>()->items;
  const std::uint64_t n = items.size();
  if (start > n) return -4;
  const std::uint64_t room = std::min(n - start, count);
  if (room < bytes.size()) return -2;
  for (std::uint64_t i = 0; i < room; ++i) {
    const int byte = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    items[start + i] = make_integer(byte);
  }
  return 0;
}

std::string folder_of(VM& vm) { return save_folder(vm.save_dir); }

int save_system(VM& vm, const Value& data) {
  if (!is_byte_array(vm, data)) return -4;
  return save_system_data(folder_of(vm), byte_array_bytes(data));
}

// Reads with one of the load operations and fills the array; the array is untouched unless the
// file was read.
template <typename Load>
int load_into(VM& vm, const Value& array, Load load) {
  if (!is_byte_array(vm, array)) return -4;
  Bytes payload;
  const int result = load(folder_of(vm), payload);
  if (result != 0) return result;
  return fill_byte_array(array, payload, 0, std::numeric_limits<std::uint64_t>::max());
}

int save_slot_of(VM& vm, const Value& heads, const Value& body, const Value& slot) {
  if (!slot.is(ValueKind::Integer) || !is_valid_slot(slot.as_integer())) return -4;
  if (!is_byte_array(vm, heads) || !is_byte_array(vm, body)) return -4;
  return save_slot(folder_of(vm), byte_array_bytes(heads), byte_array_bytes(body), slot.as_integer());
}

int load_slot_of(VM& vm, const Value& body, const Value& slot) {
  if (!slot.is(ValueKind::Integer) || !is_valid_slot(slot.as_integer())) return -4;
  const std::int64_t number = slot.as_integer();
  return load_into(vm, body, [number](const std::string& folder, Bytes& out) { return load_slot(folder, number, out); });
}

// The message box's context, from the callers of the MemoryCard method: 1 a load menu, 2 a save,
// 0 anything else. MemoryCard's own frames and frames of methods without a class are passed over.
std::int64_t message_context(const Thread& thread) {
  for (auto frame = thread.frames.rbegin(); frame != thread.frames.rend(); ++frame) {
    const ClassObj* owner = frame->method ? frame->method->owner : nullptr;
    if (!owner || owner->name == "MemoryCard") continue;
    if (owner->name == "LoadMenu") return 1;
    if (owner->name == "SaveMenu" || owner->name == "SystemSave") return 2;
    return 0;
  }
  return 0;
}

// The message thread last started, shared by primitives 10 and 11 of one machine. Only its
// presence in the run list is trusted: the pointer is compared before it is followed, and the
// serial tells it from a later thread whose record took the freed one's place.
struct PortMessageState {
  Thread* thread = nullptr;
  std::uint64_t serial = 0;
};

Value show_port_message(VM& vm, Thread& caller, const Value& card, PortMessageState& state) {
  ClassObj* message_class = vm.find_class("PortMessage");
  if (!message_class) return card;
  const Value message = vm.make_object(message_class);
  Thread* shown = vm.spawn(message, "show", {card, make_integer(message_context(caller))}, "thread");
  shown->parent = &caller;
  shown->wake_tick = vm.tick;
  shown->start_fiber();
  state.thread = shown;
  state.serial = shown->serial;
  return card;
}

bool port_message_showing(VM& vm, PortMessageState& state) {
  if (state.thread) {
    for (const Thread* t : vm.run_list) {
      if (t == state.thread && t->serial == state.serial && !t->finished) return true;
    }
  }
  state.thread = nullptr;
  return false;
}

}  // namespace

void bind_voice_core_primitive(VM& vm) {
  bind_primitive(vm, "Voice", 5, [](VM&, Thread&, ValueStack&, std::int64_t, const Method&) {
    return make_integer(0);
  });
}

void bind_memory_card_primitives(VM& vm) {
  using Stack = ValueStack;
  constexpr std::string_view card = "MemoryCard";
  bind_primitive(vm, card, 0, [](VM&, Thread&, Stack&, std::int64_t, const Method&) { return make_bool(false); });
  bind_primitive(vm, card, 1, [](VM& v, Thread&, Stack&, std::int64_t, const Method&) {
    return make_integer(card_status(folder_of(v)));
  });
  bind_primitive(vm, card, 2, [](VM&, Thread&, Stack& s, std::int64_t base, const Method&) {
    return receiver_of(s, base);
  });
  for (const std::int32_t number : {3, 4}) {
    bind_primitive(vm, card, number, [](VM& v, Thread&, Stack& s, std::int64_t base, const Method&) {
      return make_integer(save_system(v, argument(s, base, 1)));
    });
  }
  bind_primitive(vm, card, 5, [](VM& v, Thread&, Stack& s, std::int64_t base, const Method&) {
    return make_integer(load_into(v, argument(s, base, 1), load_system_data));
  });
  bind_primitive(vm, card, 6, [](VM& v, Thread&, Stack& s, std::int64_t base, const Method&) {
    return make_integer(load_into(v, argument(s, base, 1), load_slot_heads));
  });
  bind_primitive(vm, card, 7, [](VM& v, Thread&, Stack& s, std::int64_t base, const Method&) {
    return make_integer(save_slot_of(v, argument(s, base, 1), argument(s, base, 2), argument(s, base, 3)));
  });
  bind_primitive(vm, card, 8, [](VM& v, Thread&, Stack& s, std::int64_t base, const Method&) {
    return make_integer(load_slot_of(v, argument(s, base, 1), argument(s, base, 2)));
  });
  bind_primitive(vm, card, 9, [](VM&, Thread&, Stack&, std::int64_t, const Method&) { return make_integer(0); });

  auto state = std::make_shared<PortMessageState>();
  bind_primitive(vm, card, 10, [state](VM& v, Thread& t, Stack& s, std::int64_t base, const Method&) {
    return show_port_message(v, t, receiver_of(s, base), *state);
  });
  bind_primitive(vm, card, 11, [state](VM& v, Thread&, Stack&, std::int64_t, const Method&) {
    return make_bool(port_message_showing(v, *state));
  });
}

}  // namespace ksn
