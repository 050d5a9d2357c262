/*
 * Checks a calendar date-time value and a set of free clock functions against hand-worked results.
 * Most tests put a value at a known moment, from a count of seconds since 1970 or from six
 * calendar fields, change it, then read it back as text through Fields and often as a count
 * through GetTimeValue. Since the fields are local time, a test sets its zone before it makes its
 * first value. The clock tests have no fixed answers: they take one reading between two others and
 * check the order. Results that differ on Windows are skipped or given their own expected value.
 */
#include "datetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/seam.h"
#include "support/testos.h"

namespace {

// The largest and smallest 32-bit amounts serve both as shift arguments and as the limits at which
// the month and year results saturate.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
// Microseconds and seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kEpochMicros = 11644473600000000ULL;
// Subtracted from a second count that starts in 1601 to compare it with time(), which starts in
// 1970.
constexpr std::uint64_t kEpochSeconds = 11644473600ULL;

using qxtest::ScopedTimeZone;

// Goes through the public getters, so a failure prints a readable date. The casts to int make each
// argument match %d in a variadic call. The widths are minimums: a ten-digit year, as in the
// far-future tests, prints whole and still fits in the 96 bytes.
std::string Fields(const CQxDateTime& v) {
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(v.GetYear()),
                static_cast<int>(v.GetMonth()), static_cast<int>(v.GetDay()),
                static_cast<int>(v.GetHour()), static_cast<int>(v.GetMinute()),
                static_cast<int>(v.GetSecond()));
  // The conversion to std::string copies the characters before the local array goes away.
  return text;
}

// Calendar fields as a person writes them, with months from 1 and the full year. They are
// unsigned, so a case that stores -1 really holds 4294967295, which lets the table show that a
// wrapped negative is refused.
struct Stamp {
  std::uint32_t year, month, day, hour, minute, second;
};

// A value holding the local time `s`, made from its count so that its
// daylight flag is the one of its own season.
CQxDateTime Local(const Stamp& s) {
  // Zeroed first, so the members that are not set below hold no stray values.
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: March 2025 becomes tm_year 125 and tm_mon 2.
  tm.tm_year = static_cast<int>(s.year) - 1900;
  tm.tm_mon = static_cast<int>(s.month) - 1;
  tm.tm_mday = static_cast<int>(s.day);
  tm.tm_hour = static_cast<int>(s.hour);
  tm.tm_min = static_cast<int>(s.minute);
  tm.tm_sec = static_cast<int>(s.second);
  // A negative flag makes mktime work out whether daylight time applies on that date. A 0 would
  // declare winter time and move a July stamp by an hour.
  tm.tm_isdst = -1;
  return CQxDateTime(static_cast<std::int64_t>(mktime(&tm)));
}

// gtest builds a new fixture object for each TEST_F, so the zone member is constructed before the
// test body makes any value. In UTC the counts and the fields can be checked against each other by
// plain arithmetic.
class DateTimeUtcTest : public ::testing::Test {
 protected:
  ScopedTimeZone m_zone{"UTC"};
};

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------

TEST_F(DateTimeUtcTest, SetDateTimeValidatesAndLeavesRefusedValuesUnchanged) {
  struct Case {
    const char* what;
    Stamp in;
    bool accepted;
  };
  // The rows probe both sides of each limit: the years 1970 to 2036, the true length of the month,
  // and hours, minutes and seconds up to 23, 59 and 59. A leap second written as 60 is refused.
  const Case cases[] = {
      {"29 February of a leap year", {2024, 2, 29, 12, 0, 0}, true},
      {"29 February of a common year", {2023, 2, 29, 12, 0, 0}, false},
      {"29 February 2000, a 400-year leap year", {2000, 2, 29, 0, 0, 0}, true},
      {"28 February of a common year", {2023, 2, 28, 23, 59, 59}, true},
      {"first moment of the range", {1970, 1, 1, 0, 0, 0}, true},
      {"last moment of the range", {2036, 12, 31, 23, 59, 59}, true},
      {"first moment after the range", {2037, 1, 1, 0, 0, 0}, false},
      {"last moment before the range", {1969, 12, 31, 23, 59, 59}, false},
      {"month 0", {2025, 0, 1, 0, 0, 0}, false},
      {"month 13", {2025, 13, 1, 0, 0, 0}, false},
      {"day 0", {2025, 1, 0, 0, 0, 0}, false},
      {"31 in a 31-day month", {2025, 12, 31, 0, 0, 0}, true},
      {"32 in a 31-day month", {2025, 1, 32, 0, 0, 0}, false},
      {"30 April", {2025, 4, 30, 0, 0, 0}, true},
      {"31 April", {2025, 4, 31, 0, 0, 0}, false},
      {"31 November", {2025, 11, 31, 0, 0, 0}, false},
      {"hour 24", {2025, 6, 1, 24, 0, 0}, false},
      {"minute 60", {2025, 6, 1, 23, 60, 0}, false},
      {"second 60", {2025, 6, 1, 23, 59, 60}, false},
      {"a negative hour passed in", {2025, 6, 1, static_cast<std::uint32_t>(-1), 0, 0}, false},
      {"a negative year passed in", {static_cast<std::uint32_t>(-2025), 6, 1, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The starting moment equals none of the rows, so a refused call that still wrote a field
    // would show up in the comparison with the text saved next.
    CQxDateTime v(1700000000);  // 2023-11-14 22:13:20
    const std::string before = Fields(v);
    const Stamp& s = c.in;
    ASSERT_EQ(v.SetDateTime(s.year, s.month, s.day, s.hour, s.minute, s.second), c.accepted);
    // The two static checks, taken together, must give the same verdict as SetDateTime. A limit
    // changed in one place only makes this line fail.
    ASSERT_EQ(CQxDateTime::IsValidDate(s.year, s.month, s.day) &&
                  CQxDateTime::IsValidTime(s.hour, s.minute, s.second),
              c.accepted);
    if (c.accepted) {
      char expected[96];
      // %u matches the unsigned Stamp fields. Fields prints with the same widths, so the two texts
      // can be compared directly.
      std::snprintf(expected, sizeof expected, "%04u-%02u-%02u %02u:%02u:%02u", s.year, s.month,
                    s.day, s.hour, s.minute, s.second);
      EXPECT_EQ(Fields(v), expected);
    } else {
      // A refusal is all or nothing: for 2025-06-01 24:00:00 the date is good, yet not even the
      // date may be taken over.
      EXPECT_EQ(Fields(v), before);
    }
  }
}

TEST_F(DateTimeUtcTest, SetDateAndSetTimeChangeOnlyTheirOwnFields) {
  struct Case {
    const char* what;
    // Each row carries its own call, so one loop can drive both setters, which take different
    // arguments.
    std::function<bool(CQxDateTime&)> set;
    bool accepted;
    const char* after;
  };
  // Every row starts from 2025-06-15 10:20:30. A refused row expects that text again, while an
  // accepted row expects only its half to change: SetDate to 2024-02-29 still ends in 10:20:30.
  const Case cases[] = {
      {"SetTime hour 24", [](CQxDateTime& v) { return v.SetTime(24, 0, 0); }, false,
       "2025-06-15 10:20:30"},
      {"SetTime minute 60", [](CQxDateTime& v) { return v.SetTime(23, 60, 0); }, false,
       "2025-06-15 10:20:30"},
      {"SetTime last second of the day", [](CQxDateTime& v) { return v.SetTime(23, 59, 59); }, true,
       "2025-06-15 23:59:59"},
      {"SetDate month 13", [](CQxDateTime& v) { return v.SetDate(2025, 13, 1); }, false,
       "2025-06-15 10:20:30"},
      {"SetDate 31 April", [](CQxDateTime& v) { return v.SetDate(2025, 4, 31); }, false,
       "2025-06-15 10:20:30"},
      {"SetDate keeps the time", [](CQxDateTime& v) { return v.SetDate(2024, 2, 29); }, true,
       "2024-02-29 10:20:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQxDateTime v(0);
    ASSERT_TRUE(v.SetDateTime(2025, 6, 15, 10, 20, 30));
    EXPECT_EQ(c.set(v), c.accepted);
    EXPECT_EQ(Fields(v), c.after);
  }
}

TEST(LeapYearTest, FollowsTheGregorianRules) {
  struct Case {
    std::uint32_t year;
    bool leap;
    const char* what;
  };
  // The years go past both ends of the range that SetDateTime accepts, because the rule itself has
  // no such limits. 2100 is divisible by 4 and by 100 but not by 400, so it is common; 2000 passes
  // all three and is leap.
  const Case cases[] = {
      {2000, true, "divisible by 400"},        {2400, true, "divisible by 400"},
      {1900, false, "century not by 400"},     {2100, false, "century not by 400"},
      {2024, true, "divisible by 4"},          {1972, true, "divisible by 4"},
      {2023, false, "not divisible by 4"},     {2026, false, "divisible by 2 only"},
      {0, true, "year 0 is divisible by 400"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year << ": " << c.what;
  }
}

// ---------------------------------------------------------------------------
// Making values and reading them
// ---------------------------------------------------------------------------

TEST_F(DateTimeUtcTest, ConstructionAndGetTimeValueRoundTrip) {
  CQxDateTime v(1738319400);  // 2025-01-31 10:30:00 UTC
  EXPECT_EQ(Fields(v), "2025-01-31 10:30:00");
  EXPECT_EQ(v.GetYear(), 2025);
  // Months are read from 1, unlike tm_mon, so January answers 1.
  EXPECT_EQ(v.GetMonth(), 1);
  EXPECT_EQ(v.GetTimeValue(), 1738319400);

  CQxDateTime w(0);
  const std::int64_t count = 1767225599;  // 2025-12-31 23:59:59 UTC
  // The count is passed by pointer, which gives the caller a way to pass none: the null call below
  // must leave the value as it was.
  w.SetTimeValue(&count);
  EXPECT_EQ(Fields(w), "2025-12-31 23:59:59");
  EXPECT_EQ(w.GetTimeValue(), count);
  w.SetTimeValue(nullptr);
  EXPECT_EQ(Fields(w), "2025-12-31 23:59:59");
}

TEST(DateTimeZoneTest, ConstructionGivesLocalTime) {
  if (qxtest::kOnWindows) {
    GTEST_SKIP() << "Windows' C runtime has no zone data: its TZ takes only a fixed offset";
  }
  ScopedTimeZone zone("Europe/Berlin");
  CQxDateTime winter(1738319400);  // 2025-01-31 10:30:00 UTC, CET (+1)
  EXPECT_EQ(Fields(winter), "2025-01-31 11:30:00");
  CQxDateTime summer(1751365800);  // 2025-07-01 10:30:00 UTC, CEST (+2)
  EXPECT_EQ(Fields(summer), "2025-07-01 12:30:00");
  // The fields are two hours ahead of UTC, yet the count comes back unchanged, so reading it must
  // undo the same offset that construction applied.
  EXPECT_EQ(summer.GetTimeValue(), 1751365800);
}

// A count localtime_r refuses gives the local time of 0 (here 1970-01-01
// 00:00:00 UTC), both from the construction and from SetTimeValue. glibc
// converts negative counts, so only counts whose year overflows are refused.
TEST_F(DateTimeUtcTest, UnconvertibleCountGivesTheLocalTimeOfZero) {
  for (const std::int64_t bad :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(bad);
    CQxDateTime made(bad);
    EXPECT_EQ(Fields(made), "1970-01-01 00:00:00");
    // The count reads 0 and not the refused number, so the fallback replaces the moment itself and
    // not just the printed fields.
    EXPECT_EQ(made.GetTimeValue(), 0);

    // Starts from an ordinary date to tell the fallback apart from a setter that merely keeps its
    // old value when the conversion fails.
    CQxDateTime set(1738319400);
    set.SetTimeValue(&bad);
    EXPECT_EQ(Fields(set), "1970-01-01 00:00:00");
    EXPECT_EQ(set.GetTimeValue(), 0);
  }
  // Windows' runtime converts no count before 1970.
  CQxDateTime negative(-86400);
  // -86400 is exactly one day before the epoch, hence midnight on 31 December 1969 where negative
  // counts convert.
  EXPECT_EQ(Fields(negative), qxtest::kOnWindows ? "1970-01-01 00:00:00" : "1969-12-31 00:00:00");
}

TEST(DateTimeZoneTest, UnconvertibleCountGivesTheLocalTimeOfZeroInTheZone) {
  if (qxtest::kOnWindows) {
    GTEST_SKIP() << "Windows' C runtime has no zone data: its TZ takes only a fixed offset";
  }
  ScopedTimeZone zone("Europe/Berlin");
  CQxDateTime made(std::numeric_limits<std::int64_t>::max());
  // Moment 0 is one o'clock in Berlin, which is an hour ahead of UTC in January. The fallback is
  // thus a real conversion of 0 and not a fixed midnight, and the count below is still 0.
  EXPECT_EQ(Fields(made), "1970-01-01 01:00:00");
  EXPECT_EQ(made.GetTimeValue(), 0);
}

// -1 is both the failure answer of mktime and the count of the last second of
// 1969; that second must still come back normalised. Windows' runtime counts
// no time before 1970: there the second cannot be converted, and -1 is the
// failure answer alone.
TEST_F(DateTimeUtcTest, LastSecondBefore1970IsNormalised) {
  CQxDateTime v(0);
  // Takes the second from 0 to -1, which has to borrow through minute, hour, day, month and year.
  // Code that took the -1 from mktime for a failure would leave the fields without that borrow.
  v.SubSeconds(1);
  if (!qxtest::kOnWindows) {
    EXPECT_EQ(Fields(v), "1969-12-31 23:59:59");
  }
  EXPECT_EQ(v.GetTimeValue(), -1);
}

TEST_F(DateTimeUtcTest, NowReadsTheSeamClock) {
  {
    // The seam clock lives only in this inner block, so the comparison with the real time() below
    // is made after it has been destroyed.
    const qxtest::SeamClock clock(1735689599);
    CQxDateTime fixed = CQxDateTime::Now();
    EXPECT_EQ(Fields(fixed), "2024-12-31 23:59:59");
    EXPECT_EQ(fixed.GetTimeValue(), 1735689599);
  }
  // The real clock cannot be predicted, so the value is held between two readings. Both ends are
  // inclusive because all three calls usually fall in the same second.
  const std::int64_t before = static_cast<std::int64_t>(time(nullptr));
  CQxDateTime now = CQxDateTime::Now();
  const std::int64_t after = static_cast<std::int64_t>(time(nullptr));
  const std::int64_t value = now.GetTimeValue();
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
}

// ---------------------------------------------------------------------------
// Shifts and differences, in UTC
// ---------------------------------------------------------------------------

TEST_F(DateTimeUtcTest, ShiftsNormaliseThroughTheCalendar) {
  struct Case {
    const char* what;
    Stamp start;
    std::function<void(CQxDateTime&)> shift;
    const char* after;
  };
  // A shift changes one field and lets the calendar carry the excess. 31 January 2025 plus a month
  // is 31 February, three days past the 28th, so it becomes 3 March; in 2024 February has 29 days
  // and the result is 2 March. The day is not clamped to the end of the month.
  const Case cases[] = {
      {"31 January plus a month overflows into March",
       {2025, 1, 31, 0, 0, 0},
       [](CQxDateTime& v) { v.AddMonths(1); },
       "2025-03-03 00:00:00"},
      {"chained: plus a month, less three days",
       {2025, 1, 31, 0, 0, 0},
       [](CQxDateTime& v) { v.AddMonths(1).SubDays(3); },
       "2025-02-28 00:00:00"},
      {"31 January plus a month in a leap year",
       {2024, 1, 31, 0, 0, 0},
       [](CQxDateTime& v) { v.AddMonths(1); },
       "2024-03-02 00:00:00"},
      {"29 February plus a year",
       {2024, 2, 29, 8, 0, 0},
       [](CQxDateTime& v) { v.AddYears(1); },
       "2025-03-01 08:00:00"},
      {"a week across the year end",
       {2025, 12, 28, 0, 0, 0},
       [](CQxDateTime& v) { v.AddWeeks(1); },
       "2026-01-04 00:00:00"},
      {"less a negative week",
       {2025, 12, 28, 0, 0, 0},
       [](CQxDateTime& v) { v.SubWeeks(-1); },
       "2026-01-04 00:00:00"},
      {"a second across the year end",
       {2025, 12, 31, 23, 59, 59},
       [](CQxDateTime& v) { v.AddSeconds(1); },
       "2026-01-01 00:00:00"},
      {"a minute back across a month end",
       {2025, 3, 1, 0, 0, 0},
       [](CQxDateTime& v) { v.SubMinutes(1); },
       "2025-02-28 23:59:00"},
      {"an hour back onto a leap day",
       {2024, 3, 1, 0, 0, 0},
       [](CQxDateTime& v) { v.SubHours(1); },
       "2024-02-29 23:00:00"},
      {"48 hours carry into days",
       {2025, 2, 27, 6, 0, 0},
       [](CQxDateTime& v) { v.AddHours(48); },
       "2025-03-01 06:00:00"},
      {"months back across the year start",
       {2025, 1, 15, 0, 0, 0},
       [](CQxDateTime& v) { v.SubMonths(2); },
       "2024-11-15 00:00:00"},
      {"negative days",
       {2025, 1, 1, 0, 0, 0},
       [](CQxDateTime& v) { v.AddDays(-1); },
       "2024-12-31 00:00:00"},
      {"years back",
       {2025, 6, 15, 0, 0, 0},
       [](CQxDateTime& v) { v.SubYears(55); },
       "1970-06-15 00:00:00"},
      {"90 minutes and 90 seconds chained",
       {2025, 6, 15, 23, 0, 0},
       [](CQxDateTime& v) { v.AddMinutes(90).AddSeconds(90); },
       "2025-06-16 00:31:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQxDateTime v(0);
    const Stamp& s = c.start;
    ASSERT_TRUE(v.SetDateTime(s.year, s.month, s.day, s.hour, s.minute, s.second));
    c.shift(v);
    EXPECT_EQ(Fields(v), c.after);
  }
}

TEST_F(DateTimeUtcTest, DifferencesInEachUnit) {
  struct Case {
    const char* what;
    Stamp later, earlier;
    std::int64_t seconds, minutes, hours, days, weeks;
    std::int32_t months, years;
  };
  // Units from minutes to weeks come from the elapsed seconds and drop the remainder toward zero:
  // 119 / 60 is 1 and -119 / 60 is -1. Months and years compare calendar fields only: from
  // December 2024 to January 2025 is (2025 * 12 + 1) - (2024 * 12 + 12) = 1 month, and 1 year,
  // though just six days passed.
  const Case cases[] = {
      {"30 seconds are no minute",
       {2025, 5, 6, 10, 0, 30},
       {2025, 5, 6, 10, 0, 0},
       30,
       0,
       0,
       0,
       0,
       0,
       0},
      {"119 seconds are one minute",
       {2025, 5, 6, 10, 1, 59},
       {2025, 5, 6, 10, 0, 0},
       119,
       1,
       0,
       0,
       0,
       0,
       0},
      {"the other way round truncates toward zero",
       {2025, 5, 6, 10, 0, 0},
       {2025, 5, 6, 10, 1, 59},
       -119,
       -1,
       0,
       0,
       0,
       0,
       0},
      {"six days across the year end count one month and one year",
       {2025, 1, 3, 0, 0, 0},
       {2024, 12, 28, 0, 0, 0},
       518400,
       8640,
       144,
       6,
       0,
       1,
       1},
      {"and backwards",
       {2024, 12, 28, 0, 0, 0},
       {2025, 1, 3, 0, 0, 0},
       -518400,
       -8640,
       -144,
       -6,
       0,
       -1,
       -1},
      {"February of a common year is four weeks",
       {2025, 3, 1, 12, 0, 0},
       {2025, 2, 1, 12, 0, 0},
       2419200,
       40320,
       672,
       28,
       4,
       1,
       0},
      {"the leap day adds a day",
       {2024, 3, 1, 12, 0, 0},
       {2023, 3, 1, 12, 0, 0},
       31622400,
       527040,
       8784,
       366,
       52,
       12,
       1},
      {"months ignore the days",
       {2025, 3, 1, 0, 0, 0},
       {2025, 1, 31, 23, 59, 59},
       2419201,
       40320,
       672,
       28,
       4,
       2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQxDateTime a(0), b(0);
    ASSERT_TRUE(a.SetDateTime(c.later.year, c.later.month, c.later.day, c.later.hour,
                              c.later.minute, c.later.second));
    ASSERT_TRUE(b.SetDateTime(c.earlier.year, c.earlier.month, c.earlier.day, c.earlier.hour,
                              c.earlier.minute, c.earlier.second));
    // Saved to show, after all the differences, that the argument's own fields were not altered by
    // being converted.
    const std::string bFields = Fields(b);
    EXPECT_EQ(a.DiffSeconds(b), c.seconds);
    // DiffSecs has to give the same answer as DiffSeconds.
    EXPECT_EQ(a.DiffSecs(b), c.seconds);
    EXPECT_EQ(a.DiffMinutes(b), c.minutes);
    EXPECT_EQ(a.DiffHours(b), c.hours);
    EXPECT_EQ(a.DiffDays(b), c.days);
    EXPECT_EQ(a.DiffWeeks(b), c.weeks);
    EXPECT_EQ(a.DiffMonths(b), c.months);
    EXPECT_EQ(a.DiffYears(b), c.years);
    EXPECT_EQ(Fields(b), bFields);
  }
}

// Counts far beyond the 32-bit fields: the shift carries into larger fields
// and lands on the same moment as the plain sum of seconds. Windows' runtime
// converts only the years 1970 to 3000; a moment outside them has no count
// there (-1).
TEST_F(DateTimeUtcTest, ExtremeShiftsLandOnTheExactMoment) {
  constexpr std::int64_t kWindowsLastSecond = 32535215999;  // 3000-12-31 23:59:59 UTC
  struct Case {
    const char* what;
    std::function<void(CQxDateTime&)> shift;
    std::int64_t delta;
  };
  // Held in 64 bits so that the products in the table do not overflow: 604800 * max is about
  // 1.3e15. It also makes -min, 2147483648, representable, which it is not in 32 bits. The
  // SubSeconds(min) row therefore fails if the amount is negated as a 32-bit number.
  const std::int64_t max = kInt32Max;
  const std::int64_t min = kInt32Min;
  const Case cases[] = {
      {"AddSeconds(max)", [](CQxDateTime& v) { v.AddSeconds(kInt32Max); }, max},
      {"AddSeconds(min)", [](CQxDateTime& v) { v.AddSeconds(kInt32Min); }, min},
      {"SubSeconds(min)", [](CQxDateTime& v) { v.SubSeconds(kInt32Min); }, -min},
      {"AddMinutes(max)", [](CQxDateTime& v) { v.AddMinutes(kInt32Max); }, 60 * max},
      {"SubMinutes(max)", [](CQxDateTime& v) { v.SubMinutes(kInt32Max); }, -60 * max},
      {"AddHours(max)", [](CQxDateTime& v) { v.AddHours(kInt32Max); }, 3600 * max},
      {"SubHours(min)", [](CQxDateTime& v) { v.SubHours(kInt32Min); }, -3600 * min},
      {"AddDays(max)", [](CQxDateTime& v) { v.AddDays(kInt32Max); }, 86400 * max},
      {"SubDays(max)", [](CQxDateTime& v) { v.SubDays(kInt32Max); }, -86400 * max},
      {"AddWeeks(max)", [](CQxDateTime& v) { v.AddWeeks(kInt32Max); }, 604800 * max},
      {"SubWeeks(min)", [](CQxDateTime& v) { v.SubWeeks(kInt32Min); }, -604800 * min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQxDateTime v(0);
    ASSERT_TRUE(v.SetDateTime(2025, 6, 15, 10, 20, 30));
    const std::int64_t before = v.GetTimeValue();
    c.shift(v);
    // The expected moment is plain addition on the count, independent of the field arithmetic
    // under test.
    const std::int64_t target = before + c.delta;
    if (qxtest::kOnWindows && (target < 0 || target > kWindowsLastSecond)) {
      EXPECT_EQ(v.GetTimeValue(), -1);
      continue;
    }
    EXPECT_EQ(v.GetTimeValue(), target);
    // A value built straight from the target count shows that the shifted fields were fully
    // normalised, beyond giving the right count.
    CQxDateTime expected(target);
    EXPECT_EQ(Fields(v), Fields(expected));
  }

  CQxDateTime months(0);
  ASSERT_TRUE(months.SetDateTime(2025, 12, 15, 0, 0, 0));
  months.AddMonths(kInt32Max);
  // Months counted from year 0, with December as 11: 24311 + 2147483647 = 2147507958. Dividing by
  // 12 gives year 178958996 and remainder 6, which is July. Day 15 exists in every month, so no
  // day carry disturbs the result.
  const std::int64_t total = 2025 * 12 + 11 + max;
  EXPECT_EQ(months.GetYear(), total / 12);
  EXPECT_EQ(months.GetMonth(), total % 12 + 1);
  EXPECT_EQ(months.GetDay(), 15);
}

// A year the record cannot hold: the year shift is refused, the readers and
// the calendar differences answer their limits, and a record the platform
// cannot convert counts as -1 in the differences.
TEST_F(DateTimeUtcTest, YearsBeyondTheRecord) {
  CQxDateTime far(0);
  ASSERT_TRUE(far.SetDateTime(2025, 12, 31, 0, 0, 0));
  // The year field counts from 1900, so 2025 is held as 125, and adding max - 125 brings it
  // exactly to max without overflow.
  far.AddYears(kInt32Max - 125);  // the year field now holds its largest value
  // The true year would be max + 1900, which does not fit the 32-bit answer, so the getter stops
  // at its limit.
  EXPECT_EQ(far.GetYear(), kInt32Max);
  EXPECT_EQ(far.GetMonth(), 12);
  const std::string held = Fields(far);
  far.AddYears(1);
  EXPECT_EQ(Fields(far), held);

  CQxDateTime zero(0);
  // Works on the stored year fields, max - 70 for 1970, so this result still fits. The month
  // difference is about twelve times larger and saturates, at the upper limit one way and the
  // lower limit the other way.
  EXPECT_EQ(far.DiffYears(zero), kInt32Max - 70);
  EXPECT_EQ(far.DiffMonths(zero), kInt32Max);
  EXPECT_EQ(zero.DiffMonths(far), kInt32Min);

  far.AddDays(1);  // into a year past the record: mktime cannot convert it
  // Day 32 shows that the field was raised and then left without normalising, because the
  // conversion failed.
  EXPECT_EQ(far.GetDay(), 32);
  EXPECT_EQ(far.GetTimeValue(), -1);
  // The unconvertible side counts as -1 and the other as 0, giving -1 - 0 = -1 here and 0 - (-1) =
  // 1 when swapped.
  EXPECT_EQ(far.DiffSeconds(zero), -1);
  EXPECT_EQ(zero.DiffSeconds(far), 1);
}

// ---------------------------------------------------------------------------
// A zone with daylight-saving time
// ---------------------------------------------------------------------------

// glibc's mktime honours the daylight flag it is given: the shifted fields
// are read in the season of the value before the shift, then converted into
// the season they land in. Across the change in spring (CET +1 to CEST +2)
// the wall-clock hour moves one forward, in autumn one back; the count moves
// by exactly the shift in seconds.
TEST(DateTimeZoneTest, ShiftsAcrossDaylightSavingChangeKeepTheOldSeasonsOffset) {
  if (qxtest::kOnWindows) {
    GTEST_SKIP() << "Windows' C runtime has no zone data: its TZ takes only a fixed offset";
  }
  ScopedTimeZone zone("Europe/Berlin");
  std::tm probe{};
  // Converts a July moment first, so that a system lacking the zone data stops with a clear
  // message and not with a row of puzzling hour differences.
  ASSERT_TRUE(qxplat::LocalTime(1751365800, &probe));  // 2025-07-01
  ASSERT_GT(probe.tm_isdst, 0) << "the zone data for Europe/Berlin is missing";
  struct Case {
    const char* what;
    Stamp start;
    std::function<void(CQxDateTime&)> change;
    const char* after;
    std::int64_t seconds;  // the value after less the value before
  };
  // First row: 12:00 CET on 29 March is 11:00 UTC; a day later 11:00 UTC reads 13:00 in CEST.
  // SetDateTime also keeps the old flag: noon on 1 July is taken as CET, 11:00 UTC, and shows as
  // 13:00. From 15 January that is 167 days, 167 * 86400 = 14428800 seconds.
  const Case cases[] = {
      {"a day into summer time: 12:00 CET read again as CET",
       {2025, 3, 29, 12, 0, 0},
       [](CQxDateTime& v) { v.AddDays(1); },
       "2025-03-30 13:00:00",
       86400},
      {"a day into winter time: 12:00 CEST read again as CEST",
       {2025, 10, 25, 12, 0, 0},
       [](CQxDateTime& v) { v.AddDays(1); },
       "2025-10-26 11:00:00",
       86400},
      {"two days back out of summer time",
       {2025, 3, 31, 12, 0, 0},
       [](CQxDateTime& v) { v.SubDays(2); },
       "2025-03-29 11:00:00",
       -172800},
      {"a day that stays in summer time keeps the hour",
       {2025, 3, 31, 12, 0, 0},
       [](CQxDateTime& v) { v.SubDays(1); },
       "2025-03-30 12:00:00",
       -86400},
      {"an hour into the skipped hour",
       {2025, 3, 30, 1, 30, 0},
       [](CQxDateTime& v) { v.AddHours(1); },
       "2025-03-30 03:30:00",
       3600},
      {"SetDateTime from winter into summer",
       {2025, 1, 15, 12, 0, 0},
       [](CQxDateTime& v) { ASSERT_TRUE(v.SetDateTime(2025, 7, 1, 12, 0, 0)); },
       "2025-07-01 13:00:00",
       14428800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made through Local and not SetDateTime, because the cases depend on the value starting with
    // the daylight flag of its own season.
    CQxDateTime v = Local(c.start);
    char startText[96];
    std::snprintf(startText, sizeof startText, "%04u-%02u-%02u %02u:%02u:%02u", c.start.year,
                  c.start.month, c.start.day, c.start.hour, c.start.minute, c.start.second);
    ASSERT_EQ(Fields(v), startText);
    // A copy keeps the old moment, so the difference below measures elapsed seconds apart from the
    // wall-clock fields.
    CQxDateTime before = v;
    c.change(v);
    EXPECT_EQ(Fields(v), c.after);
    EXPECT_EQ(v.DiffSeconds(before), c.seconds);
  }
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// Each thread converts its own counts; conversions on one thread must not
// show up in the values of another.
TEST(DateTimeThreadTest, ValuesOnDifferentThreadsDoNotDisturbEachOther) {
  // The time zone belongs to the whole process, so it is set before the threads start and outlives
  // both joins.
  ScopedTimeZone zone("UTC");
  std::atomic<int> wrong{0};
  auto work = [&wrong](std::int64_t count, const char* fields) {
    for (int i = 0; i < 2000; ++i) {
      CQxDateTime v(count);
      // A day forward and back passes through the conversion twice and must end at the starting
      // moment, giving the other thread more chances to interfere.
      v.AddDays(1).SubDays(1);
      // Mismatches are only counted here and judged after the joins, so a failure is reported once
      // and not from inside the loops.
      if (Fields(v) != fields || v.GetTimeValue() != count) wrong.fetch_add(1);
    }
  };
  std::thread a(work, 1738319400, "2025-01-31 10:30:00");
  std::thread b(work, 946684799, "1999-12-31 23:59:59");
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------
// Clocks
// ---------------------------------------------------------------------------

TEST(ClockTest, ClocksAgreeWithEachOther) {
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t s0 = GetSecondTime();
    const std::uint64_t m = GetMilliTime();
    const std::uint64_t s1 = GetSecondTime();
    // Dividing by 1000 drops the fraction, which keeps the order of the readings: a millisecond
    // reading taken between two second readings must fall between them, ends included.
    ASSERT_LE(s0, m / 1000);
    ASSERT_LE(m / 1000, s1);

    const std::uint64_t m0 = GetMilliTime();
    const std::uint64_t u = GetMicroTime();
    const std::uint64_t u2 = GetMicroSecs();
    const std::uint64_t m1 = GetMilliTime();
    ASSERT_LE(m0, u / 1000);
    ASSERT_LE(u, u2);
    ASSERT_LE(u2 / 1000, m1);

    // -1 is no valid microsecond part, so a call that failed to write that field would fail the
    // range check below.
    SQxTimeVal tv{-1, -1};
    const std::uint64_t before = GetMicroTime();
    GetTimeOfDay(&tv);
    const std::uint64_t after = GetMicroTime();
    ASSERT_GE(tv.lMicroseconds, 0);
    ASSERT_LE(tv.lMicroseconds, 999999);
    // Joins the pair into one count: 5 s and 250000 us give 5250000. Checking the sum catches a
    // pair whose two halves come from different moments, such as a new second with an old
    // fraction.
    const std::uint64_t pair = static_cast<std::uint64_t>(tv.lSeconds) * 1000000u +
                               static_cast<std::uint64_t>(tv.lMicroseconds);
    // The surrounding readings count from 1601 and the pair from 1970, so the epoch distance is
    // taken off before comparing.
    ASSERT_LE(before - kEpochMicros, pair);
    ASSERT_LE(pair, after - kEpochMicros);
  }
  // A null pointer has to be accepted; returning from the call is all that is checked.
  GetTimeOfDay(nullptr);
}

// time() reads the coarse clock of the last timer tick, which may trail the
// precise clock by one tick: a second read with it before is never later, one
// read after is at most one second earlier.
TEST(ClockTest, ClocksAgreeWithTimeReadAtTheSameMoment) {
  for (int i = 0; i < 200; ++i) {
    const std::int64_t t0 = static_cast<std::int64_t>(time(nullptr));
    SQxTimeVal tv{};
    GetTimeOfDay(&tv);
    // GetSecondTime counts from 1601, so it is moved to 1970 before it meets time() and the pair.
    const std::int64_t seconds = static_cast<std::int64_t>(GetSecondTime() - kEpochSeconds);
    const std::int64_t t1 = static_cast<std::int64_t>(time(nullptr));
    ASSERT_LE(t0, tv.lSeconds);
    ASSERT_LE(tv.lSeconds, seconds);
    // If the precise clock has just reached second 100 while time() still answers 99, then 100 <=
    // 99 + 1 holds.
    ASSERT_LE(seconds, t1 + 1);
  }
}

// The sleep is measured with the precise monotonic clock: the tick count may
// move in steps (about 16 ms on Windows).
TEST(ClockTest, TicksAreMonotonicMillisecondsAndSleepLastsAtLeastItsTime) {
  const std::uint32_t low = static_cast<std::uint32_t>(qxtest::TickClockMillis());
  // Read between two samples of the reference clock cut to 32 bits. If low is 4294967290 and ticks
  // has wrapped to 5, the unsigned difference is still 11, whereas comparing the raw numbers would
  // fail.
  const std::uint32_t ticks = GetTicks();
  const std::uint32_t high = static_cast<std::uint32_t>(qxtest::TickClockMillis());
  // Unsigned differences stay right across the 32-bit wrap.
  EXPECT_LE(static_cast<std::uint32_t>(ticks - low), static_cast<std::uint32_t>(high - low));

  const std::uint64_t start = qxplat::MonotonicMicroseconds();
  SleepMs(50);
  // 50 ms is 50000 us. Only the lower bound is checked, because a busy machine may wake the thread
  // much later.
  EXPECT_GE(qxplat::MonotonicMicroseconds() - start, 50000u);
}

}  // namespace
