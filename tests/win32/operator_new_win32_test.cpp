// The program's operator new and delete, linked into this test as into the program.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace {

// Fresh pages from the system read as zero; a kept block still holds what was written to it. (Its
// address proves nothing: Windows often hands a freed range out again.)
TEST(ProgramOperatorNew, ALargeBlockFreedWithItsSizeComesBackWithItsPages) {
  constexpr std::size_t size = 3u << 20;
  std::allocator<unsigned char> allocator;
  const auto seen_at = [](unsigned char* block, std::size_t at) {
    return *static_cast<volatile unsigned char*>(block + at);
  };
  unsigned char* block = allocator.allocate(size);
  for (std::size_t i = 0; i < size; i += 4096) block[i] = 0x5A;
  allocator.deallocate(block, size);
  // The same size, then a little less (as another container of about that size asks).
  unsigned char* again = allocator.allocate(size);
  EXPECT_EQ(seen_at(again, 256 * 4096), 0x5A);
  allocator.deallocate(again, size);
  unsigned char* smaller = allocator.allocate(size - 100000);
  EXPECT_EQ(seen_at(smaller, 512 * 4096), 0x5A);
  allocator.deallocate(smaller, size - 100000);
}

TEST(ProgramOperatorNew, EveryOtherFormStillWorks) {
  // Small blocks, arrays freed without their size, a failed nothrow request and over-aligned
  // storage, which is the runtime's own.
  auto small = std::make_unique<int>(5);
  EXPECT_EQ(*small, 5);
  std::unique_ptr<char[]> array(new char[2u << 20]);
  array[(2u << 20) - 1] = 1;
  EXPECT_EQ(array[(2u << 20) - 1], 1);
  array.reset();
  void* huge = ::operator new(static_cast<std::size_t>(-1) / 2, std::nothrow);
  EXPECT_EQ(huge, nullptr);
  EXPECT_THROW((void)::operator new(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
  struct alignas(256) Wide {
    unsigned char bytes[256];
  };
  std::vector<Wide> wide(5000);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.data()) % 256, 0u);
  void* zero = ::operator new(0);
  EXPECT_NE(zero, nullptr);
  ::operator delete(zero);
}

}  // namespace
