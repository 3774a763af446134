/*
 * Takes the less common steps of the value stack: reserving address space on first use, committing
 * more of it when a push or append does not fit, and destroying the values before the pages go
 * back.
 */
#include "vm/value_stack.hpp"

#include "data/check.hpp"

namespace ksn {

namespace {

constexpr std::size_t reserved_bytes = ValueStack::reserved_values * sizeof(Value);
// Committed in steps of 64 KiB, the reservation granularity of Windows and a multiple of any page.
constexpr std::size_t commit_step = 65536;
static_assert(commit_step % sizeof(Value) == 0 && reserved_bytes % commit_step == 0);

}  // namespace

// With 16-byte values one step adds room for 4096, so asking an empty stack for 5000 commits two
// steps.
void ValueStack::grow(std::size_t k) {
  if (!bottom_) {
    void* at = reserve_pages(reserved_bytes);
    if (!at) fail("value stack: address space reservation failed");
    bottom_ = top_ = committed_ = static_cast<Value*>(at);
  }
  const Value* end = bottom_ + reserved_values;
  // Checked before committing: it also keeps the loop below inside the reservation, which is a
  // whole number of steps.
  if (k > static_cast<std::size_t>(end - top_)) fail("value stack overflow");
  while (static_cast<std::size_t>(committed_ - top_) < k) {
    if (!commit_pages(committed_, commit_step)) fail("value stack: out of memory");
    committed_ += commit_step / sizeof(Value);
  }
}

void ValueStack::grow_to(std::size_t n) {
  const std::size_t now = size();
  // Needs n >= size(), which resize ensures; a smaller n would wrap the unsigned difference.
  if (n - now > static_cast<std::size_t>(committed_ - top_)) grow(n - now);
  for (; top_ != bottom_ + n; ++top_) ::new (static_cast<void*>(top_)) Value();
}

void ValueStack::append(const Value* first, const Value* last) {
  const auto k = static_cast<std::size_t>(last - first);
  if (k > static_cast<std::size_t>(committed_ - top_)) grow(k);
  for (; first != last; ++first, ++top_) ::new (static_cast<void*>(top_)) Value(*first);
}

void ValueStack::release() {
  if (!bottom_) return;
  resize(0);
  free_pages(bottom_, reserved_bytes);
  bottom_ = top_ = committed_ = nullptr;
}

}  // namespace ksn
