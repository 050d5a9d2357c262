/*
 * Measures a job in a re-executed copy of the program under strace and turns the trace files into
 * call counts. RunTraced writes a Request, forks strace, waits, reads back the Outcome and then
 * counts the traces. On the other side TracedChildMain reads the Request, measures and writes the
 * Outcome. The two processes share nothing but files below one directory. The Outcome has to be
 * read before the traces, because its thread ids decide which count a trace adds to.
 */
#include "traced.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "children.h"
#include "tracewindow.h"

namespace {

// What the parent hands to the re-executed child, in a file. Both sides are
// the same program, so the plain layout is read back as it was written.
struct Request {
  Job job;
  Settings settings;
  // Character arrays, because the struct crosses to another process as raw bytes and a pointer
  // would mean nothing there.
  char subject[32];
  char dir[2048];
};

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// A file shorter than `size` fails; extra bytes after it are ignored.
bool ReadFile(const std::string& path, void* data, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
  return in && static_cast<std::size_t>(in.gcount()) == size;
}

// Whether a line of a trace file is a system call: strace also writes
// signal deliveries ("--- SIG... ---"), exits ("+++ ... +++") and the second
// half of a call it had to split ("<... name resumed>").
bool IsCall(const std::string& line) {
  // The first half of a split call is counted and its resumed half is not, so the call counts
  // once.
  return !line.empty() && line.compare(0, 3, "---") != 0 && line.compare(0, 3, "+++") != 0 &&
         line.compare(0, 5, "<... ") != 0;
}

// Counts the calls in the trace of one thread; for the main thread, only
// those between the window's marks. False when the file cannot be read or
// the main thread's marks are missing.
bool CountCalls(const std::string& path, bool mainThread, std::int64_t& calls) {
  std::ifstream in(path);
  if (!in) return false;
  calls = 0;
  // Threads other than the main one count from their first line and need no end mark.
  bool inWindow = !mainThread;
  bool sawEnd = !mainThread;
  std::string line;
  while (std::getline(in, line)) {
    if (mainThread && line.find(kTraceWindowStart) != std::string::npos) {
      inWindow = true;
      continue;
    }
    if (mainThread && line.find(kTraceWindowEnd) != std::string::npos) {
      inWindow = false;
      sawEnd = true;
      continue;
    }
    if (inWindow && IsCall(line)) ++calls;
  }
  return sawEnd;
}

// Sets the outcome's call counts from the files `dir`/trace.<tid>.
bool CountTraces(const std::string& dir, Outcome& out) {
  std::error_code ec;
  bool sawMain = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // The directory also holds the request, the outcome and the logs.
    if (name.compare(0, 6, "trace.") != 0) continue;
    const int tid = std::atoi(name.c_str() + 6);
    const bool isMain = tid == out.mainTid;
    const bool isHost =
        std::find(std::begin(out.hostTids), std::end(out.hostTids), tid) != std::end(out.hostTids);
    std::int64_t calls = 0;
    if (!CountCalls(entry.path().string(), isMain, calls)) return false;
    if (isMain) {
      out.mainCalls = calls;
      sawMain = true;
    } else if (isHost) {
      // Adds up, since several hosts may each have a trace, while the main thread has one.
      out.hostCalls += calls;
    } else {
      out.libraryCalls += calls;
    }
  }
  return !ec && sawMain;
}

}  // namespace

std::string FindStrace() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  // The last entry has no colon, so `colon` becomes the size and `from` ends one past it. For
  // "/a:/b" (size 5) `from` goes 0, 3, 6.
  while (from <= dirs.size()) {
    const std::size_t colon = std::min(dirs.find(':', from), dirs.size());
    const std::string dir = dirs.substr(from, colon - from);
    if (!dir.empty()) {
      const std::string candidate = dir + "/strace";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    from = colon + 1;
  }
  return "";
}

Outcome RunTraced(const Job& job, const std::string& name, const std::string& dir,
                  const Settings& settings, const std::string& strace, const std::string& program) {
  const std::string logDir = dir + "/log";
  std::error_code ec;
  std::filesystem::create_directories(logDir, ec);
  if (ec) return Failed("cannot make the run's directory");
  Request request{};
  request.job = job;
  request.settings = settings;
  // Equal sizes are refused too, to leave room for the terminating null: 31 characters fit in
  // `subject`, 32 do not.
  if (name.size() >= sizeof request.subject || logDir.size() >= sizeof request.dir) {
    return Failed("name or directory too long");
  }
  std::memcpy(request.subject, name.c_str(), name.size() + 1);
  std::memcpy(request.dir, logDir.c_str(), logDir.size() + 1);
  const std::string requestPath = dir + "/request";
  const std::string outcomePath = dir + "/outcome";
  const std::string tracePrefix = dir + "/trace";
  if (!WriteFile(requestPath, &request, sizeof request)) return Failed("cannot write the request");

  // Text still buffered here would otherwise appear after whatever strace or the child prints.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) return Failed("fork failed");
  if (pid == 0) {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::execl(strace.c_str(), "strace", "-f", "-qq", "-ff", "-o", tracePrefix.c_str(),
            program.c_str(), "--traced-child", requestPath.c_str(), outcomePath.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome out;
  // strace passes on its child's exit status, so a 1 from TracedChildMain ends up here, as does
  // the 127 of a failed exec.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    char what[96];
    if (WIFSIGNALED(status)) {
      std::snprintf(what, sizeof what, "strace ended by signal %d", WTERMSIG(status));
    } else {
      std::snprintf(what, sizeof what, "strace or its child ended with status %d",
                    WEXITSTATUS(status));
    }
    out = Failed(what);
  } else if (!ReadFile(outcomePath, &out, sizeof out)) {
    out = Failed("the traced child left no outcome");
  } else if (out.ran && !CountTraces(dir, out)) {
    // An outcome that did not run skips the traces and keeps its own error.
    out = Failed("the traces could not be read");
  }
  // The outcome is in memory by now, and a failed removal does not change it.
  std::filesystem::remove_all(dir, ec);
  return out;
}

int TracedChildMain(const char* requestPath, const char* outcomePath) {
  Request request{};
  if (!ReadFile(requestPath, &request, sizeof request)) return 1;
  request.subject[sizeof request.subject - 1] = '\0';
  request.dir[sizeof request.dir - 1] = '\0';
  ::alarm(static_cast<unsigned>(900 + 3 * request.settings.rateSeconds));
  // The alarm bounds a hung run: with `rateSeconds` at 10 it fires after 930 seconds.
  const Outcome out = MeasureHere(request.job, request.subject, request.dir, request.settings);
  return WriteFile(outcomePath, &out, sizeof out) ? 0 : 1;
}
