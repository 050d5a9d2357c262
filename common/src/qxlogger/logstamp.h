// The calendar fields both loggers print in their time stamps and the file
// writer in its file names, worked out without overflow, and the stamp's
// text both loggers write.
#ifndef QXCOMMON_QXLOGGER_LOGSTAMP_H
#define QXCOMMON_QXLOGGER_LOGSTAMP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

// The year, month (1 to 12), day and time of day of a broken-down time.
struct SLogDate {
  std::int64_t year;
  std::int64_t month;
  int day;
  int hour;
  int minute;
  int second;
};

// The fields of `t`, the year and month computed in 64 bits. A year that an
// int cannot hold (a clock near the end of a 64-bit time_t gives tm_year up
// to INT_MAX) is not a calendar year the library prints: every field is then
// 0, so the stamp reads "0000-00-00 00:00:00", as the UDP logger stamps a
// time that cannot be converted.
inline SLogDate LogDateOf(const std::tm& t) {
  const std::int64_t year = static_cast<std::int64_t>(t.tm_year) + 1900;
  if (year > std::numeric_limits<int>::max()) return SLogDate{0, 0, 0, 0, 0, 0};
  return SLogDate{year,    static_cast<std::int64_t>(t.tm_mon) + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec};
}

// Room for a stamp's text, its terminator and a character after it: the
// longest text FormatLogStamp writes (a year of eleven characters) is 26.
constexpr std::size_t kLogStampRoom = 80;

// Writes "YYYY-MM-DD hh:mm:ss" of `d` (the year of at least four digits,
// every other field of at least two) into `out` of `size` bytes (at least
// 1), cut to fit and terminated. Answers the characters written.
inline std::size_t FormatLogStamp(const SLogDate& d, char* out, std::size_t size) {
  const int n = std::snprintf(out, size, "%04lld-%02lld-%02d %02d:%02d:%02d",
                              static_cast<long long>(d.year), static_cast<long long>(d.month),
                              d.day, d.hour, d.minute, d.second);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

#endif  // QXCOMMON_QXLOGGER_LOGSTAMP_H
