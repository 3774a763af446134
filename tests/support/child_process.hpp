#pragma once
// Runs the test program itself again as a child process, for tests of what two running copies of
// the program do to each other. The child inherits the environment; a test tells it what to do
// through a variable and picks the child's own test case with a filter argument. GoogleTest's
// sharding variables are left out of the child's environment: the child runs the one case its
// filter names, whichever shard its parent runs.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ksn::test {

// A bounded wait for another copy to get somewhere (done() true): one that never gets there only
// costs the bound, and the test sees it fail. The bound is a time, not a count of looks, since a
// busy machine gives the looks any pace; it is far beyond any copy's own start.
template <typename Done>
bool spin_until(Done done, std::chrono::seconds bound = std::chrono::seconds(120)) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    std::this_thread::yield();
  }
  return done();
}

class ChildProcess {
 public:
  // Starts the running test program with these arguments (plain words: no quoting is done).
  explicit ChildProcess(const std::vector<std::string>& arguments);
  ~ChildProcess();  // waits for a child not yet waited for
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  // The child's process id.
  long long id() const { return id_; }
  // Waits for the child to end; its exit code, or -1 when it did not start.
  int wait();
  // Whether the child has ended (then wait() returns at once).
  bool ended();
  // Ends the child at once, as a crash or the task manager would, without letting it clean up, and
  // waits until it has ended.
  void kill();

 private:
  bool started_ = false;
  bool waited_ = false;
  int exit_code_ = -1;
  long long id_ = 0;  // the process id
#ifdef _WIN32
  void* handle_ = nullptr;  // the process handle
#endif
};

}  // namespace ksn::test
