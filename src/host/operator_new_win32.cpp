// The program's operator new and delete: std::malloc and std::free, except that large blocks
// freed with their size (as every standard container frees its storage) are kept for the next
// large request (see BlockCache). Over-aligned forms are the runtime's own.

#include <cstdlib>
#include <new>
#include <type_traits>

#include "data/block_cache.hpp"

namespace {

// Constant-initialized and never destroyed in effect (its destructor does nothing), so it serves
// allocations made by static constructors and destructors as well.
constinit ksn::BlockCache large_blocks{std::free};
static_assert(std::is_trivially_destructible_v<ksn::BlockCache>);

void* allocate(std::size_t size) noexcept {
  if (void* block = large_blocks.take(size)) return block;
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
  for (;;) {
    if (void* block = allocate(size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void release(void* block, std::size_t size) noexcept {
  if (!large_blocks.keep(block, size)) std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::size_t size) noexcept { release(block, size); }
void operator delete[](void* block, std::size_t size) noexcept { release(block, size); }
