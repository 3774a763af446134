#pragma once
// The sampling profiler of the game host thread (KSN_SAMPLE): about once a millisecond another
// thread suspends the host thread, notes its instruction address as an offset into the program's
// file and resumes it. The samples file holds one offset per line in lower-case hexadecimal.
//
// While the host thread is suspended it may hold the allocator's lock, so the sampler never
// allocates then: the sample buffer grows only between samples, while the thread runs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ksn {

// Samples kept without allocating: push fails when the reserved room is used up, and make_room
// (called while nothing is suspended) reserves more.
class SampleStore {
 public:
  void make_room();
  bool push(std::uint32_t offset);
  const std::vector<std::uint32_t>& samples() const { return samples_; }

 private:
  std::vector<std::uint32_t> samples_;
};

// Every sample as "%lx\n"; nothing when the file cannot be opened.
void write_samples(const std::string& path, const std::vector<std::uint32_t>& samples);

class Sampler {
 public:
  // Starts sampling the calling thread into path; empty where the platform cannot sample.
  static std::unique_ptr<Sampler> start(const std::string& path);
  // Stops, joins and writes the file once more.
  void stop();
  ~Sampler();

  struct Platform;

 private:
  Sampler() = default;
  std::string path_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  SampleStore store_;
  std::unique_ptr<Platform> platform_;
  friend struct SamplerAccess;
};

}  // namespace ksn
