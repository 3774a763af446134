#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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
  pid_t pid = 0;
  started_ = !exe.empty() && ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
  id_ = pid;
}

ChildProcess::~ChildProcess() { wait(); }

int ChildProcess::wait() {
  if (!started_ || waited_) return exit_code_;
  waited_ = true;
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(static_cast<pid_t>(id_), &status, 0);
  } while (done < 0 && errno == EINTR);
  exit_code_ = done >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_code_;
}

void ChildProcess::kill() {
  if (!started_ || waited_) return;
  ::kill(static_cast<pid_t>(id_), SIGKILL);
  wait();
}

}  // namespace ksn::test
