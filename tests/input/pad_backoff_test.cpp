// Pads that SDL lists but cannot open are retried after a growing wait, not at every poll.

#include "input/pad_backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ksn {
namespace {

// The polls, out of the first n, at which the pad may be tried when every try fails.
std::vector<std::uint64_t> tries_while_failing(PadBackoff& backoff, std::uint32_t id, std::uint64_t n) {
  std::vector<std::uint64_t> tries;
  for (std::uint64_t poll = 1; poll <= n; ++poll) {
    if (!backoff.may_try(id, poll)) continue;
    tries.push_back(poll);
    backoff.failed(id, poll);
  }
  return tries;
}

TEST(PadBackoff, WaitDoublesUpToTheLongestAndResetsWhenThePadGoes) {
  PadBackoff backoff;
  EXPECT_TRUE(backoff.may_try(7, 1));
  // Before, a pad that failed was tried again at every poll: 60 failing driver calls a second.
  const std::vector<std::uint64_t> tries = tries_while_failing(backoff, 7, 10000);
  ASSERT_GE(tries.size(), 9u);
  const std::vector<std::uint64_t> first{1, 31, 91, 211, 451, 931, 1891, 3811, 5731};
  EXPECT_EQ(std::vector<std::uint64_t>(tries.begin(), tries.begin() + 9), first);
  EXPECT_EQ(tries[9] - tries[8], PadBackoff::longest_wait);

  // Another pad is not held back by the first.
  EXPECT_TRUE(backoff.may_try(8, 10001));

  // Unplugged and plugged in again: tried at once.
  const std::uint32_t still_there[] = {8};
  backoff.keep_only(still_there);
  EXPECT_TRUE(backoff.empty());
  EXPECT_TRUE(backoff.may_try(7, 10002));

  // A pad that finally opens is forgotten as well.
  backoff.failed(9, 1);
  EXPECT_FALSE(backoff.may_try(9, 2));
  backoff.opened(9);
  EXPECT_TRUE(backoff.may_try(9, 2));
}

}  // namespace
}  // namespace ksn
