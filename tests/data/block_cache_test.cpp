#include "data/block_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace {

using ksn::BlockCache;

constexpr std::size_t MiB = std::size_t{1} << 20;

// The cache never touches a block's memory, so made-up addresses stand for blocks; what it gives
// back for good is recorded.
std::vector<void*>& released() {
  static std::vector<void*> blocks;
  return blocks;
}

void record_release(void* block) { released().push_back(block); }

void* fake_block(std::uintptr_t n) { return reinterpret_cast<void*>(n << 12); }

class BlockCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { released().clear(); }
  BlockCache cache{record_release};
};

TEST_F(BlockCacheTest, GivesAKeptBlockToTheNextRequestOfAboutItsSize) {
  EXPECT_EQ(cache.take(4 * MiB), nullptr);
  ASSERT_TRUE(cache.keep(fake_block(1), 4 * MiB));
  EXPECT_EQ(cache.kept_bytes(), 4 * MiB);
  EXPECT_EQ(cache.take(4 * MiB + 1), nullptr);  // too small for it
  EXPECT_EQ(cache.take(3 * MiB), nullptr);      // more than a quarter larger than asked
  EXPECT_EQ(cache.take(4 * MiB - 4096), fake_block(1));
  EXPECT_EQ(cache.take(4 * MiB - 4096), nullptr);  // handed out once
  EXPECT_EQ(cache.kept_bytes(), 0u);
  EXPECT_TRUE(released().empty());
}

TEST_F(BlockCacheTest, TakesTheSmallestBlockThatFits) {
  ASSERT_TRUE(cache.keep(fake_block(1), MiB * 5 / 4));
  ASSERT_TRUE(cache.keep(fake_block(2), MiB * 9 / 8));
  ASSERT_TRUE(cache.keep(fake_block(3), MiB * 17 / 16));
  EXPECT_EQ(cache.take(MiB * 9 / 8), fake_block(2));
  EXPECT_EQ(cache.take(MiB), fake_block(3));
  EXPECT_EQ(cache.take(MiB), fake_block(1));
}

TEST_F(BlockCacheTest, LeavesSmallAndHugeBlocksToTheCaller) {
  EXPECT_FALSE(cache.keep(fake_block(1), BlockCache::min_size - 1));
  EXPECT_FALSE(cache.keep(fake_block(2), BlockCache::max_total + 1));
  EXPECT_FALSE(cache.keep(nullptr, 4 * MiB));
  EXPECT_EQ(cache.take(BlockCache::min_size - 1), nullptr);
  EXPECT_EQ(cache.kept_bytes(), 0u);
  EXPECT_TRUE(released().empty());
}

TEST_F(BlockCacheTest, GivesBackTheOldestBlocksBeyondItsLimits) {
  // One block more than the slots: the first goes.
  for (int i = 1; i <= BlockCache::slots + 1; ++i) ASSERT_TRUE(cache.keep(fake_block(i), MiB));
  ASSERT_EQ(released(), std::vector<void*>{fake_block(1)});
  EXPECT_EQ(cache.kept_bytes(), BlockCache::slots * MiB);
  // A block that only fits once most are gone: the oldest go, in order, until it fits.
  ASSERT_TRUE(cache.keep(fake_block(100), BlockCache::max_total - 2 * MiB));
  EXPECT_EQ(released(), (std::vector<void*>{fake_block(1), fake_block(2), fake_block(3), fake_block(4), fake_block(5),
                                            fake_block(6), fake_block(7)}));
  EXPECT_EQ(cache.kept_bytes(), BlockCache::max_total);
  cache.clear();
  EXPECT_EQ(cache.kept_bytes(), 0u);
  EXPECT_EQ(released().size(), 10u);
  EXPECT_EQ(cache.take(MiB), nullptr);
}

// Threads keeping and taking at once: every block is either held by one thread, kept, or given
// back, never two of these, and none is lost.
TEST(BlockCacheThreads, HandsEachBlockToOneHolderAtATime) {
  // The release function is a plain function pointer, so its count lives in a static: started
  // afresh here, since a repeated run would otherwise add to the last one's.
  static std::atomic<int> releases{0};
  releases.store(0);
  BlockCache cache{[](void*) { releases.fetch_add(1); }};
  constexpr int threads = 4;
  constexpr int blocks_per_thread = 6;
  std::vector<std::vector<void*>> held(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<void*>& mine = held[t];
      for (int i = 0; i < blocks_per_thread; ++i) mine.push_back(fake_block(1 + t * blocks_per_thread + i));
      for (int round = 0; round < 2000; ++round) {
        if (!mine.empty() && (round % 3 != 0)) {
          if (cache.keep(mine.back(), MiB)) mine.pop_back();
        } else if (void* block = cache.take(MiB)) {
          mine.push_back(block);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::set<void*> holders;
  std::size_t count = 0;
  for (const auto& mine : held) {
    for (void* block : mine) {
      holders.insert(block);
      ++count;
    }
  }
  EXPECT_EQ(holders.size(), count) << "a block was held twice";
  EXPECT_EQ(count + cache.kept_bytes() / MiB + static_cast<std::size_t>(releases.load()),
            static_cast<std::size_t>(threads * blocks_per_thread));
}

}  // namespace
