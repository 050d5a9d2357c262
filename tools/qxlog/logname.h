// The names of the dated log files the library's writer makes:
// NAME_YYYY_MM_DD.log, and NAME_YYYY_MM_DD_K.log (K = 1, 2, ...) after a
// file passed its size limit; and the names qxlog compress gives them once
// gzipped, with ".gz" added. The writer's own rules (qxlogger/logpath.h)
// form the names and bound the base name. Nothing here touches the file
// system.
#ifndef QXLOG_LOGNAME_H
#define QXLOG_LOGNAME_H

#include <cstdint>
#include <string>

namespace qxlog {

// A calendar date.
struct Date {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

bool operator<(const Date& a, const Date& b);
bool operator==(const Date& a, const Date& b);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(const Date& date);
// Whether the date exists (month 1 to 12, day within its month).
bool IsValidDate(const Date& date);

// The local calendar date of `unixTime` (seconds since 1970 UTC), as the
// writer dates its files; 1970-01-01 when the time cannot be converted.
Date LocalDate(std::int64_t unixTime);

// What a dated file name says.
struct LogFileName {
  Date date;
  int number = 0;           // 0 for the plain file
  bool compressed = false;  // NAME_..._K.log.gz
};

// Whether `file` is a dated log file of base name `name`; fills `out` when
// it is. The date must exist, K be at most 2^31 - 1, and the name be the
// one the writer forms for them (K decimal, without a leading zero).
bool ParseLogFileName(const std::string& file, const std::string& name, LogFileName* out);
// The same for a file that may also be a gzipped one, its name with ".gz"
// added; `out->compressed` says which it is.
bool ParseStoredLogFileName(const std::string& file, const std::string& name, LogFileName* out);

// "NAME_YYYY_MM_DD.log".
std::string PlainLogFileName(const std::string& name, const Date& date);

// Whether `name` may be a base name: not empty, at most the 127 characters
// the writer keeps (kLogNameMax), no slash, no backslash, no zero byte, and
// not "." or "..". False sets `why`.
bool IsValidBaseName(const std::string& name, std::string* why);

}  // namespace qxlog

#endif  // QXLOG_LOGNAME_H
