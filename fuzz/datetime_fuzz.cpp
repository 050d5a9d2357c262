// Drives the date-time value with fuzzed clock readings, shifts, settings and
// differences, in UTC (the test sets TZ). Checks what must hold whatever the
// input: a setting that is accepted reads back as given, a shift of zero
// changes nothing, and a value's difference with itself is zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "datetime.h"
#include "fuzzsupport.h"
#include "platform/platform.h"
#include "support/seam.h"

namespace {

using qxfuzz::Check;
using qxfuzz::Input;

// Mostly small values, sometimes any 32-bit one.
std::uint32_t Field(Input& in) {
  // The low two bits of the selector choose the width: 4 takes the 32-bit form, while 5 takes a
  // 16-bit value of at most 65535. Even the small form therefore yields months, days and hours
  // that are out of range.
  const std::uint8_t kind = in.Byte();
  return (kind & 3) == 0 ? static_cast<std::uint32_t>(in.Bits(4))
                         : static_cast<std::uint32_t>(in.Bits(2));
}

std::int64_t Clock(Input& in) {
  const std::uint8_t kind = in.Byte();
  // The value is read before the case is chosen, so each kind asks for the same amount of input.
  const std::int64_t raw = static_cast<std::int64_t>(in.Bits(8));
  switch (kind % 3) {
    case 0:
      return raw;
    case 1:
      // The remainder keeps the sign of raw, so readings reach about 4.57 billion years either
      // side of the epoch, past the 2147483647 that a 32-bit year can hold.
      return raw % (std::int64_t{1} << 57);  // around the years an int holds
    default:
      // Stays within 2^32 seconds, about 136 years, of the base, so the sum cannot overflow.
      return 1741529109 + raw % (std::int64_t{1} << 32);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // Must exist before Now() is called below, so that the starting value comes from the input and
  // not from the real time.
  const qxtest::SeamClock clock(Clock(in));
  CQxDateTime value = CQxDateTime::Now();
  CQxDateTime other(Clock(in));
  for (int step = 0; step < 48 && !in.Empty(); ++step) {
    const std::uint8_t op = in.Byte();
    // Read for every operation, including those that ignore it.
    const std::int32_t n = in.Int32();
    switch (op % 24) {
      case 0:
        value.AddYears(n);
        break;
      case 1:
        value.SubYears(n);
        break;
      case 2:
        value.AddMonths(n);
        break;
      case 3:
        value.SubMonths(n);
        break;
      case 4:
        value.AddWeeks(n);
        break;
      case 5:
        value.SubWeeks(n);
        break;
      case 6:
        value.AddDays(n);
        break;
      case 7:
        value.SubDays(n);
        break;
      case 8:
        value.AddHours(n);
        break;
      case 9:
        value.SubHours(n);
        break;
      case 10:
        value.AddMinutes(n);
        break;
      case 11:
        value.SubMinutes(n);
        break;
      case 12:
        value.AddSeconds(n);
        break;
      case 13:
        value.SubSeconds(n);
        break;
      case 14: {
        const std::uint32_t y = Field(in), mo = Field(in), d = Field(in);
        const std::uint32_t h = Field(in), mi = Field(in), s = Field(in);
        // The two validators supply the expected answer, so the setter must accept exactly what
        // they accept. After a refusal the fields are not compared.
        const bool valid = CQxDateTime::IsValidDate(y, mo, d) && CQxDateTime::IsValidTime(h, mi, s);
        Check(value.SetDateTime(y, mo, d, h, mi, s) == valid);
        if (valid) {
          Check(value.GetYear() == static_cast<std::int32_t>(y));
          Check(value.GetMonth() == static_cast<std::int32_t>(mo));
          Check(value.GetDay() == static_cast<std::int32_t>(d));
          Check(value.GetHour() == static_cast<std::int32_t>(h));
          Check(value.GetMinute() == static_cast<std::int32_t>(mi));
          Check(value.GetSecond() == static_cast<std::int32_t>(s));
        }
        break;
      }
      case 15: {
        const std::uint32_t y = Field(in), mo = Field(in), d = Field(in);
        // The answer is ignored here and in SetTime below; later steps carry on with whatever
        // value holds.
        value.SetDate(y, mo, d);
        break;
      }
      case 16: {
        const std::uint32_t h = Field(in), mi = Field(in), s = Field(in);
        value.SetTime(h, mi, s);
        break;
      }
      case 17: {
        const std::int64_t t = Clock(in);
        value.SetTimeValue(&t);
        break;
      }
      case 18: {
        // Once normalised, a shift by zero changes no field.
        value.GetTimeValue();
        // Taken after GetTimeValue has normalised the fields; otherwise a change made by
        // normalising would be blamed on the zero shifts.
        const std::int32_t fields[] = {value.GetYear(), value.GetMonth(),  value.GetDay(),
                                       value.GetHour(), value.GetMinute(), value.GetSecond()};
        value.AddDays(0).AddSeconds(0).AddMonths(0).AddYears(0);
        const std::int32_t after[] = {value.GetYear(), value.GetMonth(),  value.GetDay(),
                                      value.GetHour(), value.GetMinute(), value.GetSecond()};
        for (int i = 0; i < 6; ++i) Check(fields[i] == after[i]);
        break;
      }
      case 19: {
        CQxDateTime copy = value;
        // A nonzero difference is tolerated only when the time value is -1. The copy keeps the
        // normalising in GetTimeValue away from value.
        Check(copy.DiffSeconds(value) == 0 || copy.GetTimeValue() == -1);
        break;
      }
      case 20:
        (void)value.DiffSeconds(other);
        (void)value.DiffMinutes(other);
        (void)value.DiffHours(other);
        (void)value.DiffDays(other);
        (void)value.DiffWeeks(other);
        (void)value.DiffSecs(other);
        break;
      // Asked in both directions, so each pair is met with the earlier and the later operand
      // first. The results are not checked.
      case 21:
        (void)value.DiffMonths(other);
        (void)value.DiffYears(other);
        (void)other.DiffMonths(value);
        (void)other.DiffYears(value);
        break;
      case 22:
        // The one step that assigns other, which until then holds its initial clock reading;
        // differences taken right after it compare equal values.
        other = value;
        break;
      // Reached only when op % 24 is 23.
      default:
        (void)IsLeapYear(static_cast<std::uint32_t>(n));
        (void)CQxDateTime::IsValidDate(Field(in), Field(in), Field(in));
        (void)value.GetTimeValue();
        break;
    }
  }
  return 0;
}
