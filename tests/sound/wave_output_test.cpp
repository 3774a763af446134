// The output loop against a device of the test's own: what it is given, in which order, and how it
// ends.

#include "sound/wave_output.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ksn {
namespace {

// Plays instantly: every wait marks all written buffers done. After `plays` waits it sets the quit
// flag, as the host would.
struct FakeDevice final : WaveDevice {
  struct Log {
    std::vector<std::string> calls;
    std::vector<std::int16_t> played;  // what was written, in order
  };
  FakeDevice(Log& log, std::atomic<bool>& quit, int plays, int throw_at_wait = -1)
      : log(log), quit(quit), plays(plays), throw_at_wait(throw_at_wait) {}
  ~FakeDevice() override { log.calls.push_back("destroy"); }

  void prepare(int i, std::int16_t* buffer, std::size_t bytes) override {
    log.calls.push_back("prepare " + std::to_string(i));
    buffers[i] = buffer;
    EXPECT_EQ(bytes, 4096u);
  }
  void write(int i) override {
    log.calls.push_back("write " + std::to_string(i));
    EXPECT_FALSE(done_[i]) << "written again before its done mark was cleared";
    log.played.insert(log.played.end(), buffers[i], buffers[i] + 2048);
    queued[i] = true;
  }
  bool done(int i) override { return done_[i]; }
  void clear_done(int i) override { done_[i] = false; }
  void wait(int ms) override {
    EXPECT_EQ(ms, 50);
    if (waits == throw_at_wait) throw std::runtime_error("device vanished");
    for (int i = 0; i < 4; ++i) {
      if (queued[i]) done_[i] = true, queued[i] = false;
    }
    if (++waits >= plays) quit = true;
  }
  void reset() override { log.calls.push_back("reset"); }
  void unprepare(int i) override { log.calls.push_back("unprepare " + std::to_string(i)); }
  void close() override { log.calls.push_back("close"); }

  Log& log;
  std::atomic<bool>& quit;
  int plays;
  int throw_at_wait;
  int waits = 0;
  std::int16_t* buffers[4] = {};
  bool queued[4] = {};
  bool done_[4] = {};
};

TEST(WaveOutput, PlaysTheQueueInOrderAndClosesCleanly) {
  auto queue = std::make_shared<SampleQueue>(false);
  std::vector<std::int16_t> tone(5 * 2048);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(i * 7 % 20000 + 1);
  queue->push_samples(tone.data(), tone.size());

  std::atomic<bool> quit{false};
  HostSignals host;
  host.quit_flag = &quit;
  FakeDevice::Log log;
  const WaveOutputRun run = audio_output_thread(queue, host, [&](std::string&) {
    return std::make_unique<FakeDevice>(log, quit, 2);
  });

  EXPECT_TRUE(run.opened);
  EXPECT_EQ(run.blocks_written, 12u);  // four at the start, four after each of two waits
  ASSERT_EQ(log.played.size(), 12u * 2048);
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), log.played.begin()));
  EXPECT_TRUE(std::all_of(log.played.begin() + static_cast<std::ptrdiff_t>(tone.size()), log.played.end(),
                          [](std::int16_t s) { return s == 0; }));
  const std::vector<std::string> start = {"prepare 0", "write 0", "prepare 1", "write 1",
                                          "prepare 2", "write 2", "prepare 3", "write 3"};
  const std::vector<std::string> end = {"reset", "unprepare 0", "unprepare 1", "unprepare 2", "unprepare 3", "close", "destroy"};
  ASSERT_GE(log.calls.size(), start.size() + end.size());
  EXPECT_TRUE(std::equal(start.begin(), start.end(), log.calls.begin()));
  EXPECT_TRUE(std::equal(end.begin(), end.end(), log.calls.end() - static_cast<std::ptrdiff_t>(end.size())));
  // The device ran dry after five blocks: each later block was an underrun.
  EXPECT_EQ(queue->cushion.load(), SampleQueue::max_cushion);
  EXPECT_EQ(queue->underruns.load(), 7u);
  // A device that cannot tell its position counts as having played the buffers it handed back:
  // here all four after each wait, while twelve were pulled.
  EXPECT_EQ(queue->pulled_frames.load(), 12u * 1024);
  EXPECT_EQ(queue->played_frames.load(), 8u * 1024);
}

TEST(WaveOutput, DeviceThatCannotOpenLeavesOneLineAndTheQueueFilling) {
  auto queue = std::make_shared<SampleQueue>(false);
  testing::internal::CaptureStderr();
  const WaveOutputRun run = audio_output_thread(queue, {}, [](std::string& error) {
    error = "no driver";
    return std::unique_ptr<WaveDevice>();
  });
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(run.opened);
  EXPECT_EQ(text, "sound: the waveform output device cannot be opened (no driver); playing nothing\n");
  const std::vector<std::int16_t> block(1470, 3);
  for (int i = 0; i < 20; ++i) queue->push_samples(block.data(), block.size());
  EXPECT_EQ(queue->queued_samples(), SampleQueue::limit);
}

TEST(WaveOutput, ThreadCatchesWhatTheDeviceThrows) {
  auto queue = std::make_shared<SampleQueue>(false);
  std::atomic<bool> quit{false};
  HostSignals host;
  host.quit_flag = &quit;
  FakeDevice::Log log;
  testing::internal::CaptureStderr();
  const WaveOutputRun run = audio_output_thread(queue, host, [&](std::string&) {
    return std::make_unique<FakeDevice>(log, quit, 10, 1);
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sound: the output thread stopped: device vanished\n");
  EXPECT_FALSE(run.opened);
  EXPECT_EQ(log.calls.back(), "destroy");  // the device is still released
}

}  // namespace
}  // namespace ksn
