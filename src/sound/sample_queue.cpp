/*
 * Passes mixed samples from the thread that makes them to the one that plays them, through one
 * deque behind a mutex. Pushing drops the oldest samples past the limit, and pulling pads with
 * zeros, so neither side waits for the other to catch up. Pulling also counts frames and raises
 * the cushion on an underrun; together with the device's played count, this gives the distance to
 * the speaker.
 */
#include "sound/sample_queue.hpp"

#include <algorithm>
#include <cstdio>

#include "data/process.hpp"

namespace ksn {
namespace {

bool profile_enabled() {
  static const bool enabled = env_value("KSN_PROFILE").has_value();
  return enabled;
}

}  // namespace

SampleQueue::SampleQueue() : profile_(profile_enabled()) {}

void SampleQueue::push_samples(const std::int16_t* samples, std::size_t count) {
  std::lock_guard lock(mutex_);
  started_ = true;
  // Only the newest samples can survive, so older ones of a large push are never copied in.
  const std::size_t keep = std::min(count, limit);
  samples_.insert(samples_.end(), samples + (count - keep), samples + count);
  // With 22000 samples held, a push of 1470 makes 23470, so the oldest 1420 go.
  if (samples_.size() > limit) samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() - limit));
}

std::size_t SampleQueue::queued_samples() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

void SampleQueue::pull_samples(std::int16_t* out, std::size_t count, const HostSignals& host) {
  std::lock_guard lock(mutex_);
  const std::size_t n = std::min(count, samples_.size());
  std::copy_n(samples_.begin(), n, out);
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
  std::fill(out + n, out + count, std::int16_t{0});
  pulled_frames.fetch_add(count / 2);
  if (n < count && started_ && !host.settings()) {
    underruns.fetch_add(1);
    const std::size_t before = cushion.load();
    if (profile_) {
      std::fprintf(stderr, "UNDERRUN %zu of %zu samples, cushion %zu at frame %lld\n", n, count, before,
                   static_cast<long long>(host.tick()));
    }
    // Successive underruns take the cushion from 4410 to 7056, 9702, 12348 and then 13230, where
    // it stays.
    cushion.store(std::min(before + cushion_step, max_cushion));
  }
}

void SampleQueue::set_played_frames(std::uint64_t frames) {
  std::lock_guard lock(mutex_);
  played_frames.store(frames);
}

std::uint64_t SampleQueue::frames_to_speaker() const {
  std::lock_guard lock(mutex_);
  const std::uint64_t pulled = pulled_frames.load();
  // Capped at the pulled count, because the unsigned subtraction below would wrap if the device
  // reported more.
  const std::uint64_t played = std::min(played_frames.load(), pulled);
  // 2940 samples queued, 5000 frames pulled and 4000 played give 1470 + 1000 = 2470 frames.
  return samples_.size() / 2 + (pulled - played);
}

const std::shared_ptr<SampleQueue>& process_sample_queue() {
  static const std::shared_ptr<SampleQueue> queue = std::make_shared<SampleQueue>();
  return queue;
}

void push_samples(const std::int16_t* samples, std::size_t count) { process_sample_queue()->push_samples(samples, count); }

std::size_t queued_samples() { return process_sample_queue()->queued_samples(); }

}  // namespace ksn
