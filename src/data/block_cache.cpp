#include "data/block_cache.hpp"

#include <emmintrin.h>

namespace ksn {

// A spin lock: std::mutex cannot be constant-initialized on every target, and the sections are a
// few dozen instructions.
class BlockCache::Lock {
 public:
  explicit Lock(std::atomic<bool>& locked) : locked_(locked) {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) _mm_pause();
    }
  }
  ~Lock() { locked_.store(false, std::memory_order_release); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  std::atomic<bool>& locked_;
};

void* BlockCache::take(std::size_t size) {
  if (size < min_size) return nullptr;
  const Lock guard(locked_);
  Slot* best = nullptr;
  for (Slot& slot : slot_) {
    // A quarter more at most, so that a small request does not hold a much larger block.
    if (slot.block != nullptr && slot.size >= size && slot.size - size <= size / 4 &&
        (best == nullptr || slot.size < best->size)) {
      best = &slot;
    }
  }
  if (best == nullptr) return nullptr;
  void* const block = best->block;
  total_ -= best->size;
  *best = Slot{};
  return block;
}

bool BlockCache::keep(void* block, std::size_t size) {
  if (block == nullptr || size < min_size || size > max_total) return false;
  void* evicted[slots];
  int count = 0;
  {
    const Lock guard(locked_);
    for (;;) {
      Slot* free_slot = nullptr;
      Slot* oldest = nullptr;
      for (Slot& slot : slot_) {
        if (slot.block == nullptr) {
          free_slot = &slot;
        } else if (oldest == nullptr || slot.age < oldest->age) {
          oldest = &slot;
        }
      }
      if (free_slot != nullptr && total_ + size <= max_total) {
        *free_slot = Slot{block, size, ++clock_};
        total_ += size;
        break;
      }
      // Full: the oldest goes, which the loop ends with at the latest once nothing is kept.
      evicted[count++] = oldest->block;
      total_ -= oldest->size;
      *oldest = Slot{};
    }
  }
  // Outside the lock: giving a block back to the system takes a while.
  for (int i = 0; i < count; ++i) release_(evicted[i]);
  return true;
}

void BlockCache::clear() {
  void* evicted[slots];
  int count = 0;
  {
    const Lock guard(locked_);
    for (Slot& slot : slot_) {
      if (slot.block != nullptr) evicted[count++] = slot.block;
      slot = Slot{};
    }
    total_ = 0;
  }
  for (int i = 0; i < count; ++i) release_(evicted[i]);
}

std::size_t BlockCache::kept_bytes() {
  const Lock guard(locked_);
  return total_;
}

}  // namespace ksn
