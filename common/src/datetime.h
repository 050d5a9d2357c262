// Calendar values in local time and clock readings.
//
// CQxDateTime leaves all calendar arithmetic to the platform's conversions:
// a shift changes one field of the local broken-down time and lets the
// platform's mktime carry the overflow into the larger fields. The daylight
// flag of the previous conversion goes back into mktime unchanged, so a shift
// across a change of daylight-saving time moves the wall-clock hour by the
// difference of the two offsets.
#ifndef QXCOMMON_DATETIME_H
#define QXCOMMON_DATETIME_H

#include <cstdint>
#include <ctime>

// A calendar value: one local broken-down time record and nothing else. Used
// by one thread at a time; the setters, shifts, GetTimeValue and the
// differences in seconds to weeks write the record (they normalise it in
// place), the readers, DiffMonths and DiffYears do not.
class CQxDateTime {
 public:
  // The current time, read from the library's wall clock (the platform seam,
  // so tests can set it).
  static CQxDateTime Now();

  // The local time of `time` seconds since 1970-01-01 00:00 UTC. A count the
  // platform cannot convert gives the local time of 0 instead.
  explicit CQxDateTime(std::int64_t time);

  // As the construction, for an existing value. A null pointer changes nothing.
  void SetTimeValue(const std::int64_t* time);

  // Set the fields (month 1 to 12) after validation, then normalise. False,
  // with the value unchanged, when IsValidDate or IsValidTime refuses them.
  // The daylight flag keeps its earlier value.
  bool SetDateTime(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                   std::uint32_t minute, std::uint32_t second);
  bool SetDate(std::uint32_t year, std::uint32_t month, std::uint32_t day);
  bool SetTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second);

  // The stored fields, not normalised. Year and month answer the calendar
  // year and 1 to 12; a field beyond the 32-bit range answers its limit.
  std::int32_t GetYear() const;
  std::int32_t GetMonth() const;
  std::int32_t GetDay() const;
  std::int32_t GetHour() const;
  std::int32_t GetMinute() const;
  std::int32_t GetSecond() const;

  // Seconds since 1970 UTC of the local time held, normalising the record in
  // place; -1 when the platform cannot convert it.
  std::int64_t GetTimeValue();

  // Shifts by n of one unit, normalise, and answer this value for chaining.
  // A shift the record cannot hold even with its carries (a year beyond the
  // 32-bit range) leaves the value unchanged.
  CQxDateTime& AddYears(std::int32_t n);
  CQxDateTime& SubYears(std::int32_t n);
  CQxDateTime& AddMonths(std::int32_t n);
  CQxDateTime& SubMonths(std::int32_t n);
  CQxDateTime& AddWeeks(std::int32_t n);
  CQxDateTime& SubWeeks(std::int32_t n);
  CQxDateTime& AddDays(std::int32_t n);
  CQxDateTime& SubDays(std::int32_t n);
  CQxDateTime& AddHours(std::int32_t n);
  CQxDateTime& SubHours(std::int32_t n);
  CQxDateTime& AddMinutes(std::int32_t n);
  CQxDateTime& SubMinutes(std::int32_t n);
  CQxDateTime& AddSeconds(std::int32_t n);
  CQxDateTime& SubSeconds(std::int32_t n);

  // This value less `other` in whole seconds (fraction dropped), positive
  // when this is the later one. Normalises this value in place and a copy of
  // `other`; a side the platform cannot convert counts as -1. DiffSecs is the
  // same operation under a second name.
  std::int64_t DiffSeconds(const CQxDateTime& other);
  std::int64_t DiffSecs(const CQxDateTime& other);
  // DiffSeconds divided by the unit, truncated toward zero.
  std::int64_t DiffMinutes(const CQxDateTime& other);
  std::int64_t DiffHours(const CQxDateTime& other);
  std::int64_t DiffDays(const CQxDateTime& other);
  std::int64_t DiffWeeks(const CQxDateTime& other);
  // Calendar months and years between the stored fields, days not counted;
  // neither value is normalised. A result beyond 32 bits answers its limit.
  std::int32_t DiffMonths(const CQxDateTime& other) const;
  std::int32_t DiffYears(const CQxDateTime& other) const;

  // Years 1970 to 2036, months 1 to 12, days of that month.
  static bool IsValidDate(std::uint32_t year, std::uint32_t month, std::uint32_t day);
  // Hours 0 to 23, minutes and seconds 0 to 59.
  static bool IsValidTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second);

 private:
  enum Unit { kSecond, kMinute, kHour, kDay, kMonth, kYear };
  CQxDateTime& Shift(Unit unit, std::int64_t n);

  std::tm m_time;
};

// Gregorian leap year: divisible by 4, except centuries not divisible by 400.
bool IsLeapYear(std::uint32_t year);

// Seconds and microseconds since 1970-01-01 00:00 UTC, each the low 32 bits.
struct SQxTimeVal {
  std::int32_t lSeconds;
  std::int32_t lMicroseconds;
};

// Clock readings of the real UTC clock (not the seam), without state; any
// thread may call them. GetMicroSecs is GetMicroTime under a second name.
std::uint64_t GetMicroTime();   // microseconds since 1601-01-01 00:00 UTC
std::uint64_t GetMicroSecs();   // the same
std::uint64_t GetMilliTime();   // milliseconds since 1601
std::uint64_t GetSecondTime();  // seconds since 1601
// Milliseconds since the system started; wraps to 0 after 2^32 ms.
std::uint32_t GetTicks();
// Fills `pair` from the UTC clock; a null pointer is ignored.
void GetTimeOfDay(SQxTimeVal* pair);
// Suspends the calling thread for at least `milliseconds`, also when a signal
// interrupts it.
void SleepMs(std::uint32_t milliseconds);

#endif  // QXCOMMON_DATETIME_H
