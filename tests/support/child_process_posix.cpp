/*
 * Starts the running executable again with posix_spawn and collects its end with waitpid. A child
 * can be reaped only once, so wait() and ended() share waited_ and exit_code_: whichever reaps it
 * stores the result, and later calls answer from there.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "data/process.hpp"
#include "support/child_process.hpp"

extern char** environ;

namespace ksn::test {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  const std::string exe = module_file_name();
  std::vector<std::string> words{exe};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("GTEST_SHARD_INDEX=") && !text.starts_with("GTEST_TOTAL_SHARDS=")) environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  pid_t pid = 0;
  started_ = !exe.empty() && ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environment.data()) == 0;
  id_ = pid;
}

ChildProcess::~ChildProcess() { wait(); }

int ChildProcess::wait() {
  if (!started_ || waited_) return exit_code_;
  waited_ = true;
  int status = 0;
  pid_t done = 0;
  do {
    // A signal handled in this process can interrupt the wait with EINTR; it is then taken up
    // again.
    done = ::waitpid(static_cast<pid_t>(id_), &status, 0);
  } while (done < 0 && errno == EINTR);
  // A child ended by a signal, as by kill(), has no exit status and gives -1.
  exit_code_ = done >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_code_;
}

bool ChildProcess::ended() {
  if (!started_ || waited_) return true;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs.
  if (::waitpid(static_cast<pid_t>(id_), &status, WNOHANG) != static_cast<pid_t>(id_)) return false;
  waited_ = true;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

void ChildProcess::kill() {
  // Once the child is reaped, the system may give its id to another process, so no signal is sent.
  if (!started_ || waited_) return;
  ::kill(static_cast<pid_t>(id_), SIGKILL);
  wait();
}

}  // namespace ksn::test
