// The paths of the log files: how long the directory and the base name a
// file logger is opened with may be, how the writer names the plain and the
// numbered file of a date from them, and when a change of date starts a new
// file. The front end refuses an Open whose texts do not fit (FitsLogPath),
// the open record carries the texts (logrecords.h), and the writer keeps them
// and forms its paths here (FormLogPath); the writer and qxlog both take the
// change of date from here (ChangesFile, StartOfNextFile). Header only,
// without a platform call.
#ifndef QXCOMMON_QXLOGGER_LOGPATH_H
#define QXCOMMON_QXLOGGER_LOGPATH_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "qxlogger/logstamp.h"

// Longest directory and base name a writer keeps, in characters.
constexpr std::size_t kLogDirMax = 259;
constexpr std::size_t kLogNameMax = 127;
// Longest log file path, in characters.
constexpr std::size_t kLogPathMax = 259;

// Characters the plain file name adds to the kept directory and the base
// name: "/" and "_YYYY_MM_DD.log" (a four-digit year).
constexpr std::size_t kPlainNameExtra = 1 + 15;

// Characters of `text` before its first zero byte, counting at most `max`.
// memchr stops at the first zero byte, so nothing behind it is read.
inline std::size_t BoundedLength(const char* text, std::size_t max) {
  const void* zero = std::memchr(text, 0, max);
  return zero == nullptr ? max : static_cast<std::size_t>(static_cast<const char*>(zero) - text);
}

// Length the directory `dir` of `length` characters keeps once one trailing
// separator (a backslash or a slash) is removed.
inline std::size_t KeptDirLength(const char* dir, std::size_t length) {
  if (length > 0 && (dir[length - 1] == '\\' || dir[length - 1] == '/')) return length - 1;
  return length;
}

// Whether `dir` and `name` fit a writer (kLogDirMax, kLogNameMax) and the
// plain file path built from them fits kLogPathMax, assuming a four-digit
// year. False for a null text.
inline bool FitsLogPath(const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr) return false;
  const std::size_t dirLength = BoundedLength(dir, kLogDirMax + 1);
  const std::size_t nameLength = BoundedLength(name, kLogNameMax + 1);
  if (dirLength > kLogDirMax || nameLength > kLogNameMax) return false;
  return KeptDirLength(dir, dirLength) + nameLength + kPlainNameExtra <= kLogPathMax;
}

// Forms into `path` the name of the plain file of `date`,
// "<dir>/<name>_YYYY_MM_DD.log" (`number` 0), or of its numbered file,
// "<dir>/<name>_YYYY_MM_DD_<number>.log", from a kept directory and a base
// name. False when the path would be longer than kLogPathMax: a path cut to
// fit would name another file.
inline bool FormLogPath(const char* dir, const char* name, const std::tm& date,
                        std::int32_t number, char (&path)[kLogPathMax + 1]) {
  const SLogDate d = LogDateOf(date);
  const long long year = static_cast<long long>(d.year);
  const long long month = static_cast<long long>(d.month);
  const int n = number == 0 ? std::snprintf(path, sizeof path, "%s/%s_%04lld_%02lld_%02d.log", dir,
                                            name, year, month, d.day)
                            : std::snprintf(path, sizeof path, "%s/%s_%04lld_%02lld_%02d_%d.log",
                                            dir, name, year, month, d.day, number);
  return n >= 0 && static_cast<std::size_t>(n) <= kLogPathMax;
}

// The change of date, by roll-over mode: mode 1 starts a new plain file on
// each new local day, mode 2 on each new local month, and mode 0 (or any
// other) never.
//
// Whether an entry of local time `now` belongs in another file than one of
// `last` by that rule.
inline bool ChangesFile(std::int32_t mode, const std::tm& last, const std::tm& now) {
  const bool sameMonth = now.tm_year == last.tm_year && now.tm_mon == last.tm_mon;
  if (mode == 1) return !(sameMonth && now.tm_mday == last.tm_mday);
  if (mode == 2) return !sameMonth;
  return false;
}

// Sets the broken-down local time `local` to the first moment the rule gives
// a new file after it (the next midnight, or the first of the next month at
// midnight), with tm_isdst -1 and the day or month possibly past its range,
// as mktime takes it; false, and `local` unchanged, for a mode that never
// changes files by date.
inline bool StartOfNextFile(std::int32_t mode, std::tm* local) {
  if (mode != 1 && mode != 2) return false;
  local->tm_hour = 0;
  local->tm_min = 0;
  local->tm_sec = 0;
  if (mode == 1) {
    local->tm_mday += 1;
  } else {
    local->tm_mon += 1;
    local->tm_mday = 1;
  }
  local->tm_isdst = -1;
  return true;
}

#endif  // QXCOMMON_QXLOGGER_LOGPATH_H
