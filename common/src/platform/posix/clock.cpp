// Clocks and sleep on POSIX.
//
// Local time and fork: the C library converts local times under a lock of
// its own that a forked child does not get back, so a child forked while a
// thread of the library was converting would hang at its first conversion.
// The library's conversions therefore run under g_conversionLock, which fork
// handlers hold across every fork (taken before it by the forking thread,
// given back after it by that thread in the parent and in the child): no
// thread of the library is converting when the process is copied. The handlers are registered when
// the library is loaded, so no registration can be half done in a thread that a fork leaves behind.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "platform/platform.h"
#include "platform/posix/kernelclock.h"
#include "platform/realcalls.h"

namespace qxplat {
namespace {

pthread_mutex_t g_conversionLock = PTHREAD_MUTEX_INITIALIZER;

void HoldConversionsForFork() { pthread_mutex_lock(&g_conversionLock); }
// The child's one thread is the forking thread, which holds the lock.
void ReleaseConversionsAfterFork() { pthread_mutex_unlock(&g_conversionLock); }

// Without the handlers a fork is unsafe only while a conversion runs.
const bool g_conversionsHeldAcrossForks =
    pthread_atfork(&HoldConversionsForFork, &ReleaseConversionsAfterFork,
                   &ReleaseConversionsAfterFork) == 0;

// Holds g_conversionLock while it lives.
class Converting {
 public:
  Converting() { pthread_mutex_lock(&g_conversionLock); }
  ~Converting() { pthread_mutex_unlock(&g_conversionLock); }
  Converting(const Converting&) = delete;
  Converting& operator=(const Converting&) = delete;
};

}  // namespace

std::int64_t RealTimeNow() { return static_cast<std::int64_t>(::time(nullptr)); }

bool LocalTime(std::int64_t t, std::tm* out) {
  const time_t value = static_cast<time_t>(t);
  if (static_cast<std::int64_t>(value) != t) return false;
  std::tm result;
  {
    const Converting hold;
    if (localtime_r(&value, &result) == nullptr) return false;
  }
  *out = result;
  return true;
}

void SleepMilliseconds(std::uint32_t ms) {
  // A relative sleep on the kernel's monotonic clock, resumed after a signal
  // for the time left.
  timespec left = RelativeTime(static_cast<std::int64_t>(ms) * 1000000LL);
  while (KernelSleep(&left) != 0 && errno == EINTR) {
  }
}

std::int64_t MakeTime(std::tm* tm) {
  const Converting hold;
  std::tm work = *tm;
  const time_t value = mktime(&work);
  if (value == static_cast<time_t>(-1)) {
    // -1 is also the count of 1969-12-31 23:59:59 UTC; keep the normalised
    // record only when it is that moment.
    std::tm last;
    if (localtime_r(&value, &last) == nullptr || last.tm_year != work.tm_year ||
        last.tm_mon != work.tm_mon || last.tm_mday != work.tm_mday ||
        last.tm_hour != work.tm_hour || last.tm_min != work.tm_min || last.tm_sec != work.tm_sec) {
      return -1;
    }
  }
  *tm = work;
  return static_cast<std::int64_t>(value);
}

double DiffTime(std::int64_t end, std::int64_t start) {
  const time_t e = static_cast<time_t>(end);
  const time_t s = static_cast<time_t>(start);
  // A narrow time_t cannot carry every count; subtract them as doubles then.
  if (static_cast<std::int64_t>(e) != end || static_cast<std::int64_t>(s) != start) {
    return static_cast<double>(end) - static_cast<double>(start);
  }
  return difftime(e, s);
}

std::uint64_t SystemFileTime() {
  // 100-nanosecond units from 1601-01-01 to 1970-01-01.
  constexpr std::int64_t kUnixEpoch = 116444736000000000LL;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t units =
      static_cast<std::int64_t>(now.tv_sec) * 10000000LL + now.tv_nsec / 100 + kUnixEpoch;
  return static_cast<std::uint64_t>(units);
}

std::uint32_t TickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

std::uint64_t RealMonotonicMicroseconds() {
  timespec now{};
  KernelMonotonic(&now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

void YieldThread() { sched_yield(); }

void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

}  // namespace qxplat
