#pragma once
// The reference for a CRILAYLA unpacking that runs on the task pool: memcpy of the same bytes, split
// over as many threads as the unpacker uses on a large stream (the pool's helpers and the caller's),
// on the same pool, so that both sides pay the same wakes of the same threads.

#include <cstddef>
#include <cstring>

#include "data/task_pool.hpp"

namespace ksn::bench {

// The threads an unpacking of a large stream runs on: the pool's helpers and the caller's.
inline int pool_threads() { return TaskPool::helper_limit() + 1; }

// dst[0 .. size) = src[0 .. size), in one piece for each of pool_threads(); on this thread alone
// when the pool is busy, as the unpacker would run then.
inline void pool_copy(char* dst, const char* src, std::size_t size) {
  const auto threads = static_cast<std::size_t>(pool_threads());
  const auto piece = [&](int i) {
    const std::size_t first = size * static_cast<std::size_t>(i) / threads;
    const std::size_t end = size * static_cast<std::size_t>(i + 1) / threads;
    std::memcpy(dst + first, src + first, end - first);
  };
  TaskPool::Lease lease = TaskPool::instance().try_acquire();
  if (lease) {
    lease.run(static_cast<int>(threads), static_cast<int>(threads) - 1, piece);
  } else {
    std::memcpy(dst, src, size);
  }
}

}  // namespace ksn::bench
