// Clocks and sleep on Windows: the C runtime's 64-bit time functions for the
// calendar, the system file time, the tick count and the performance counter.
#include <time.h>
#include <windows.h>

#include "platform/platform.h"

namespace qxplat {

std::int64_t TimeNow() { return GetSeam().timeNow.load(std::memory_order_acquire)(); }

bool LocalTime(std::int64_t t, std::tm* out) {
  const __time64_t value = static_cast<__time64_t>(t);
  std::tm result;
  // The runtime keeps no shared record here; it refuses counts before 1970
  // and after the year 3000.
  if (::_localtime64_s(&result, &value) != 0) return false;
  *out = result;
  return true;
}

void SleepMilliseconds(std::uint32_t ms) { ::Sleep(static_cast<DWORD>(ms)); }

std::int64_t MakeTime(std::tm* tm) {
  std::tm work = *tm;
  // The runtime counts no time before 1970, so -1 is always a failure here.
  const __time64_t value = ::_mktime64(&work);
  if (value == static_cast<__time64_t>(-1)) return -1;
  *tm = work;
  return static_cast<std::int64_t>(value);
}

double DiffTime(std::int64_t end, std::int64_t start) {
  return ::_difftime64(static_cast<__time64_t>(end), static_cast<__time64_t>(start));
}

std::uint64_t SystemFileTime() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

std::uint32_t TickCount() { return static_cast<std::uint32_t>(::GetTickCount()); }

std::uint64_t MonotonicMicroseconds() {
  // The counter never fails from Windows XP on, and its frequency is fixed at
  // boot, so it is read once.
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  const std::uint64_t ticks = static_cast<std::uint64_t>(now.QuadPart);
  // Split so that ticks * 1,000,000 cannot overflow.
  return ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
}

void YieldThread() { ::SwitchToThread(); }

}  // namespace qxplat
