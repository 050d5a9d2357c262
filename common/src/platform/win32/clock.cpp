// Clocks and sleep on Windows: the C runtime's 64-bit time functions for the
// calendar, the system file time, the tick count and the performance counter.
#include <time.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/realcalls.h"

namespace qxplat {

std::int64_t RealTimeNow() { return static_cast<std::int64_t>(::_time64(nullptr)); }

bool LocalTime(std::int64_t t, std::tm* out) {
  const __time64_t value = static_cast<__time64_t>(t);
  // _localtime64, not _localtime64_s: MinGW's import library reaches the
  // latter through a stub that looks the function up with GetProcAddress at
  // its first call in each load of the DLL, which takes the loader lock. On
  // the logger thread that first call is the first stamp, and a host that
  // releases its last logger from DllMain holds the loader lock while it
  // waits for that thread: the two would wait for each other for good.
  // The system runtime gives each thread a record of its own, which is
  // copied out at once. It refuses counts before 1970 and after the year
  // 3000.
  const std::tm* local = ::_localtime64(&value);
  if (local == nullptr) return false;
  *out = *local;
  return true;
}

void SleepMilliseconds(std::uint32_t ms) { ::Sleep(static_cast<DWORD>(ms)); }

namespace {

// Division rounding toward negative infinity.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// Carries the fields of `tm` into their ranges as far as the calendar allows
// without the runtime: seconds, minutes and hours into the time of day and
// whole days, months into years, and days beyond a 400-year cycle (146,097
// days, after which the calendar repeats) into years. The record names the same local wall-clock
// moment afterwards. False, with `tm` untouched, when the year lies so far outside the runtime's
// range (1970 to 3000) that no conversion can succeed.
bool CarryFields(std::tm* tm) {
  constexpr std::int64_t kDaysPer400Years = 146097;
  const std::int64_t clock =
      std::int64_t{tm->tm_sec} + 60 * std::int64_t{tm->tm_min} + 3600 * std::int64_t{tm->tm_hour};
  const std::int64_t days = FloorDiv(clock, 86400);
  const std::int64_t inDay = clock - days * 86400;
  std::int64_t mday = std::int64_t{tm->tm_mday} + days;
  std::int64_t year = std::int64_t{tm->tm_year} + FloorDiv(tm->tm_mon, 12);
  const std::int64_t month = std::int64_t{tm->tm_mon} - FloorDiv(tm->tm_mon, 12) * 12;
  // Keep the days within one cycle either side of the month's start.
  const std::int64_t cycles = mday / kDaysPer400Years;
  mday -= cycles * kDaysPer400Years;
  year += cycles * 400;
  // The runtime converts the years 70 to 1100 since 1900; the days move the
  // record by less than 400 years either way.
  if (year < 70 - 400 || year > 1100 + 400) return false;
  tm->tm_year = static_cast<int>(year);
  tm->tm_mon = static_cast<int>(month);
  tm->tm_mday = static_cast<int>(mday);
  tm->tm_hour = static_cast<int>(inDay / 3600);
  tm->tm_min = static_cast<int>(inDay % 3600 / 60);
  tm->tm_sec = static_cast<int>(inDay % 60);
  return true;
}

}  // namespace

std::int64_t MakeTime(std::tm* tm) {
  // The runtime's own normalisation miscounts fields far out of range (Wine's
  // msvcrt turns large negative minutes into a wrong moment), so it is handed
  // a record already carried into small fields.
  std::tm work = *tm;
  if (!CarryFields(&work)) return -1;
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

std::uint64_t RealMonotonicMicroseconds() {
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

void SpinPause() { YieldProcessor(); }

}  // namespace qxplat
