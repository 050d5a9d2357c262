#include "logname.h"

#include <ctime>

#include "qxlogger/logpath.h"

namespace qxlog {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos`.
bool ReadDigits(const std::string& s, std::size_t pos, std::size_t count, int* out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsDigit(s[pos + i])) return false;
    v = v * 10 + (s[pos + i] - '0');
  }
  *out = v;
  return true;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// What the library's writer puts after the base name in the file of `date`
// (`number` 0) or in its numbered file: "_YYYY_MM_DD.log" or
// "_YYYY_MM_DD_K.log". It is the path FormLogPath forms of an empty
// directory and base name, less the directory's separator.
std::string DatedTail(const Date& date, int number) {
  std::tm t{};
  t.tm_year = date.year - 1900;
  t.tm_mon = date.month - 1;
  t.tm_mday = date.day;
  char path[kLogPathMax + 1];
  if (!FormLogPath("", "", t, number, path)) return std::string();
  return path + 1;
}

}  // namespace

bool operator<(const Date& a, const Date& b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  return a.day < b.day;
}

bool operator==(const Date& a, const Date& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::int64_t DaysFromCivil(const Date& date) {
  // Howard Hinnant's days_from_civil.
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsValidDate(const Date& date) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (date.month < 1 || date.month > 12 || date.day < 1) return false;
  int last = kDays[date.month - 1];
  if (date.month == 2 && IsLeapYear(date.year)) last = 29;
  return date.day <= last;
}

Date LocalDate(std::int64_t unixTime) {
  Date d{1970, 1, 1};
  const std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm local{};
  if (::localtime_r(&t, &local) != nullptr) {
    d.year = local.tm_year + 1900;
    d.month = local.tm_mon + 1;
    d.day = local.tm_mday;
  }
  return d;
}

bool ParseLogFileName(const std::string& file, const std::string& name, LogFileName* out) {
  if (name.empty() || file.size() <= name.size() + 1) return false;
  if (file.compare(0, name.size(), name) != 0 || file[name.size()] != '_') return false;
  std::size_t pos = name.size() + 1;
  Date date;
  if (!ReadDigits(file, pos, 4, &date.year) || !ReadDigits(file, pos + 5, 2, &date.month) ||
      !ReadDigits(file, pos + 8, 2, &date.day) || !IsValidDate(date)) {
    return false;
  }
  pos += 10;

  // K, read up to the first byte that is no digit (ten digits at most).
  int number = 0;
  if (pos < file.size() && file[pos] == '_') {
    long long v = 0;
    for (std::size_t i = pos + 1; i < file.size() && i <= pos + 10 && IsDigit(file[i]); ++i) {
      v = v * 10 + (file[i] - '0');
    }
    if (v > 2147483647LL) return false;
    number = static_cast<int>(v);
  }
  // Only the very name the writer forms for that date and K is taken: its
  // separators, the digits of its fields, K without a leading zero (and
  // never 0), and ".log" at its end.
  if (file.compare(name.size(), std::string::npos, DatedTail(date, number)) != 0) return false;
  out->date = date;
  out->number = number;
  out->compressed = false;
  return true;
}

bool ParseStoredLogFileName(const std::string& file, const std::string& name, LogFileName* out) {
  static const char kGz[] = ".gz";
  const std::size_t n = sizeof kGz - 1;
  if (file.size() > n && file.compare(file.size() - n, n, kGz) == 0) {
    if (!ParseLogFileName(file.substr(0, file.size() - n), name, out)) return false;
    out->compressed = true;
    return true;
  }
  return ParseLogFileName(file, name, out);
}

std::string PlainLogFileName(const std::string& name, const Date& date) {
  return name + DatedTail(date, 0);
}

bool IsValidBaseName(const std::string& name, std::string* why) {
  if (name.empty()) {
    *why = "the name is empty";
  } else if (name.size() > kLogNameMax) {
    *why = "the name is longer than " + std::to_string(kLogNameMax) + " characters";
  } else if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    *why = "the name holds a slash or a backslash";
  } else if (name == "." || name == "..") {
    *why = "the name is . or ..";
  } else {
    return true;
  }
  return false;
}

}  // namespace qxlog
