#include "vm/value.hpp"

namespace ksn {

namespace {
// Plain, not atomic: heap objects are made only on the game host thread. Ids never repeat: the
// counter is 64 bits wide and cannot overflow in any run.
std::int64_t heap_counter = 0;

// The objects whose last holder went and that are not deleted yet, linked through next_freed, and
// whether a release_heap further up is deleting them. Plain for the same reason as the counts.
Heap* waiting = nullptr;
bool freeing = false;
}  // namespace

Heap::Heap() : id(++heap_counter) {}

void release_heap(Heap* object) noexcept {
  object->next_freed = waiting;
  waiting = object;
  if (freeing) return;  // a destructor below let it go: the loop further up deletes it
  freeing = true;
  while (waiting) {
    Heap* next = waiting;
    waiting = next->next_freed;
    delete next;
  }
  freeing = false;
}

bool same_value(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ValueKind::Nil:
    case ValueKind::True:
    case ValueKind::False:
      return true;
    case ValueKind::Integer:
      return a.payload.integer == b.payload.integer;
    case ValueKind::Float:
      return a.payload.real == b.payload.real;
    default:
      return a.payload.heap == b.payload.heap;
  }
}

std::vector<int> split_sjis(std::string_view text) {
  std::vector<int> codes;
  codes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int lead = static_cast<unsigned char>(text[i]);
    const bool is_lead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    if (is_lead && i + 1 < text.size()) {
      codes.push_back(lead * 256 + static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      codes.push_back(lead);
    }
  }
  return codes;
}

Bytes join_sjis(const std::vector<int>& codes) {
  Bytes out;
  out.reserve(codes.size() * 2);
  for (int code : codes) {
    if (code > 0xFF) out.push_back(static_cast<char>((code >> 8) & 0xFF));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return out;
}

}  // namespace ksn
