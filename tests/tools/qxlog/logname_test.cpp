// The names of dated log files, as prune recognises them, and the calendar
// arithmetic it keeps days with.
#include "logname.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tries tables of file names against the two parsers, then the name builder, the base-name check
// and the day count with fixed values. ParseLogFileName takes uncompressed names only, while
// ParseStoredLogFileName takes the same names with or without .gz and tells which it was. Parsed
// fields are compared only where a name matches.
TEST(LogNameTest, RecognisesThePlainAndNumberedNamesOfOneBaseName) {
  struct Row {
    const char* file;
    bool match;
    int year, month, day, number;
  };
  // Number 0 stands for a name without one, so a written _0 is refused, as is a leading zero.
  // 2147483647 is the largest 32-bit int; one more must be refused, not wrapped. February 29
  // exists in 2024 but not in 2025.
  const Row rows[] = {
      {"server_2025_03_09.log", true, 2025, 3, 9, 0},
      {"server_2025_03_09_1.log", true, 2025, 3, 9, 1},
      {"server_2025_03_09_12.log", true, 2025, 3, 9, 12},
      {"server_2024_02_29.log", true, 2024, 2, 29, 0},
      {"server_2025_03_09_2147483647.log", true, 2025, 3, 9, 2147483647},
      {"server_2025_03_09_2147483648.log", false, 0, 0, 0, 0},
      {"server_2025_03_09_0.log", false, 0, 0, 0, 0},
      {"server_2025_03_09_01.log", false, 0, 0, 0, 0},
      {"server_2025_03_09_.log", false, 0, 0, 0, 0},
      {"server_2025_02_29.log", false, 0, 0, 0, 0},
      {"server_2025_13_01.log", false, 0, 0, 0, 0},
      {"server_2025_00_01.log", false, 0, 0, 0, 0},
      {"server_2025_04_31.log", false, 0, 0, 0, 0},
      {"server_2025_3_9.log", false, 0, 0, 0, 0},
      {"server_2025_03_09.log.gz", false, 0, 0, 0, 0},
      {"server_2025_03_09.txt", false, 0, 0, 0, 0},
      {"server_2025_03_09", false, 0, 0, 0, 0},
      {"serverx_2025_03_09.log", false, 0, 0, 0, 0},
      {"xserver_2025_03_09.log", false, 0, 0, 0, 0},
      {"server_2025_03_09_1_2.log", false, 0, 0, 0, 0},
      {"server_extra_2025_03_09.log", false, 0, 0, 0, 0},
      {"server", false, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    qxlog::LogFileName parsed;
    EXPECT_EQ(qxlog::ParseLogFileName(row.file, "server", &parsed), row.match) << row.file;
    if (!row.match) continue;
    EXPECT_EQ(parsed.date.year, row.year) << row.file;
    EXPECT_EQ(parsed.date.month, row.month) << row.file;
    EXPECT_EQ(parsed.date.day, row.day) << row.file;
    EXPECT_EQ(parsed.number, row.number) << row.file;
  }
  // A base name that itself ends like a date is matched as given.
  qxlog::LogFileName parsed;
  EXPECT_TRUE(qxlog::ParseLogFileName("app_2025_2025_03_09.log", "app_2025", &parsed));
  // After "app" the rest is _2025_2025_03_09.log, where 2025 stands in the place of a two-digit
  // month.
  EXPECT_FALSE(qxlog::ParseLogFileName("app_2025_2025_03_09.log", "app", &parsed));
}

TEST(LogNameTest, RecognisesGzippedNamesWhereAsked) {
  struct Row {
    const char* file;
    bool match;
    bool compressed;
    int number;
  };
  // The suffix counts once, in lower case and at the very end, and what precedes it must be a full
  // log name: .gz alone leaves nothing.
  const Row rows[] = {
      {"server_2025_03_09.log", true, false, 0},
      {"server_2025_03_09.log.gz", true, true, 0},
      {"server_2025_03_09_3.log.gz", true, true, 3},
      {"server_2025_03_09_03.log.gz", false, false, 0},
      {"server_2025_02_29.log.gz", false, false, 0},
      {"server_2025_03_09.log.gz.tmp", false, false, 0},
      {"server_2025_03_09.log.gz.gz", false, false, 0},
      {"server_2025_03_09.gz", false, false, 0},
      {"server_2025_03_09.log.GZ", false, false, 0},
      {".gz", false, false, 0},
  };
  for (const Row& row : rows) {
    qxlog::LogFileName parsed;
    EXPECT_EQ(qxlog::ParseStoredLogFileName(row.file, "server", &parsed), row.match) << row.file;
    if (!row.match) continue;
    EXPECT_EQ(parsed.compressed, row.compressed) << row.file;
    EXPECT_EQ(parsed.number, row.number) << row.file;
    // Every matching row is dated the 9th, so the day needs no column.
    EXPECT_EQ(parsed.date.day, 9) << row.file;
  }
}

TEST(LogNameTest, NamesAndBaseNames) {
  EXPECT_EQ(qxlog::PlainLogFileName("server", qxlog::Date{2025, 1, 2}), "server_2025_01_02.log");
  std::string why;
  EXPECT_TRUE(qxlog::IsValidBaseName("server", &why));
  // 127 characters is the longest name accepted; the list below starts with the empty name and one
  // of 128.
  EXPECT_TRUE(qxlog::IsValidBaseName(std::string(127, 'n'), &why));
  // The length 3 keeps the zero byte inside the last name; without it the string would be just
  // "a".
  for (const std::string& bad :
       {std::string(), std::string(128, 'n'), std::string("a/b"), std::string("a\\b"),
        std::string("."), std::string(".."), std::string("a\0b", 3)}) {
    EXPECT_FALSE(qxlog::IsValidBaseName(bad, &why)) << bad;
    EXPECT_FALSE(why.empty());
  }
}

TEST(LogNameTest, CountsDays) {
  EXPECT_EQ(qxlog::DaysFromCivil({1970, 1, 1}), 0);
  // 2000 is divisible by 400 and has a February 29, so two days pass; 2100 is divisible by 100
  // only and has none, so one does.
  EXPECT_EQ(qxlog::DaysFromCivil({2000, 3, 1}) - qxlog::DaysFromCivil({2000, 2, 28}), 2);
  EXPECT_EQ(qxlog::DaysFromCivil({2100, 3, 1}) - qxlog::DaysFromCivil({2100, 2, 28}), 1);
  // 55 years of 365 days are 20075, the leap days from 1972 to 2024 add 14, and March 9 is 67 days
  // after January 1: 20156.
  EXPECT_EQ(qxlog::DaysFromCivil({2025, 3, 9}), 20156);
  EXPECT_EQ(qxlog::DaysFromCivil({2026, 1, 1}) - qxlog::DaysFromCivil({2025, 12, 31}), 1);
}

}  // namespace
