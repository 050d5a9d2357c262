/*
 * Runs a program with its output on pipes and gathers what it prints, in such a way that neither
 * side blocks the other. The constructor starts the child and keeps the parent's pipe ends. Pump
 * is the one place that reads them; Write, the waits for text and Wait call it in a loop, so a
 * full pipe cannot stall the child. The text only grows, so a wait can be met by output that came
 * before it. Wait closes the input, so all writing comes first, and it stores the status that
 * shows the child was collected.
 */
#include "qxlogprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace qxtest {

namespace {

// The steady clock keeps a change of the system time from shortening or stretching a time limit.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

QxlogProcess::QxlogProcess(const std::vector<std::string>& args, const std::string& inputFile,
                           const std::string& errorFile, const char* program) {
  // A child that ends early must not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // An early return from here on leaves m_pid at -1, so started() is false and Wait answers -1.
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int inputFd = -1;
  if (inputFile.empty()) {
    // Close-on-exec keeps the parent's ends out of the child. If the child held the writing end of
    // its own input, it would never see that input end. The copies that dup2 makes do not carry
    // the flag, so 0, 1 and 2 stay open.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
  } else {
    inputFd = ::open(inputFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputFd < 0) {
      ADD_FAILURE() << "cannot open " << inputFile;
      return;
    }
  }
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  int errorFd = -1;
  if (!errorFile.empty()) {
    // O_NOCTTY, because a terminal opened here must not become the controlling terminal of the
    // test.
    errorFd = ::open(errorFile.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (errorFd < 0) {
      ADD_FAILURE() << "cannot open " << errorFile;
      return;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inputFile.empty() ? in[0] : inputFd, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errorFd >= 0 ? errorFd : err[1], 2);
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, which is complete by now and must not change before the spawn.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  // The child starts with the default signal mask and dispositions.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the child would inherit the
  // SIG_IGN set for SIGPIPE above.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) {
    sigaddset(&defaults, s);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the mask and the set of defaults would have no effect.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc = ::posix_spawn(&m_pid, program, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program;
    m_pid = -1;
  }
  if (inputFile.empty()) {
    ::close(in[0]);
    // Only the parent's end stops blocking; the child's end is a separate open file and keeps its
    // usual blocking reads.
    m_in = in[1];
    ::fcntl(m_in, F_SETFL, O_NONBLOCK);
  } else {
    ::close(inputFd);
  }
  if (errorFd >= 0) ::close(errorFd);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's copies of the writing ends are closed by now; otherwise read would never report
  // the end of the output.
  m_outFd = out[0];
  m_errFd = err[0];
  ::fcntl(m_outFd, F_SETFL, O_NONBLOCK);
  ::fcntl(m_errFd, F_SETFL, O_NONBLOCK);
}

QxlogProcess::~QxlogProcess() {
  // Once Wait has collected the child, its number may belong to another process, so it is
  // signalled no more.
  if (m_pid > 0 && m_status < 0) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  for (int fd : {m_in, m_outFd, m_errFd}) {
    if (fd >= 0) ::close(fd);
  }
}

bool QxlogProcess::Pump(int timeoutMs) {
  pollfd fds[2];
  nfds_t n = 0;
  if (m_outFd >= 0) fds[n++] = {m_outFd, POLLIN, 0};
  if (m_errFd >= 0) fds[n++] = {m_errFd, POLLIN, 0};
  if (n == 0) return false;
  // Running out of time is not the end of the output; the callers keep their own deadlines.
  if (::poll(fds, n, timeoutMs) <= 0) return true;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    // Both references are chosen before fd is set to -1 below, which changes the member itself and
    // so takes the stream out of the next poll.
    int& fd = fds[i].fd == m_outFd ? m_outFd : m_errFd;
    std::string& into = fds[i].fd == m_outFd ? m_out : m_err;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(fd);
        fd = -1;
      }
      break;
    }
  }
  return true;
}

bool QxlogProcess::Write(const std::string& data) {
  std::size_t done = 0;
  std::int64_t lastProgress = NowMs();
  while (done < data.size()) {
    if (m_in < 0) return false;
    pollfd p{m_in, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
      const ssize_t n = ::write(m_in, data.data() + done, data.size() - done);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        lastProgress = NowMs();
      }
    } else if ((p.revents & (POLLERR | POLLHUP)) != 0) {
      return false;
    }
    // The pause of the loop, spent reading: a child stuck on a full output pipe would not take
    // more input.
    Pump(1);
    // The limit counts from the last bytes accepted, so a long but steady write may take more than
    // a minute.
    if (NowMs() - lastProgress > 60000) return false;
  }
  return true;
}

void QxlogProcess::CloseOutput() {
  if (m_outFd >= 0) ::close(m_outFd);
  m_outFd = -1;
}

void QxlogProcess::CloseInput() {
  if (m_in >= 0) ::close(m_in);
  m_in = -1;
}

bool QxlogProcess::WaitForError(const std::string& text, int timeoutMs) {
  const std::int64_t end = NowMs() + timeoutMs;
  while (m_err.find(text) == std::string::npos) {
    if (NowMs() > end || !Pump(10)) return m_err.find(text) != std::string::npos;
  }
  return true;
}

bool QxlogProcess::WaitForOutputLines(std::size_t lines, int timeoutMs) {
  const std::int64_t end = NowMs() + timeoutMs;
  auto count = [this] {
    std::size_t c = 0;
    for (char ch : m_out) c += ch == '\n';
    return c;
  };
  while (count() < lines) {
    if (NowMs() > end || !Pump(10)) return count() >= lines;
  }
  return true;
}

void QxlogProcess::Signal(int signal) {
  if (m_pid > 0 && m_status < 0) ::kill(m_pid, signal);
}

int QxlogProcess::Wait(int timeoutMs) {
  if (m_pid <= 0) return -1;
  if (m_status >= 0) return m_status;
  CloseInput();
  const std::int64_t end = NowMs() + timeoutMs;
  while (Pump(10)) {
    if (NowMs() > end) {
      ADD_FAILURE() << "qxlog did not end within " << timeoutMs << " ms; killed";
      ::kill(m_pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  // A child killed by SIGKILL, for example, gives 128 + 9 = 137.
  m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m_status;
}

RunResult RunQxlog(const std::vector<std::string>& args, const std::string& input) {
  QxlogProcess p(args);
  // A run that refuses its arguments may end before it reads a byte, and the
  // write then meets a closed pipe; only a run that succeeds must have taken
  // all of its input.
  const bool wrote = input.empty() || p.Write(input);
  const int status = p.Wait();
  EXPECT_TRUE(wrote || status != 0) << "qxlog ended with 0 before it read all its input";
  return RunResult{status, p.out(), p.err()};
}

}  // namespace qxtest
