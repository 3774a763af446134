/*
 * Backs the value stack with mmap, where committing means making pages accessible.
 */
#include "vm/value_stack.hpp"

#include <sys/mman.h>

namespace ksn {

void* reserve_pages(std::size_t bytes) {
  void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure as MAP_FAILED, while callers test for null.
  return at == MAP_FAILED ? nullptr : at;
}

bool commit_pages(void* at, std::size_t bytes) { return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0; }

void free_pages(void* at, std::size_t bytes) { munmap(at, bytes); }

}  // namespace ksn
