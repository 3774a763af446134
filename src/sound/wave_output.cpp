/*
 * Plays the sample queue on a device supplied by an opener, on a detached thread. The thread
 * raises its priority, opens the device, hands it all the blocks once, then refills those that
 * come back until the host quits. The loop owns the block memory; the device gets pointers into
 * it.
 */
#include "sound/wave_output.hpp"

#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace ksn {

WaveOutputRun run_wave_output(const WaveDeviceOpener& open, SampleQueue& queue, const HostSignals& host) {
  WaveOutputRun run;
  std::string error;
  std::unique_ptr<WaveDevice> device = open(error);
  if (!device) {
    std::fprintf(stderr, "sound: the waveform output device cannot be opened (%s); playing nothing\n", error.c_str());
    return run;
  }
  run.opened = true;

  // One allocation of 4 * 2048 = 8192 samples, never resized, so the pointers given to the device
  // stay valid; block 3 starts at sample 6144.
  std::vector<std::int16_t> buffers(wave_buffer_count * wave_buffer_samples, 0);
  auto buffer = [&](int i) { return buffers.data() + static_cast<std::size_t>(i) * wave_buffer_samples; };
  constexpr std::size_t bytes = wave_buffer_samples * sizeof(std::int16_t);

  for (int i = 0; i < wave_buffer_count; ++i) {
    device->prepare(i, buffer(i), bytes);
    queue.pull_samples(buffer(i), wave_buffer_samples, host);
    device->write(i);
    ++run.blocks_written;
  }
  // Every pass looks at all four headers, whether the event came or the wait timed out: a missed
  // notification then costs at most one wait.
  // What the device has played, for the distance from the mixer to the speaker (lip sync).
  std::uint64_t returned_frames = 0;
  while (!host.quit()) {
    // Four blocks last about 93 ms, so a full 50 ms wait uses up little more than half of them.
    device->wait(50);
    for (int i = 0; i < wave_buffer_count; ++i) {
      if (device->done(i)) returned_frames += wave_buffer_samples / wave_channels;
    }
    queue.set_played_frames(device->played_frames().value_or(returned_frames));
    for (int i = 0; i < wave_buffer_count; ++i) {
      if (!device->done(i)) continue;
      queue.pull_samples(buffer(i), wave_buffer_samples, host);
      // Cleared before the write, or the mark for the new round could be wiped.
      device->clear_done(i);
      device->write(i);
      ++run.blocks_written;
    }
  }
  // The waveform API does not unprepare a header that is still queued, so the reset comes first.
  device->reset();
  for (int i = 0; i < wave_buffer_count; ++i) device->unprepare(i);
  device->close();
  return run;
}

WaveOutputRun audio_output_thread(std::shared_ptr<SampleQueue> queue, HostSignals host, unsigned device_id) {
  return audio_output_thread(std::move(queue), host,
                             [device_id](std::string& error) { return open_wave_device(error, device_id); });
}

WaveOutputRun audio_output_thread(std::shared_ptr<SampleQueue> queue, HostSignals host, const WaveDeviceOpener& open) {
  // An exception leaving a thread's function would terminate the whole process.
  try {
    raise_audio_thread_priority();
    return run_wave_output(open, *queue, host);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sound: the output thread stopped: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "sound: the output thread stopped\n");
  }
  return {};
}

void start_audio_output(HostSignals host) {
  std::thread([queue = process_sample_queue(), host] { audio_output_thread(queue, host); }).detach();
}

}  // namespace ksn
