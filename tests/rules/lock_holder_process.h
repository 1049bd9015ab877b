// A child process (the rule_lock_holder helper) that holds a file's lock.
#ifndef KESTRUNE_TESTS_RULES_LOCK_HOLDER_PROCESS_H_
#define KESTRUNE_TESTS_RULES_LOCK_HOLDER_PROCESS_H_

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// The spawned helper inherits the test's own environment through this.
extern char** environ;

class LockHolder {
 public:
  // `then` is passed after the hold time: {} , {"remove"} or {"replace", source}.
  LockHolder(const std::string& path, int holdMillis, const std::vector<std::string>& then = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and the read end is closed in the
    // child, so "locked" and "released" reach out_.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args{RULE_LOCK_HOLDER, path, std::to_string(holdMillis)};
    args.insert(args.end(), then.begin(), then.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // On failure pid_ stays -1, so started() is false and neither wait() nor the destructor
    // touches a process.
    if (posix_spawn(&pid_, RULE_LOCK_HOLDER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or line() would never see end of file
    // after the child exits.
    close(fds[1]);
    out_ = fds[0];
  }
  // Stops a child that may still hold the lock and reaps it; after wait(), pid_ is -1 and nothing
  // is killed.
  ~LockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Reads one line of the child's output ("locked" or "released").
  std::string line() {
    std::string s;
    char c;
    while (out_ >= 0 && read(out_, &c, 1) == 1 && c != '\n') s.push_back(c);
    return s;
  }
  int wait() {
    int status = -1;
    // Returns the raw waitpid status, or -1 when there is no child or waiting fails.
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

#endif  // KESTRUNE_TESTS_RULES_LOCK_HOLDER_PROCESS_H_
