#pragma once
// Large freed memory blocks, kept for the next request of about their size.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ksn {

// On Windows every large block comes fresh from the system and goes back to it when freed, and
// each first touch of one of its pages faults: a 4 MiB block costs about 14 ms of faults under
// Wine, four times the unpacking that fills it. A few freed blocks are kept here instead, so that
// the next request of about the same size gets pages the system has supplied already.
//
// Usable before any static constructor has run and after every destructor (the program's operator
// new holds one), and never allocates. Thread-safe: its lock is held for a look at eight slots,
// never while a block goes back to the system.
class BlockCache {
 public:
  // Smaller blocks come from the heap's own free lists, which are warm.
  static constexpr std::size_t min_size = std::size_t{1} << 20;
  // At most this much is kept, in at most `slots` blocks.
  static constexpr std::size_t max_total = std::size_t{64} << 20;
  static constexpr int slots = 8;

  // `release` gives a block back for good (std::free for blocks from std::malloc).
  explicit constexpr BlockCache(void (*release)(void*)) : release_(release) {}

  // A kept block of at least `size` bytes and at most a quarter more, the smallest such; null
  // when none is kept or `size` is below min_size. The caller owns it as a block of `size` bytes.
  void* take(std::size_t size);

  // Keeps `block` of `size` bytes, giving back the oldest kept blocks as the limits require;
  // false when it is not kept (below min_size or above max_total), and the caller frees it.
  bool keep(void* block, std::size_t size);

  // Gives back every kept block.
  void clear();

  std::size_t kept_bytes();

 private:
  struct Slot {
    void* block = nullptr;
    std::size_t size = 0;
    std::uint64_t age = 0;  // when it was kept; the smallest goes first
  };

  class Lock;

  std::atomic<bool> locked_{false};
  Slot slot_[slots]{};
  std::size_t total_ = 0;
  std::uint64_t clock_ = 0;
  void (*release_)(void*);
};

}  // namespace ksn
