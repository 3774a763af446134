#pragma once
// The sample queue between the game host thread, which pushes mixed blocks of interleaved stereo
// samples at 44100 Hz, and the waveform output thread, which pulls fixed blocks for the device and
// gets silence for whatever is missing. It also keeps the underrun cushion: the queue depth below
// which the host mixes extra blocks. Every shortfall after the first push raises it, so a machine
// that fell behind once keeps a deeper queue from then on.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace ksn {

// The host's flags that the sound threads read; a null pointer reads as false or 0. The atomics
// must outlive every sound thread that reads them: either they live for the whole process, or owner
// shares ownership of what holds them, and each thread keeps a copy.
struct HostSignals {
  std::shared_ptr<const void> owner;
  const std::atomic<bool>* quit_flag = nullptr;
  const std::atomic<bool>* settings_open = nullptr;
  const std::atomic<std::int64_t>* published_tick = nullptr;

  bool quit() const { return quit_flag && quit_flag->load(); }
  bool settings() const { return settings_open && settings_open->load(); }
  std::int64_t tick() const { return published_tick ? published_tick->load() : 0; }
};

class SampleQueue {
 public:
  static constexpr std::size_t limit = 22050;           // a quarter of a second of stereo samples
  static constexpr std::size_t initial_cushion = 4410;  // 50 ms
  static constexpr std::size_t cushion_step = 2646;     // 30 ms per counted underrun
  static constexpr std::size_t max_cushion = 13230;     // 150 ms

  // profile: print a line for each underrun; by default whether KSN_PROFILE is set (looked up once
  // per process).
  SampleQueue();
  explicit SampleQueue(bool profile) : profile_(profile) {}

  // Appends count samples (whole frames); beyond the limit the oldest samples are dropped, so a
  // push larger than the limit keeps only its last 22050. Game host thread only.
  void push_samples(const std::int16_t* samples, std::size_t count);

  std::size_t queued_samples() const;

  // Fills all count samples of out: from the queue as far as it holds samples, zeros after. A
  // shortfall after the first push, while the settings window is closed, is an underrun: it raises
  // the cushion and, under KSN_PROFILE, prints one line. Output thread only.
  void pull_samples(std::int16_t* out, std::size_t count, const HostSignals& host = {});

  // Read by the host without the lock; written only by pull_samples.
  std::atomic<std::size_t> cushion{initial_cushion};
  // Shortfalls counted as underruns (each raised the cushion, or would have at its cap).
  std::atomic<std::uint64_t> underruns{0};

  // The output thread's side of the way to the speaker: frames pulled for the device (silence
  // included) and frames the device says it has played, both counted from the device's opening.
  // Both change under the queue's lock (played_frames through set_played_frames), so that
  // frames_to_speaker reads them and the queue's depth as one.
  std::atomic<std::uint64_t> pulled_frames{0};
  std::atomic<std::uint64_t> played_frames{0};
  void set_played_frames(std::uint64_t frames);
  // The frames that a block pushed now waits for before it is heard: the queue's and the device's,
  // taken at one moment, so that a buffer that moves from the queue to the device is counted once.
  std::uint64_t frames_to_speaker() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::int16_t> samples_;
  bool started_ = false;
  bool profile_ = false;
};

// The one queue of the process, shared with the output thread that plays it.
const std::shared_ptr<SampleQueue>& process_sample_queue();

// The host's calls on the process queue.
void push_samples(const std::int16_t* samples, std::size_t count);
std::size_t queued_samples();

}  // namespace ksn
