/*
 * Holds a local broken-down time record and moves it between two forms: LocalTime turns a count of
 * seconds into fields, and MakeTime turns fields into a count while normalising the record it is
 * given. Setters and shifts edit the fields first and call MakeTime last, so the weekday and day
 * of the year follow the edit. Differences from seconds to weeks go through DiffSeconds, while
 * those in months and years subtract stored fields directly. The clock functions at the end keep
 * no state and ask the platform on each call.
 */
#include "datetime.h"

#include <limits>

#include "platform/platform.h"

namespace {

// Held as 64-bit values so that Shift can test its 64-bit sum against the range of a tm field
// before narrowing it.
constexpr std::int64_t kIntMin = std::numeric_limits<int>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

// Clamps instead of wrapping: a stored tm_year of 2147483647 plus 1900 is 2147485547, which comes
// back as 2147483647.
std::int32_t Saturate(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// 1970-01-01 00:00:00, a Thursday: the record used when not even the count 0
// converts.
std::tm EpochRecord() {
  // The braces zero the remaining fields, which gives January (tm_mon counts from 0), midnight and
  // no daylight saving. The day needs its own value because tm_mday counts from 1.
  std::tm record{};
  record.tm_mday = 1;
  record.tm_year = 70;
  record.tm_wday = 4;
  return record;
}

}  // namespace

CQxDateTime CQxDateTime::Now() { return CQxDateTime(qxplat::TimeNow()); }

// The record gets defined contents before the conversion writes to it. The address of a parameter
// is never null, so SetTimeValue does not take its early return here.
CQxDateTime::CQxDateTime(std::int64_t time) : m_time(EpochRecord()) { SetTimeValue(&time); }

void CQxDateTime::SetTimeValue(const std::int64_t* time) {
  if (time == nullptr) return;
  // The fallbacks run in order: the given count, then the count 0 in local time, then fixed fields
  // that ignore the time zone.
  if (qxplat::LocalTime(*time, &m_time)) return;
  if (qxplat::LocalTime(0, &m_time)) return;
  m_time = EpochRecord();
}

bool CQxDateTime::SetDateTime(std::uint32_t year, std::uint32_t month, std::uint32_t day,
                              std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  // Both checks come before the first write, so a refusal cannot leave a half-changed record. They
  // also bound the values, so the casts to int below lose nothing.
  if (!IsValidDate(year, month, day) || !IsValidTime(hour, minute, second)) return false;
  m_time.tm_year = static_cast<int>(year) - 1900;
  m_time.tm_mon = static_cast<int>(month) - 1;
  m_time.tm_mday = static_cast<int>(day);
  m_time.tm_hour = static_cast<int>(hour);
  m_time.tm_min = static_cast<int>(minute);
  m_time.tm_sec = static_cast<int>(second);
  qxplat::MakeTime(&m_time);
  return true;
}

bool CQxDateTime::SetDate(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
  // The hour, minute and second stay as they are, and MakeTime then works on the new date combined
  // with the old time of day.
  if (!IsValidDate(year, month, day)) return false;
  m_time.tm_year = static_cast<int>(year) - 1900;
  m_time.tm_mon = static_cast<int>(month) - 1;
  m_time.tm_mday = static_cast<int>(day);
  qxplat::MakeTime(&m_time);
  return true;
}

bool CQxDateTime::SetTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  if (!IsValidTime(hour, minute, second)) return false;
  m_time.tm_hour = static_cast<int>(hour);
  m_time.tm_min = static_cast<int>(minute);
  m_time.tm_sec = static_cast<int>(second);
  qxplat::MakeTime(&m_time);
  return true;
}

std::int32_t CQxDateTime::GetYear() const {
  // Widened before the addition, since adding 1900 to a tm_year near the int limit would overflow.
  return Saturate(static_cast<std::int64_t>(m_time.tm_year) + 1900);
}

std::int32_t CQxDateTime::GetMonth() const {
  return Saturate(static_cast<std::int64_t>(m_time.tm_mon) + 1);
}

std::int32_t CQxDateTime::GetDay() const { return m_time.tm_mday; }

std::int32_t CQxDateTime::GetHour() const { return m_time.tm_hour; }

std::int32_t CQxDateTime::GetMinute() const { return m_time.tm_min; }

std::int32_t CQxDateTime::GetSecond() const { return m_time.tm_sec; }

std::int64_t CQxDateTime::GetTimeValue() { return qxplat::MakeTime(&m_time); }

// Adds n to the field of `unit`. A sum that does not fit the field is carried
// in whole multiples into a larger field: 60 seconds, 60 minutes, 24 hours,
// 146,097 days as 400 Gregorian years, 12 months as a year. mktime counts each
// field linearly, so the carried record names the moment the unbounded sum
// would.
CQxDateTime& CQxDateTime::Shift(Unit unit, std::int64_t n) {
  // One row per Unit, in enum order: `per` of this unit equal `step` of `next`. Days skip the
  // month row because months differ in length, whereas 400 Gregorian years always have 146,097
  // days.
  struct Carry {
    Unit next;
    std::int64_t per;
    std::int64_t step;
  };
  static constexpr Carry kCarry[] = {{kMinute, 60, 1},     {kHour, 60, 1}, {kDay, 24, 1},
                                     {kYear, 146097, 400}, {kYear, 12, 1}, {kYear, 0, 0}};
  // The carries are worked out on a copy, so the early return below leaves m_time untouched.
  std::tm work = m_time;
  // Indexed by Unit, so the order must match the enum.
  int* const fields[] = {&work.tm_sec,  &work.tm_min, &work.tm_hour,
                         &work.tm_mday, &work.tm_mon, &work.tm_year};
  for (;;) {
    int* const field = fields[unit];
    const std::int64_t sum = *field + n;
    if (sum >= kIntMin && sum <= kIntMax) {
      *field = static_cast<int>(sum);
      break;
    }
    const Carry& carry = kCarry[unit];
    // Only the year row has a zero `per`, so this also keeps the divisions below from dividing by
    // zero.
    if (carry.per == 0) return *this;  // the year itself cannot hold it
    *field = static_cast<int>(sum % carry.per);
    // With tm_sec at 30, AddSeconds(2147483647) sums to 2147483677: 37 stays in the seconds and
    // 35791394 goes on to the minutes. Division truncates toward zero, so for a negative sum both
    // parts are zero or negative and still add up to it.
    n = sum / carry.per * carry.step;
    unit = carry.next;
  }
  m_time = work;
  qxplat::MakeTime(&m_time);
  return *this;
}

CQxDateTime& CQxDateTime::AddYears(std::int32_t n) { return Shift(kYear, n); }
// Widened before negating, because the negative of -2147483648 does not fit 32 bits. The other Sub
// functions do the same.
CQxDateTime& CQxDateTime::SubYears(std::int32_t n) { return Shift(kYear, -std::int64_t{n}); }
// The day is not clamped to the month's end: January 31 plus one month becomes February 31, which
// normalises to March 3, or March 2 in a leap year.
CQxDateTime& CQxDateTime::AddMonths(std::int32_t n) { return Shift(kMonth, n); }
CQxDateTime& CQxDateTime::SubMonths(std::int32_t n) { return Shift(kMonth, -std::int64_t{n}); }
CQxDateTime& CQxDateTime::AddWeeks(std::int32_t n) { return Shift(kDay, 7 * std::int64_t{n}); }
CQxDateTime& CQxDateTime::SubWeeks(std::int32_t n) { return Shift(kDay, -7 * std::int64_t{n}); }
CQxDateTime& CQxDateTime::AddDays(std::int32_t n) { return Shift(kDay, n); }
CQxDateTime& CQxDateTime::SubDays(std::int32_t n) { return Shift(kDay, -std::int64_t{n}); }
CQxDateTime& CQxDateTime::AddHours(std::int32_t n) { return Shift(kHour, n); }
CQxDateTime& CQxDateTime::SubHours(std::int32_t n) { return Shift(kHour, -std::int64_t{n}); }
CQxDateTime& CQxDateTime::AddMinutes(std::int32_t n) { return Shift(kMinute, n); }
CQxDateTime& CQxDateTime::SubMinutes(std::int32_t n) { return Shift(kMinute, -std::int64_t{n}); }
CQxDateTime& CQxDateTime::AddSeconds(std::int32_t n) { return Shift(kSecond, n); }
CQxDateTime& CQxDateTime::SubSeconds(std::int32_t n) { return Shift(kSecond, -std::int64_t{n}); }

std::int64_t CQxDateTime::DiffSeconds(const CQxDateTime& other) {
  // MakeTime writes to its argument and `other` is const, so it gets a copy.
  std::tm copy = other.m_time;
  const std::int64_t a = qxplat::MakeTime(&copy);
  const std::int64_t b = qxplat::MakeTime(&m_time);
  // Both counts come from records whose year is a 32-bit value, so their
  // difference stays far inside the 64-bit range.
  return static_cast<std::int64_t>(qxplat::DiffTime(b, a));
}

std::int64_t CQxDateTime::DiffSecs(const CQxDateTime& other) { return DiffSeconds(other); }

std::int64_t CQxDateTime::DiffMinutes(const CQxDateTime& other) { return DiffSeconds(other) / 60; }

std::int64_t CQxDateTime::DiffHours(const CQxDateTime& other) { return DiffSeconds(other) / 3600; }

// Counts spans of 86,400 seconds, not calendar days: midnight to midnight across a 23-hour
// daylight-saving day is 82,800 seconds and gives 0.
std::int64_t CQxDateTime::DiffDays(const CQxDateTime& other) { return DiffSeconds(other) / 86400; }

std::int64_t CQxDateTime::DiffWeeks(const CQxDateTime& other) {
  return DiffSeconds(other) / 604800;
}

// January 2021 against December 2020 gives (121 - 120) * 12 + (0 - 11) = 1, even when the two
// dates are a day apart.
std::int32_t CQxDateTime::DiffMonths(const CQxDateTime& other) const {
  return Saturate((std::int64_t{m_time.tm_year} - other.m_time.tm_year) * 12 +
                  (std::int64_t{m_time.tm_mon} - other.m_time.tm_mon));
}

std::int32_t CQxDateTime::DiffYears(const CQxDateTime& other) const {
  return Saturate(std::int64_t{m_time.tm_year} - other.m_time.tm_year);
}

bool CQxDateTime::IsValidDate(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
  if (year < 1970 || year >= 2037) return false;
  if (month < 1 || month > 12) return false;
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return day >= 1 && day <= 30;
    case 2:
      return day >= 1 && day <= (IsLeapYear(year) ? 29u : 28u);
    default:
      return day >= 1 && day <= 31;
  }
}

bool CQxDateTime::IsValidTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  // The arguments are unsigned, so upper bounds suffice. A leap second, 60, is refused.
  return hour < 24 && minute < 60 && second < 60;
}

bool IsLeapYear(std::uint32_t year) {
  // The order matters: 2000 must match 400 before the century test, which then refuses 1900.
  if (year % 400 == 0) return true;
  if (year % 100 == 0) return false;
  return year % 4 == 0;
}

namespace {

// 100-nanosecond units from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpochFileTime = 0x019DB1DED53E8000ULL;

}  // namespace

std::uint64_t GetMicroTime() { return qxplat::SystemFileTime() / 10u; }

std::uint64_t GetMicroSecs() { return GetMicroTime(); }

std::uint64_t GetMilliTime() { return GetMicroTime() / 1000u; }

std::uint64_t GetSecondTime() { return GetMicroTime() / 1000000u; }

std::uint32_t GetTicks() { return qxplat::TickCount(); }

void GetTimeOfDay(SQxTimeVal* pair) {
  if (pair == nullptr) return;
  // Subtracting the epoch first makes the split count from 1970: 15,000,000 units past it are
  // 1,500,000 microseconds, stored as 1 second and 500,000 microseconds.
  const std::uint64_t micro = (qxplat::SystemFileTime() - kUnixEpochFileTime) / 10u;
  pair->lSeconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(micro / 1000000u));
  pair->lMicroseconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(micro % 1000000u));
}

void SleepMs(std::uint32_t milliseconds) { qxplat::SleepMilliseconds(milliseconds); }
