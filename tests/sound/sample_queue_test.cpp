// The sample queue: its limit, the zeros after a shortfall and the underrun cushion.

#include "sound/sample_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace ksn {
namespace {

std::vector<std::int16_t> ramp(std::size_t n, int first = 1) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>((first + static_cast<int>(i)) % 30000);
  return v;
}

TEST(SampleQueue, PullBeforeAnyPushIsSilenceAndNoUnderrun) {
  SampleQueue q(true);
  std::vector<std::int16_t> out(2048, 7);
  testing::internal::CaptureStderr();
  q.pull_samples(out.data(), out.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out, std::vector<std::int16_t>(2048, 0));
  EXPECT_EQ(q.cushion.load(), 4410u);
}

TEST(SampleQueue, ShortfallGivesZerosRaisesCushionAndPrintsUnderLine) {
  SampleQueue q(true);
  const std::vector<std::int16_t> in = ramp(1000);
  q.push_samples(in.data(), in.size());
  std::atomic<std::int64_t> tick{1234};
  HostSignals host;
  host.published_tick = &tick;
  std::vector<std::int16_t> out(2048, 7);
  testing::internal::CaptureStderr();
  q.pull_samples(out.data(), out.size(), host);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "UNDERRUN 1000 of 2048 samples, cushion 4410 at frame 1234\n");
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 1000, out.end(), [](std::int16_t s) { return s == 0; }));
  EXPECT_EQ(q.queued_samples(), 0u);
  EXPECT_EQ(q.cushion.load(), 7056u);
}

TEST(SampleQueue, CushionGrowsByThirtyMillisecondsUpToItsCap) {
  SampleQueue q(false);
  const std::int16_t one[2] = {1, 2};
  q.push_samples(one, 2);
  std::vector<std::int16_t> out(2048);
  std::vector<std::size_t> seen;
  for (int i = 0; i < 5; ++i) {
    q.pull_samples(out.data(), out.size());
    seen.push_back(q.cushion.load());
  }
  EXPECT_EQ(seen, (std::vector<std::size_t>{7056, 9702, 12348, 13230, 13230}));
}

TEST(SampleQueue, ShortfallWhileSettingsAreOpenIsNoUnderrun) {
  SampleQueue q(true);
  const std::int16_t one[2] = {1, 2};
  q.push_samples(one, 2);
  std::atomic<bool> settings{true};
  HostSignals host;
  host.settings_open = &settings;
  std::vector<std::int16_t> out(2048, 7);
  testing::internal::CaptureStderr();
  q.pull_samples(out.data(), out.size(), host);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2047], 0);
  EXPECT_EQ(q.cushion.load(), 4410u);
}

TEST(SampleQueue, KeepsTheNewestQuarterSecond) {
  SampleQueue q(false);
  const std::vector<std::int16_t> big = ramp(30000);
  q.push_samples(big.data(), big.size());
  EXPECT_EQ(q.queued_samples(), 22050u);
  // Small pushes past the limit drop the oldest samples too.
  const std::vector<std::int16_t> more = ramp(100, 5000);
  q.push_samples(more.data(), more.size());
  ASSERT_EQ(q.queued_samples(), 22050u);

  std::vector<std::int16_t> out(22050);
  q.pull_samples(out.data(), out.size());
  std::vector<std::int16_t> expected(big.end() - (22050 - 100), big.end());
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(q.cushion.load(), 4410u);  // a full pull is no underrun
}

// The distance to the speaker is read as one: while the output thread moves a buffer from the
// queue to the device, the host pushes one and the device plays one, the distance is always 4096
// or 5120 frames. Read value by value (as before the fix), a buffer caught between the queue and
// the device was missed once in a while, and the mouth moved a buffer early.
TEST(SampleQueue, TheDistanceToTheSpeakerIsOneSnapshot) {
  SampleQueue q(false);
  const std::vector<std::int16_t> buffer(2048, 1);
  for (int i = 0; i < 4; ++i) q.push_samples(buffer.data(), buffer.size());
  std::atomic<bool> done{false};
  std::thread output([&] {
    std::vector<std::int16_t> out(2048);
    std::uint64_t played = 0;
    for (int i = 0; i < 5000; ++i) {
      q.pull_samples(out.data(), out.size());
      q.push_samples(buffer.data(), buffer.size());
      played += 1024;
      q.set_played_frames(played);
    }
    done = true;
  });
  std::uint64_t reads = 0, wrong = 0;
  while (!done.load()) {
    const std::uint64_t d = q.frames_to_speaker();
    ++reads;
    if (d != 4096 && d != 5120) ++wrong;
  }
  output.join();
  EXPECT_EQ(wrong, 0u) << "of " << reads;
  EXPECT_EQ(q.frames_to_speaker(), 4096u);
}

}  // namespace
}  // namespace ksn
