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

namespace qxplat {

// The system calls below take the C library's timespec as the kernel's.
static_assert(sizeof(time_t) == sizeof(long), "timespec is not the kernel's own");

// Reads CLOCK_MONOTONIC into `now`; false when it cannot be read.
inline bool KernelMonotonic(timespec* now) {
  return syscall(SYS_clock_gettime, CLOCK_MONOTONIC, now) == 0;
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
