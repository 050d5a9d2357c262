// qxlog linked with the library's internal static library instead of the
// shared one, so that the tests can reach the library's seam from the
// environment: a disk that fills up, and a clock that changes its date on
// demand. Everything else is the program itself (qxlog::Main).
//
//   QXTEST_NOW=SECONDS     the clocks of qxlog and of the library read this
//                          time, one day later for every SIGWINCH received
//   QXTEST_DISK_BYTES=N    the log files take N bytes in all, after which
//                          every write is refused with ENOSPC, until the
//                          first SIGWINCH makes room again
//   QXTEST_CRASH_AT=STEP   compress kills its own process with SIGKILL
//                          at that step of gzipping a file (commands.h)
//   QXTEST_PAUSE_AT=STEP   compress prints "qxlog_seamed: paused at STEP"
//                          on standard error at that step and waits until a
//                          byte or the end of standard input comes
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "commands.h"
#include "filelog.h"
#include "platform/platform.h"
#include "support/seam.h"

namespace {

std::int64_t g_now = 0;
// SIGWINCHs received (days gone by).
std::atomic<int> g_days{0};
std::atomic<std::int64_t> g_diskLeft{0};
long (*g_realWrite)(std::intptr_t, const void*, std::size_t) = nullptr;

const char* g_crashAt = nullptr;
const char* g_pauseAt = nullptr;

void AtStep(const char* step) {
  if (g_crashAt != nullptr && std::strcmp(step, g_crashAt) == 0) ::kill(::getpid(), SIGKILL);
  if (g_pauseAt != nullptr && std::strcmp(step, g_pauseAt) == 0) {
    const std::string line = std::string("qxlog_seamed: paused at ") + step + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

static_assert(std::atomic<int>::is_always_lock_free, "the day count is changed in a handler");

void OnNextDay(int) { g_days.fetch_add(1); }

std::int64_t Clock() { return g_now + 86400 * static_cast<std::int64_t>(g_days.load()); }

// Takes what the disk still has room for, as a full disk does: part of the
// write, then ENOSPC.
long FillingWrite(std::intptr_t file, const void* data, std::size_t size) {
  if (g_days.load() > 0) return g_realWrite(file, data, size);
  const std::int64_t left = g_diskLeft.load();
  if (left <= 0) {
    errno = ENOSPC;
    return -1;
  }
  if (static_cast<std::int64_t>(size) > left) size = static_cast<std::size_t>(left);
  const long n = g_realWrite(file, data, size);
  if (n > 0) g_diskLeft.fetch_sub(n);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // The seam's entries are changed for the whole run and put back as they
  // were found when it ends.
  std::optional<qxtest::SeamSwap<&qxplat::Seam::timeNow>> wallClock;
  std::optional<qxtest::SeamSwap<&qxplat::Seam::writeFile>> disk;
  if (const char* now = std::getenv("QXTEST_NOW")) {
    g_now = std::strtoll(now, nullptr, 10);
    wallClock.emplace(&Clock);
    qxlog::SetWallClock(&Clock);
    struct sigaction action {};
    action.sa_handler = &OnNextDay;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)::sigaction(SIGWINCH, &action, nullptr);
  }
  if (const char* bytes = std::getenv("QXTEST_DISK_BYTES")) {
    g_diskLeft.store(std::strtoll(bytes, nullptr, 10));
    g_realWrite = qxplat::GetSeam().writeFile.load();
    disk.emplace(&FillingWrite);
  }
  g_crashAt = std::getenv("QXTEST_CRASH_AT");
  g_pauseAt = std::getenv("QXTEST_PAUSE_AT");
  if (g_crashAt != nullptr || g_pauseAt != nullptr) qxlog::SetCompressStepHook(&AtStep);
  return qxlog::Main(argc, argv);
}
