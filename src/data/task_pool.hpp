#pragma once
// A few threads that live as long as the program and run one batch of numbered tasks at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ksn {

// Watches value for up to `limit` while it still equals seen, letting other threads have the core
// now and then, before the caller goes to sleep on it: a thread woken from sleep starts tens of
// microseconds late, or far later on a busy machine, and the change is often sooner than that.
void watch_for_change(const std::atomic<std::uint64_t>& value, std::uint64_t seen, std::chrono::microseconds limit);

// Locks `lock` (which holds its mutex unlocked), trying for a while before sleeping on it: the
// sections such a mutex guards are short, and a thread put to sleep on it wakes tens of
// microseconds after it is free.
void lock_soon(std::unique_lock<std::mutex>& lock);

// The pool's threads are started on first use, at most one fewer than the processor's cores and at
// most seven, and are detached and never stopped: the state they share is held by shared
// ownership, and the pool itself is never destroyed.
class TaskPool {
 public:
  static TaskPool& instance();

  // The threads the pool may use beside the caller's: the cores less one, at most seven.
  static int helper_limit();

  // The right to run batches, held by one caller at a time. Empty when another caller holds it.
  class Lease {
   public:
    Lease() = default;
    explicit operator bool() const { return pool_ != nullptr; }

    // Runs task(0) on this thread, and task(1) ... task(count - 1) on up to `helpers` pool threads
    // and on this thread once task(0) is done; returns when all are done. Tasks must not throw (an
    // escaping exception is swallowed); tasks that no thread has taken run on this thread.
    void run(int count, int helpers, const std::function<void(int)>& task);

   private:
    friend class TaskPool;
    Lease(TaskPool* pool, std::unique_lock<std::mutex> lock) : pool_(pool), lock_(std::move(lock)) {}
    TaskPool* pool_ = nullptr;
    std::unique_lock<std::mutex> lock_;
  };

  Lease try_acquire();

 private:
  struct State;
  TaskPool();
  bool start_thread();
  std::shared_ptr<State> state_;
  int threads_ = 0;  // started; changed only by the lease holder
};

}  // namespace ksn
