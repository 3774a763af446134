/*
 * Backs the value stack with VirtualAlloc, reserving first and committing piecewise.
 */
#include "vm/value_stack.hpp"

#include <windows.h>

namespace ksn {

void* reserve_pages(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }

bool commit_pages(void* at, std::size_t bytes) { return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr; }

// MEM_RELEASE demands size 0 and the reservation's base address.
void free_pages(void* at, std::size_t) { VirtualFree(at, 0, MEM_RELEASE); }

}  // namespace ksn
