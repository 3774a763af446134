#pragma once
// A script thread's value stack. It lives in one reservation of address space that never moves, so
// that a native can read its arguments in place (a span of the stack) while it runs script code
// that pushes above them, and so that a push is a compare and a store. Pages are committed as the
// top first reaches them and stay committed until release.

#include <cstddef>
#include <initializer_list>
#include <new>
#include <utility>

#include "vm/value.hpp"

namespace ksn {

// Values on one thread's stack (16 bytes each) checked at every send: frames of up to 255 locals
// would otherwise reach gigabytes before the frame limit.
inline constexpr std::size_t stack_value_limit = std::size_t{1} << 21;

class ValueStack {
 public:
  // What the reservation holds: the send limit, plus room for the frame that reached it (its
  // locals, what its code pushes, the arguments a native hands to a method). A push past it fails
  // with "value stack overflow" instead of growing without end.
  static constexpr std::size_t reserved_values = stack_value_limit + (std::size_t{1} << 20);

  ValueStack() = default;  // reserves on the first push
  ~ValueStack() { release(); }
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  // Replaces the values: the stack of a thread set up by hand.
  ValueStack& operator=(std::initializer_list<Value> values) {
    resize(0);
    append(values.begin(), values.end());
    return *this;
  }

  std::size_t size() const { return static_cast<std::size_t>(top_ - bottom_); }
  bool empty() const { return top_ == bottom_; }
  // Values that fit in the committed pages.
  std::size_t capacity() const { return static_cast<std::size_t>(committed_ - bottom_); }
  Value* data() { return bottom_; }
  const Value* data() const { return bottom_; }
  Value* begin() { return bottom_; }
  Value* end() { return top_; }
  const Value* begin() const { return bottom_; }
  const Value* end() const { return top_; }
  Value& operator[](std::size_t i) { return bottom_[i]; }
  const Value& operator[](std::size_t i) const { return bottom_[i]; }
  Value& back() { return top_[-1]; }
  const Value& back() const { return top_[-1]; }

  // The value may lie on this stack: nothing moves.
  void push_back(const Value& v) {
    if (top_ == committed_) [[unlikely]] grow(1);
    ::new (static_cast<void*>(top_)) Value(v);
    ++top_;
  }
  void push_back(Value&& v) {
    if (top_ == committed_) [[unlikely]] grow(1);
    ::new (static_cast<void*>(top_)) Value(std::move(v));
    ++top_;
  }
  Value& emplace_back() {
    if (top_ == committed_) [[unlikely]] grow(1);
    ::new (static_cast<void*>(top_)) Value();
    return *top_++;
  }
  void pop_back() {
    --top_;
    top_->~Value();
  }
  // Drops values above n, or pushes Nils up to n.
  void resize(std::size_t n) {
    if (n > size()) {
      grow_to(n);
      return;
    }
    while (top_ != bottom_ + n) pop_back();
  }
  // Drops the values above n (n <= size()) with one store of the top: the top moves first, then
  // the values go (dropping a value frees objects and never touches the stack).
  void drop_to(std::size_t n) { drop_to(bottom_ + n); }
  // The same, given the new top (on the stack, at or below the top).
  void drop_to(Value* new_top) {
    Value* const end = top_;
    top_ = new_top;
    for (Value* v = new_top; v != end; ++v) v->~Value();
  }
  void append(const Value* first, const Value* last);
  // Drops every value and gives the reservation back.
  void release();

 private:
  // Commits pages until at least k more values fit above the top (reserving first).
  void grow(std::size_t k);
  void grow_to(std::size_t n);

  Value* bottom_ = nullptr;
  Value* top_ = nullptr;
  Value* committed_ = nullptr;  // end of the committed pages
};

// Address space for the stacks, in whole pages (value_stack_posix.cpp, value_stack_win32.cpp).
// reserve answers null on failure; commit answers false.
void* reserve_pages(std::size_t bytes);
bool commit_pages(void* at, std::size_t bytes);
void free_pages(void* at, std::size_t bytes);

}  // namespace ksn
