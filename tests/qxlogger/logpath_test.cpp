// The change of date of logpath.h, which the writer and qxlog both follow:
// the moment StartOfNextFile gives is the first one ChangesFile puts in
// another file, and every moment before it stays in the file of the start.
#include "qxlogger/logpath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "support/testos.h"

namespace {

std::tm Local(std::int64_t t) {
  const std::time_t when = static_cast<std::time_t>(t);
  return *std::localtime(&when);
}

TEST(LogPathTest, StartOfNextFileIsTheFirstMomentThatChangesFile) {
  const qxtest::ScopedTimeZone utc("UTC");
  struct Row {
    const char* what;
    std::int32_t mode;
    std::int64_t from;  // UTC
    std::int64_t next;  // the start of the next file, or -1 for none
  };
  const Row rows[] = {
      {"daily, in the afternoon", 1, 1741529109, 1741564800},           // 2025-03-09 -> 03-10
      {"daily, at midnight itself", 1, 1741564800, 1741651200},         // 03-10 00:00 -> 03-11
      {"daily, the last second of a year", 1, 1735689599, 1735689600},  // -> 2025-01-01
      {"daily, the last day of February", 1, 1740787199, 1740787200},   // 2025-02-28 -> 03-01
      {"monthly, in the month", 2, 1741529109, 1743465600},             // -> 2025-04-01
      {"monthly, in December", 2, 1734567890, 1735689600},              // -> 2025-01-01
      {"no change by date", 0, 1741529109, -1},
      {"an unknown mode", 3, 1741529109, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::tm from = Local(row.from);
    std::tm next = from;
    const bool changes = StartOfNextFile(row.mode, &next);
    ASSERT_EQ(changes, row.next != -1);
    if (!changes) {
      EXPECT_FALSE(ChangesFile(row.mode, from, Local(row.from + 86400 * 400)));
      continue;
    }
    const std::int64_t start = static_cast<std::int64_t>(std::mktime(&next));
    EXPECT_EQ(start, row.next);
    EXPECT_TRUE(ChangesFile(row.mode, from, Local(start)));
    EXPECT_FALSE(ChangesFile(row.mode, from, Local(start - 1)));
    EXPECT_FALSE(ChangesFile(row.mode, from, from));
  }
}

}  // namespace
