#include "crash.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "children.h"
#include "subject.h"

namespace {

constexpr int kRate = 100;
constexpr double kShortestRun = 2.0;
constexpr double kLongestRun = 4.0;
// Room for more entries than the longest run writes, with slack for a slow start.
constexpr std::int64_t kMaxEntries = 4096;

// The page the child shares with this process. The child writes the call
// time of entry `seq` before it makes the call and publishes the count of
// accepted entries after; the parent reads both only after the child is dead.
struct Shared {
  std::atomic<int> writing;
  std::atomic<std::int64_t> accepted;
  std::int64_t callNs[kMaxEntries];
};

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The child's body; it never returns.
[[noreturn]] void WriteUntilKilled(const std::string& name, const std::string& dir,
                                   Shared& shared) {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  // Never outlive the parent, whatever happens to it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::alarm(60);
  auto subject = MakeSubject(name);
  if (!subject || !subject->Setup(dir)) ::_exit(2);
  shared.writing.store(1, std::memory_order_release);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  char text[32];
  for (std::int64_t seq = 0; seq < kMaxEntries; ++seq) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
    }
    deadline.tv_nsec += 1000000000L / kRate;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_nsec -= 1000000000L;
      ++deadline.tv_sec;
    }
    std::snprintf(text, sizeof text, "crash %lld", static_cast<long long>(seq));
    shared.callNs[seq] = MonotonicNs();
    while (!subject->Write(text)) std::this_thread::yield();
    shared.accepted.store(seq + 1, std::memory_order_release);
  }
  for (;;) ::pause();
}

// What the files of one killed child hold.
struct Scan {
  std::int64_t newest = -1;  // the highest seq of a whole entry
  std::int64_t found = 0;    // whole entries with a seq below `accepted`
  std::int64_t torn = 0;
  bool ok = true;
};

// The seq of a line that is one whole entry "<prefix>crash <seq>", else -1.
std::int64_t EntrySeq(const std::string& line, std::int64_t highest) {
  if (line.find('\0') != std::string::npos) return -1;
  const std::size_t at = line.find("crash ");
  if (at == std::string::npos || at == 0 || line.find("crash", at + 1) != std::string::npos) {
    return -1;
  }
  const std::size_t digits = at + 6;
  if (digits >= line.size() || line.size() - digits > 18) return -1;
  std::int64_t seq = 0;
  for (std::size_t i = digits; i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    seq = seq * 10 + (line[i] - '0');
  }
  return seq <= highest ? seq : -1;
}

// Reads every regular file below `dir` (symbolic links skipped). `accepted`
// entries were answered true; entry `accepted` may have been in its call.
Scan ScanFiles(const std::string& dir, std::int64_t accepted) {
  Scan scan;
  std::vector<bool> seen(static_cast<std::size_t>(accepted + 1), false);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->symlink_status().type() != std::filesystem::file_type::regular) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) {
      scan.ok = false;
      continue;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t from = 0;
    while (from < bytes.size()) {
      const std::size_t nl = bytes.find('\n', from);
      if (nl == std::string::npos) {
        ++scan.torn;  // the last line, without its "\n"
        break;
      }
      const std::string line = bytes.substr(from, nl - from);
      from = nl + 1;
      const std::int64_t seq = EntrySeq(line, accepted);
      if (seq < 0) {
        // Other lines (glog's file header) are not entries and not torn.
        if (line.find("crash") != std::string::npos || line.find('\0') != std::string::npos) {
          ++scan.torn;
        }
        continue;
      }
      scan.newest = std::max(scan.newest, seq);
      if (seq < accepted && !seen[static_cast<std::size_t>(seq)]) ++scan.found;
      seen[static_cast<std::size_t>(seq)] = true;
    }
  }
  if (ec) scan.ok = false;
  return scan;
}

}  // namespace

Outcome RunCrash(const std::string& name, const std::string& dir, const Settings& settings,
                 std::mt19937& random) {
  void* page =
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return Failed("mmap failed");
  Shared& shared = *static_cast<Shared*>(page);
  std::uniform_real_distribution<double> runLength(kShortestRun, kLongestRun);
  Outcome out = Failed("");
  out.ran = true;
  out.onDisk = -1;
  for (int kill = 0; kill < settings.kills && out.ran; ++kill) {
    const std::string runDir = dir + "/" + std::to_string(kill);
    std::error_code ec;
    std::filesystem::create_directories(runDir, ec);
    if (ec) {
      out = Failed("cannot make the run's directory");
      break;
    }
    std::memset(page, 0, sizeof(Shared));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      out = Failed("fork failed");
      break;
    }
    if (pid == 0) WriteUntilKilled(name, runDir, shared);

    // The run's length counts from the child's first write.
    const std::int64_t waitUntil = MonotonicNs() + 10 * 1000000000LL;
    int status = 0;
    bool ended = false;
    while (shared.writing.load(std::memory_order_acquire) == 0) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      if (MonotonicNs() > waitUntil) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        status = 0;
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      std::this_thread::sleep_for(std::chrono::duration<double>(runLength(random)));
      const std::int64_t killNs = MonotonicNs();
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) ended = true;
      const std::int64_t accepted =
          std::min(shared.accepted.load(std::memory_order_acquire), kMaxEntries - 1);
      if (!ended && accepted > 0) {
        const Scan scan = ScanFiles(runDir, accepted);
        if (!scan.ok) {
          out = Failed("the files of a killed child could not be read");
          break;
        }
        // With nothing on disk, every accepted entry is lost: the age is
        // that of the first.
        const std::int64_t newest = scan.newest >= 0 ? scan.newest : 0;
        const double age = static_cast<double>(killNs - shared.callNs[newest]) * 1e-9;
        out.crashWorstAge = std::max(out.crashWorstAge, age);
        out.crashMissing = std::max(out.crashMissing, accepted - scan.found);
        out.crashTorn += scan.torn;
        out.accepted += accepted;
        ++out.crashKills;
      }
    }
    if (ended) {
      out = Failed(WIFEXITED(status) && WEXITSTATUS(status) == 2
                       ? "the library could not be set up"
                       : "the writing child did not start, or ended before it was killed");
    }
    std::filesystem::remove_all(runDir, ec);
  }
  ::munmap(page, sizeof(Shared));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return out;
}
