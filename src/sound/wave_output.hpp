#pragma once
// The waveform output thread: it keeps four blocks of 2048 samples (1024 stereo frames) with the
// sound device, refilling each from the sample queue as the device hands it back, until the host's
// quit flag is set. The device sits behind WaveDevice so that the loop runs in native tests; its
// Windows form is the waveform API, opened with event notification.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sound/sample_queue.hpp"

namespace ksn {

// PCM, 2 channels, 44100 frames per second, 16 bits, 4 bytes a frame.
constexpr int wave_channels = 2;
constexpr int wave_rate = 44100;
constexpr int wave_bits = 16;
constexpr int wave_buffer_count = 4;
constexpr std::size_t wave_buffer_samples = 2048;

// One opened output device with its four buffer headers. Closing happens in close() or, for a
// device left open, in the destructor.
class WaveDevice {
 public:
  virtual ~WaveDevice() = default;
  // Points header index at buffer (bytes long) and prepares it.
  virtual void prepare(int index, std::int16_t* buffer, std::size_t bytes) = 0;
  virtual void write(int index) = 0;
  // The device has played header index and handed it back.
  virtual bool done(int index) = 0;
  virtual void clear_done(int index) = 0;
  // Waits for the device's notification for at most the given time.
  virtual void wait(int milliseconds) = 0;
  // Drops the buffers that were not played.
  virtual void reset() = 0;
  virtual void unprepare(int index) = 0;
  virtual void close() = 0;
  // Frames played since the device was opened, when the device can tell; otherwise the loop
  // counts the buffers it got back.
  virtual std::optional<std::uint64_t> played_frames() { return std::nullopt; }
};

// Opens a device, or gives nullptr with the reason in error.
using WaveDeviceOpener = std::function<std::unique_ptr<WaveDevice>(std::string& error)>;

struct WaveOutputRun {
  bool opened = false;
  std::uint64_t blocks_written = 0;  // the first four included
};

// The body of the output thread after its priority is set: opens the device, plays the queue until
// host.quit(), then resets, unprepares and closes. A device that cannot be opened ends the run at
// once with one line on the error stream; the queue then keeps filling up to its limit.
WaveOutputRun run_wave_output(const WaveDeviceOpener& open, SampleQueue& queue, const HostSignals& host);

// The platform's default output device (the wave mapper on Windows; none elsewhere). device_id
// other than the default picks a device by number, which tests use to see a failed open.
constexpr unsigned default_wave_device = 0xFFFFFFFFu;
std::unique_ptr<WaveDevice> open_wave_device(std::string& error, unsigned device_id = default_wave_device);

// Raises the calling thread to the highest normal priority and turns its power throttling off.
void raise_audio_thread_priority();

// The whole output thread: priority, device, loop. Catches everything, so that a failing device
// leaves the game running silent.
WaveOutputRun audio_output_thread(std::shared_ptr<SampleQueue> queue, HostSignals host,
                                  unsigned device_id = default_wave_device);
// The same with another device behind it (tests).
WaveOutputRun audio_output_thread(std::shared_ptr<SampleQueue> queue, HostSignals host, const WaveDeviceOpener& open);

// The host's entry: starts audio_output_thread on the process queue, detached. It ends when the
// host sets its quit flag (within 50 ms); nothing joins it. Not called under KSN_NO_AUDIO.
void start_audio_output(HostSignals host);

}  // namespace ksn
