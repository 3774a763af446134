#pragma once
// The clock of the file lock's waits for a test: each pause moves it on at once instead of
// sleeping, and the pauses are counted, so that a test sees how long a copy would have waited.

#include <atomic>
#include <chrono>

#include "data/file_lock.hpp"

namespace ksn::test {

class CountingLockClock {
 public:
  CountingLockClock() {
    set_lock_wait_clock({[this] { return start_ + waited(); },
                         [this](std::chrono::milliseconds pause) {
                           waited_ms_ += pause.count();
                           ++pauses_;
                         }});
  }
  ~CountingLockClock() { set_lock_wait_clock({}); }
  CountingLockClock(const CountingLockClock&) = delete;
  CountingLockClock& operator=(const CountingLockClock&) = delete;

  // The time the waits have taken on this clock, and how many pauses they made.
  std::chrono::milliseconds waited() const { return std::chrono::milliseconds(waited_ms_.load()); }
  int pauses() const { return pauses_.load(); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<long long> waited_ms_{0};
  std::atomic<int> pauses_{0};
};

}  // namespace ksn::test
