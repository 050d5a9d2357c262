// Clocks and sleep on POSIX.
#include <time.h>

#include <cerrno>

#include "platform/platform.h"

namespace qxplat {

std::int64_t TimeNow() { return GetSeam().timeNow.load(std::memory_order_acquire)(); }

bool LocalTime(std::int64_t t, std::tm* out) {
  const time_t value = static_cast<time_t>(t);
  if (static_cast<std::int64_t>(value) != t) return false;
  std::tm result;
  if (localtime_r(&value, &result) == nullptr) return false;
  *out = result;
  return true;
}

void SleepMilliseconds(std::uint32_t ms) {
  timespec left;
  left.tv_sec = static_cast<time_t>(ms / 1000u);
  left.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace qxplat
