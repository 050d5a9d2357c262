// Forked children for POSIX tests, run in a bounded way: a child that hangs
// is killed and fails the test instead of hanging the suite. Included only by
// *_posix_test.cpp files.
#ifndef QXTEST_SUPPORT_FORKCHILD_H
#define QXTEST_SUPPORT_FORKCHILD_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace qxtest {

// How a forked child ends: through exit() (atexit handlers and static
// destructors run) or _exit() (nothing runs).
enum class ChildEnd { kExit, kUnderscoreExit };

inline const char* ChildEndName(ChildEnd end) { return end == ChildEnd::kExit ? "exit" : "_exit"; }

// Waits for the child `pid` at most `limit`: answers its exit status, or -1
// when it was killed by a signal or did not end in time (it is then killed).
inline int WaitForChild(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs `body` in a forked child that ends with the body's answer (0 for
// success, another number naming the check that failed). Answers the child's
// exit status, or -1 when it was killed by a signal or did not end within
// `limit` (it is then killed and the calling test fails).
inline int RunInChild(const std::function<int()>& body, ChildEnd end = ChildEnd::kUnderscoreExit,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::fflush(nullptr);  // the child's exit() must not write the parent's stdio again
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int code = body();
    if (end == ChildEnd::kExit) std::exit(code);
    ::_exit(code);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return -2;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int code = WaitForChild(pid, limit);
  if (code == -1 && std::chrono::steady_clock::now() > deadline) {
    ADD_FAILURE() << "the child did not end within " << limit.count() << " ms";
  }
  return code;
}

}  // namespace qxtest

#endif  // QXTEST_SUPPORT_FORKCHILD_H
