// The paths of the log files: how long the directory and the base name a
// file logger is opened with may be, and how the writer names the plain and
// the numbered file of a date from them. The front end refuses an Open whose
// texts do not fit (FitsLogPath), the open record carries the texts
// (logrecords.h), and the writer keeps them and forms its paths here
// (FormLogPath). Header only, without a platform call.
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

#endif  // QXCOMMON_QXLOGGER_LOGPATH_H
