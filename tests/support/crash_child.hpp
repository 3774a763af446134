#pragma once
// Crash tests of changes of several files: the test program starts itself again as a child that
// makes the change and ends itself abruptly before its Nth change to the file system (no
// destructor, no flush, nothing after), as a crash or a power cut would end it. The child is told
// its job through one environment variable, a line of fields separated by tabs.

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/text_split.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"

namespace ksn::test {

inline constexpr int killed_exit_code = 77;

// Counts the changes of a run and ends the process before change kill_at (0: never). In the
// test's own process a crash is played by freezing instead: from change freeze_from on, no change
// is made (change() is false and the file operation does nothing), so the disk is left as a kill
// before that change would leave it, whatever the run does after. Each change names its kind (the
// file operation, or a finer word where one operation does two different jobs), so that a run
// counted once tells which kill points differ.
class CrashCounter {
 public:
  int kill_at = 0;
  int freeze_from = 0;
  int changes = 0;
  std::vector<std::string> kinds;  // of each change so far, in order
  bool change(std::string_view kind) {
    kinds.emplace_back(kind);
    if (++changes == kill_at) std::_Exit(killed_exit_code);
    return freeze_from == 0 || changes < freeze_from;
  }
};

// The changes before which the child is killed, from the kinds of a whole run's changes: the
// first and the last, and each change whose kind follows the kind before it for the first time.
// A kill before a change leaves what the changes before it made, and a run's long stretches
// repeat a few steps over many files (a copy and its rename, file after file): a second kill
// between the same two kinds finds the disk in a state of the same shape, and costs a start of
// a sanitized program to learn nothing new. Every kind of step is cut short once after each kind
// that comes before it, so every phase of the change and every way from one phase to the next is
// still met. extra: points a test keeps besides (a moment that once showed a fault), 1-based.
inline std::vector<int> kill_points(const std::vector<std::string>& kinds, const std::vector<int>& extra = {}) {
  std::vector<int> points;
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::string before = i == 0 ? std::string() : kinds[i - 1];
    if (seen.insert({before, kinds[i]}).second || i + 1 == kinds.size()) points.push_back(static_cast<int>(i) + 1);
  }
  for (const int k : extra) {
    if (k >= 1 && k <= static_cast<int>(kinds.size())) points.push_back(k);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// Runs the test case child_test ("Suite.Name") in a child with variable set to the fields; its
// exit code, or -1 when it did not start.
inline int run_child(std::string_view variable, const std::vector<std::string>& fields, const std::string& child_test) {
  std::string job;
  for (const std::string& field : fields) job += (job.empty() ? "" : "\t") + field;
  const ScopedEnv env(variable, job);
  ChildProcess child({"--gtest_filter=" + child_test});
  return child.wait();
}

// The fields of a child's job.
inline std::vector<std::string> job_fields(std::string_view job) {
  const std::vector<std::string_view> fields = split_text(job, '\t');
  return {fields.begin(), fields.end()};
}

}  // namespace ksn::test
