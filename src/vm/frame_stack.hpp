#pragma once
// A script thread's call frames: one array that doubles when it fills, with the frame limit folded
// into its room. The interpreter's send tests has_room() alone (one compare of the top with a
// bound that never lies past frame_limit frames) and then pushes without testing again; a send
// that finds no room takes the slow path, which raises "stack overflow" at the limit or grows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

namespace ksn {

struct Method;

// The receiver is at stack[base], the arguments above it, then the method's locals: local i is
// stack[base + 1 + i]. pc is the index of the next instruction; a frame that called out stores
// the index after the calling instruction.
struct CallFrame {
  Method* method = nullptr;  // kept alive by its class's method table
  std::int32_t pc = 0;
  std::int64_t base = 0;
};

// Frames of compiled methods on one thread; past it a send raises "stack overflow", so that a
// script recursing without end fails instead of growing the thread's stacks until memory runs out.
inline constexpr std::size_t frame_limit = 100000;

class FrameStack {
 public:
  using iterator = CallFrame*;
  using const_iterator = const CallFrame*;
  using reverse_iterator = std::reverse_iterator<CallFrame*>;
  using const_reverse_iterator = std::reverse_iterator<const CallFrame*>;

  FrameStack() = default;
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(top_ - bottom_); }
  bool empty() const { return top_ == bottom_; }
  std::size_t capacity() const { return static_cast<std::size_t>(end_ - bottom_); }
  CallFrame* data() { return bottom_; }
  const CallFrame* data() const { return bottom_; }
  CallFrame* begin() { return bottom_; }
  CallFrame* end() { return top_; }
  const CallFrame* begin() const { return bottom_; }
  const CallFrame* end() const { return top_; }
  reverse_iterator rbegin() { return reverse_iterator(top_); }
  reverse_iterator rend() { return reverse_iterator(bottom_); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(top_); }
  const_reverse_iterator rend() const { return const_reverse_iterator(bottom_); }
  CallFrame& operator[](std::size_t i) { return bottom_[i]; }
  const CallFrame& operator[](std::size_t i) const { return bottom_[i]; }
  CallFrame& back() { return top_[-1]; }
  const CallFrame& back() const { return top_[-1]; }

  // Room for one more frame below frame_limit, without growing.
  bool has_room() const { return top_ < room_; }
  // Only after has_room().
  void push_in_room(const CallFrame& f) { *top_++ = f; }

  // Grows as it must, past frame_limit too: the limit is the sends' to check.
  void push_back(const CallFrame& f) {
    if (top_ == end_) [[unlikely]] grow(size() + 1);
    *top_++ = f;
  }
  void pop_back() { --top_; }
  // Drops frames above n, or adds empty ones up to n.
  void resize(std::size_t n) {
    if (n > capacity()) grow(n);
    for (CallFrame* f = top_; f < bottom_ + n; ++f) *f = CallFrame{};
    top_ = bottom_ + n;
  }
  // Drops every frame and gives the array back.
  void release() {
    storage_.reset();
    bottom_ = top_ = end_ = room_ = nullptr;
  }

 private:
  void grow(std::size_t need) {
    const std::size_t n = size();
    const std::size_t cap = std::max({need, 2 * capacity(), std::size_t{16}});
    auto next = std::make_unique<CallFrame[]>(cap);
    if (n != 0) std::memcpy(static_cast<void*>(next.get()), bottom_, n * sizeof(CallFrame));
    storage_ = std::move(next);
    bottom_ = storage_.get();
    top_ = bottom_ + n;
    end_ = bottom_ + cap;
    room_ = bottom_ + std::min(cap, frame_limit);
  }

  std::unique_ptr<CallFrame[]> storage_;
  CallFrame* bottom_ = nullptr;
  CallFrame* top_ = nullptr;
  CallFrame* end_ = nullptr;
  CallFrame* room_ = nullptr;  // bottom_ + min(capacity, frame_limit)
};

}  // namespace ksn
