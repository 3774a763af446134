// The waveform output thread on the real waveform API (under Wine: its null sound device, which
// takes the buffers faster than real time). The tone test follows the device's own progress.

#include "sound/wave_output.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace ksn {
namespace {

using namespace std::chrono_literals;

TEST(WaveOutWin32, PlaysASecondOfToneAndClosesCleanly) {
  auto queue = std::make_shared<SampleQueue>(false);
  std::atomic<bool> quit{false};
  HostSignals host;
  host.quit_flag = &quit;
  WaveOutputRun run;
  std::thread output([&] { run = audio_output_thread(queue, host); });

  // One second of a 440 Hz tone, handed over a tick's block at a time as the device takes it.
  std::vector<std::int16_t> block(1470);
  std::size_t frames = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (frames < 44100 && std::chrono::steady_clock::now() < deadline) {
    if (queue->queued_samples() >= queue->cushion.load()) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    for (std::size_t i = 0; i < 735; ++i, ++frames) {
      const auto v = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(frames) / 44100.0));
      block[2 * i] = v;
      block[2 * i + 1] = v;
    }
    queue->push_samples(block.data(), block.size());
  }
  while (queue->queued_samples() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  const std::size_t left = queue->queued_samples();
  quit = true;
  output.join();

  EXPECT_GE(frames, 44100u);
  EXPECT_EQ(left, 0u) << "the device stopped taking samples";
  EXPECT_TRUE(run.opened);
  EXPECT_GE(run.blocks_written * wave_buffer_samples, 88200u);  // every pushed sample went to the device
}

TEST(WaveOutWin32, DeviceThatFailsToOpenLeavesTheRunSilentAndAlive) {
  auto queue = std::make_shared<SampleQueue>(false);
  testing::internal::CaptureStderr();
  const WaveOutputRun run = audio_output_thread(queue, {}, 4000u);  // no such device
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(run.opened);
  EXPECT_EQ(text.rfind("sound: the waveform output device cannot be opened (error ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  const std::vector<std::int16_t> block(1470, 1);
  queue->push_samples(block.data(), block.size());
  EXPECT_EQ(queue->queued_samples(), 1470u);
}

}  // namespace
}  // namespace ksn
