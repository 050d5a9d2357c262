/*
 * Runs one measurement in a forked process and brings its result back as the raw bytes of an
 * Outcome through a pipe. The child restricts itself to its cores, builds its subject, measures
 * and writes the struct; the parent reads until it has the struct or the pipe closes, then reaps
 * the child and deletes its directory. A failure in either process becomes an Outcome holding an
 * error text, so a caller handles one kind of result.
 */
#include "children.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "subject.h"
#include "threads.h"

namespace {

// A write may take only part of the bytes or be cut short by a signal, so it goes on from where
// the last one stopped.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Answers fewer than `size` bytes when the writer closes early, which is how RunChild notices a
// child that died.
std::size_t ReadAll(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

Outcome Failed(const char* what) {
  Outcome out;
  // Zeroed bytes leave `ran` false, which marks the outcome as failed.
  std::memset(&out, 0, sizeof out);
  std::snprintf(out.error, sizeof out.error, "%s", what);
  return out;
}

Outcome MeasureHere(const Job& job, const std::string& name, const std::string& dir,
                    const Settings& settings) {
  std::string error;
  if (job.cores > 0 && !PinToFirstCpus(job.cores, error)) return Failed(error.c_str());
  auto subject = MakeSubject(name);
  if (!subject) return Failed("unknown library");
  return Measure(job, *subject, dir, settings);
}

Outcome Skipped() { return Failed("not run"); }

Outcome RunChild(const Job& job, const std::string& name, const std::string& dir,
                 const Settings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Failed("cannot make the run's directory");
  int fds[2];
  if (::pipe(fds) != 0) return Failed("pipe failed");
  // Text still buffered at the fork would exist in both processes and could come out twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Failed("fork failed");
  }
  if (pid == 0) {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::close(fds[0]);
    ::alarm(static_cast<unsigned>(900 + 3 * settings.rateSeconds));
    const Outcome out = MeasureHere(job, name, dir, settings);
    // The raw bytes can be copied because both processes are the same program image. _exit then
    // skips the exit handlers and static destructors inherited from the parent.
    const bool sent = WriteAll(fds[1], &out, sizeof out);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  Outcome out;
  // Reading comes before waitpid: a child blocked on a full pipe would never exit.
  const std::size_t got = ReadAll(fds[0], &out, sizeof out);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    char what[96];
    if (WIFSIGNALED(status)) {
      std::snprintf(what, sizeof what, "child ended by signal %d", WTERMSIG(status));
    } else {
      std::snprintf(what, sizeof what, "child ended with status %d", WEXITSTATUS(status));
    }
    out = Failed(what);
  }
  std::filesystem::remove_all(dir, ec);
  return out;
}
