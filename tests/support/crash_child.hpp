#pragma once
// Crash tests of changes of several files: the test program starts itself again as a child that
// makes the change and ends itself abruptly before its Nth change to the file system (no
// destructor, no flush, nothing after), as a crash or a power cut would end it. The child is told
// its job through one environment variable, a line of fields separated by tabs.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "data/text_split.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"

namespace ksn::test {

inline constexpr int killed_exit_code = 77;

// Counts the changes of a run and ends the process before change kill_at (0: never). In the
// test's own process a crash is played by freezing instead: from change freeze_from on, no change
// is made (change() is false and the file operation does nothing), so the disk is left as a kill
// before that change would leave it, whatever the run does after.
class CrashCounter {
 public:
  int kill_at = 0;
  int freeze_from = 0;
  int changes = 0;
  bool change() {
    if (++changes == kill_at) std::_Exit(killed_exit_code);
    return freeze_from == 0 || changes < freeze_from;
  }
};

// The changes before which the child is killed: every one natively; under Wine, where each start
// of a copy costs up to a second, the first, the last and three between.
inline std::vector<int> kill_points(int changes) {
  std::vector<int> points;
#ifdef _WIN32
  for (int k : {1, changes / 4, changes / 2, 3 * changes / 4, changes}) points.push_back(k);
#else
  for (int k = 1; k <= changes; ++k) points.push_back(k);
#endif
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
