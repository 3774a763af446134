#pragma once
// Clocks of the file lock's waits for tests. The counting clock moves on at each pause at once
// instead of sleeping, and counts the pauses, so that a test sees how long a copy would have waited;
// the stepped one moves only when the test moves it, for tests of several waiting threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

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

// A clock of the lock's waits that moves only when the test moves it: each pause parks its thread
// until the test has moved the clock past the pause's end. Between two moves the test waits until
// the threads it started are parked or have got where it waits for, so that what they do between
// two moments of the clock is settled before the next one, on a busy machine as on an idle one.
class SteppedLockClock {
 public:
  SteppedLockClock() {
    set_lock_wait_clock({[this] { return now(); }, [this](std::chrono::milliseconds pause) { park(pause); }});
  }
  ~SteppedLockClock() { set_lock_wait_clock({}); }
  SteppedLockClock(const SteppedLockClock&) = delete;
  SteppedLockClock& operator=(const SteppedLockClock&) = delete;

  std::chrono::steady_clock::time_point now() {
    std::lock_guard lock(mutex_);
    return start_ + time_;
  }

  // Waits until settled(parked) holds, parked being how many threads wait for the clock now. The
  // test's threads make it true by parking, or by calling changed() after they change what it asks.
  template <typename Settled>
  void wait_until(Settled settled) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return settled(static_cast<int>(ends_.size())); });
  }
  void changed() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  // Moves the clock on; the threads whose pauses end by then go on, and count as parked no more.
  void advance(std::chrono::milliseconds step) {
    std::lock_guard lock(mutex_);
    time_ += step;
    ends_.erase(ends_.begin(), ends_.upper_bound(time_));
    changed_.notify_all();
  }

 private:
  void park(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    const std::chrono::milliseconds end = time_ + pause;
    if (pause.count() <= 0) return;
    ends_.insert(end);
    changed_.notify_all();
    changed_.wait(lock, [&] { return time_ >= end; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds time_{0};
  std::multiset<std::chrono::milliseconds> ends_;  // of the pauses that wait for the clock
};

}  // namespace ksn::test
