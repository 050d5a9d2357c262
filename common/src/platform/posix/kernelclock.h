// The kernel's monotonic clock and sleeps measured by it, reached by system
// call rather than through the C library: a clock fake preloaded into the
// process (as hosts do to test their date handling) replaces the C library's
// clock functions, and a timeout measured by a faked clock may never end.
#ifndef QXCOMMON_PLATFORM_POSIX_KERNELCLOCK_H
#define QXCOMMON_PLATFORM_POSIX_KERNELCLOCK_H

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define QXPLAT_KERNELCLOCK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QXPLAT_KERNELCLOCK_TSAN 1
#endif
#endif

namespace qxplat {

// The system calls below take the C library's timespec as the kernel's.
static_assert(sizeof(time_t) == sizeof(long), "timespec is not the kernel's own");

// Reads CLOCK_MONOTONIC into `now`; false when it cannot be read.
inline bool KernelMonotonic(timespec* now) {
  return syscall(SYS_clock_gettime, CLOCK_MONOTONIC, now) == 0;
}

// Sleeps for the relative time `left` on CLOCK_MONOTONIC, leaving what is
// left of it there when a signal ends the sleep: 0, or -1 with errno set.
// ThreadSanitizer runs a program's signal handlers only inside the C
// library's calls it knows, so under it the C library's relative nanosleep
// (also measured on the monotonic clock) is used, and a clock fake then
// passes it on unchanged unless it speeds its clock up.
inline int KernelSleep(timespec* left) {
#if defined(QXPLAT_KERNELCLOCK_TSAN)
  return ::nanosleep(left, left);
#else
  return static_cast<int>(syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, left, left));
#endif
}

// Nanoseconds from `from` to `to`.
inline std::int64_t NanosecondsBetween(const timespec& from, const timespec& to) {
  return static_cast<std::int64_t>(to.tv_sec - from.tv_sec) * 1000000000LL +
         (to.tv_nsec - from.tv_nsec);
}

// The relative time of `ns` nanoseconds (not negative).
inline timespec RelativeTime(std::int64_t ns) {
  timespec t;
  t.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  t.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return t;
}

}  // namespace qxplat

#endif  // QXCOMMON_PLATFORM_POSIX_KERNELCLOCK_H
