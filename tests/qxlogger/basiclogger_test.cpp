// The log file writer, checked through the files it leaves on disk. The clock
// is the seam's, set by each test; TZ is UTC unless a test says otherwise.
#include "qxlogger/basiclogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "qxlogger/logfiles.h"
#include "support/seam.h"
#include "support/tempdir.h"
#include "support/testos.h"

namespace {

namespace fs = std::filesystem;

struct When {
  int year, month, day, hour, minute, second;
};

// Seconds since 1970 of a UTC calendar time.
std::int64_t Epoch(const When& w) {
  int y = w.year - (w.month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = w.month + (w.month > 2 ? -3 : 9);
  const int doy = (153 * mp + 2) / 5 + w.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + w.hour * 3600 + w.minute * 60 + w.second;
}

using qxtest::SetTimeZone;
using qxtest::TextOnDisk;

// The text of a log file with each line end read back as "\n": the OS's
// text line end (CR LF on Windows) is checked at each, and a line end of
// another form fails the calling test.
std::string ReadText(const std::string& path) {
  return qxtest::TextFromDisk(qxtest::ReadFile(path));
}

// The stamp the writer puts before an entry written at `w`.
std::string Stamp(const When& w) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d ", w.year, w.month, w.day, w.hour,
                w.minute, w.second);
  return text;
}

// Writes `text` as the logger thread hands it over: with the payload length
// of its record (characters and the zero byte).
bool Write(CBasicLogger& writer, const std::string& text) {
  return writer.WriteText(text.c_str(), static_cast<std::int32_t>(text.size() + 1));
}

// The last `n` bytes of a file, read without reading the rest.
std::string Tail(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < static_cast<std::streamoff>(n)) return "<file too short>";
  in.seekg(size - static_cast<std::streamoff>(n));
  std::string text(n, '\0');
  in.read(&text[0], static_cast<std::streamsize>(n));
  return text;
}

constexpr std::uintmax_t kGiB = 0x40000000;

// The names of what `dir` holds (not below it), sorted.
std::vector<std::string> FileNamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class BasicLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTimeZone("UTC");
    SetNow({2025, 3, 9, 14, 5, 9});
  }
  void TearDown() override { SetTimeZone("UTC"); }

  void SetNow(const When& w) { m_clock.Set(Epoch(w)); }

  std::string Path(const std::string& name) const { return m_temp.Join(name); }

  // Every file below the temporary directory, relative to it, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(m_temp.path())) {
      if (entry.is_regular_file()) {
        names.push_back(fs::relative(entry.path(), m_temp.path()).generic_string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A sparse file of `size` bytes that ends in a line end, as a log file does.
  void MakeSparse(const std::string& name, std::uintmax_t size) const {
    ASSERT_TRUE(qxtest::MakeBigLogFile(Path(name), size));
  }

  qxtest::SeamClock m_clock{0};
  qxtest::TempDir m_temp;
};

TEST_F(BasicLoggerTest, EntriesAreWrittenByteForByte) {
  struct Case {
    const char* what;
    bool binary;
    std::string content;
    std::int32_t length;  // as the logger thread passes it
    std::string line;     // what follows the stamp
  };
  const std::string longText(20000, 'x');
  const std::string longerThanTheBuffer(100000, 'y');
  const Case cases[] = {
      {"plain text", false, "hello", 6, "hello\n"},
      {"percent signs are not formats", false, "100% %s %d %n done", 19, "100% %s %d %n done\n"},
      {"line feeds are kept and carry no stamp", false, "first\nsecond\n", 14, "first\nsecond\n\n"},
      {"empty text", false, "", 1, "\n"},
      {"text ends at its zero byte", false, std::string("ab\0cd", 6), 6, "ab\n"},
      {"text never runs past the length given", false, "abcdef", 3, "abc\n"},
      {"text longer than one line buffer", false, longText, 0, longText + "\n"},
      {"text longer than the writer's buffer", false, longerThanTheBuffer, 0,
       longerThanTheBuffer + "\n"},
      {"binary: no leading zeros, lower case", true, std::string("\x00\x0a\xff\x7f\x80", 5), 5,
       "0 a ff 7f 80 \n"},
      {"binary: three bytes", true, std::string("\x00\x0a\xff", 3), 3, "0 a ff \n"},
  };
  // Each row into an empty buffer, and behind an entry of the same second
  // that the buffer already holds, where a text takes the writer's short
  // path (CEntryBuffer::AppendTextQuickly) when it fits.
  const std::string stamp = Stamp({2025, 3, 9, 14, 5, 9});
  int row = 0;
  for (const bool behind : {false, true}) {
    SCOPED_TRACE(behind ? "behind an entry in the buffer" : "into an empty buffer");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string name = "row" + std::to_string(row++);
      {
        CBasicLogger writer;
        ASSERT_TRUE(writer.Open(1, 7, m_temp.path().c_str(), name.c_str()));
        if (behind) {
          ASSERT_TRUE(Write(writer, "earlier"));
        }
        const bool written = c.binary ? writer.WriteBinary(c.content.data(), c.length)
                                      : writer.WriteText(c.content.data(), c.length);
        EXPECT_TRUE(written);
      }
      EXPECT_EQ(ReadText(Path(name + "_2025_03_09.log")),
                (behind ? stamp + "earlier\n" : std::string()) + stamp + c.line);
    }
  }
}

TEST_F(BasicLoggerTest, BinaryEntryIsPercentXOfEveryByte) {
  for (const std::int32_t length : {1, 256, 4088, 9000, 30000}) {
    SCOPED_TRACE(length);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    std::string expected = Stamp({2025, 3, 9, 14, 5, 9});
    for (std::int32_t i = 0; i < length; ++i) {
      bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>((i * 37 + 11) % 256);
      char group[8];
      std::snprintf(group, sizeof group, "%x ", bytes[static_cast<std::size_t>(i)]);
      expected += group;
    }
    expected += "\n";
    const std::string name = "bin" + std::to_string(length);
    {
      CBasicLogger writer;
      ASSERT_TRUE(writer.Open(0, 1, m_temp.path().c_str(), name.c_str()));
      EXPECT_TRUE(writer.WriteBinary(bytes.data(), length));
    }
    EXPECT_EQ(ReadText(Path(name + "_2025_03_09.log")), expected);
  }
}

TEST_F(BasicLoggerTest, DirectorySeparatorsAndTrailingSeparator) {
  struct Case {
    const char* what;
    std::string dir;  // below the temporary directory
  };
  const Case cases[] = {
      {"slashes with a trailing one", "/app/"},
      {"backslashes with a trailing one", "\\app\\"},
      {"no trailing separator", "/app"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "s" + std::to_string(row++);
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(1, 1, (m_temp.path() + c.dir).c_str(), name.c_str()));
    EXPECT_TRUE(Write(writer, "x"));
    EXPECT_TRUE(fs::exists(Path("app/" + name + "_2025_03_09.log")));
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"app/s0_2025_03_09.log", "app/s1_2025_03_09.log",
                                               "app/s2_2025_03_09.log"}));
}

TEST_F(BasicLoggerTest, LocalTimeNamesAndStampsTheEntries) {
  SetTimeZone("QXT-2");  // two hours east of UTC: 22:30 UTC is 00:30 on the next day
  SetNow({2025, 3, 9, 22, 30, 0});
  {
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(1, 1, m_temp.path().c_str(), "s"));
    EXPECT_TRUE(Write(writer, "x"));
  }
  EXPECT_EQ(ReadText(Path("s_2025_03_10.log")), Stamp({2025, 3, 10, 0, 30, 0}) + "x\n");
}

TEST_F(BasicLoggerTest, DateRollOver) {
  struct Step {
    When when;
    const char* text;
  };
  struct Case {
    const char* what;
    std::int32_t mode;
    When open;
    std::vector<Step> steps;
    // Every file afterwards and its content, the file of the last entry last.
    std::vector<std::pair<std::string, std::string>> files;
  };
  const When mar9 = {2025, 3, 9, 10, 0, 0};
  const Case cases[] = {
      {"mode 1: 23:59:59 then 00:00:01 starts the next day's file",
       1,
       mar9,
       {{{2025, 3, 9, 23, 59, 59}, "a"}, {{2025, 3, 10, 0, 0, 1}, "b"}},
       {{"s_2025_03_09.log", "2025-03-09 23:59:59 a\n"},
        {"s_2025_03_10.log", "2025-03-10 00:00:01 b\n"}}},
      {"mode 1: the same day from first to last second stays in one file",
       1,
       {2025, 3, 9, 0, 0, 0},
       {{{2025, 3, 9, 0, 0, 0}, "a"}, {{2025, 3, 9, 23, 59, 59}, "b"}},
       {{"s_2025_03_09.log", "2025-03-09 00:00:00 a\n2025-03-09 23:59:59 b\n"}}},
      {"mode 1: the same day of another month is a new day",
       1,
       mar9,
       {{{2025, 4, 9, 10, 0, 0}, "a"}},
       {{"s_2025_03_09.log", ""}, {"s_2025_04_09.log", "2025-04-09 10:00:00 a\n"}}},
      {"mode 1: 31 January to 1 February",
       1,
       {2025, 1, 31, 23, 0, 0},
       {{{2025, 1, 31, 23, 59, 59}, "a"}, {{2025, 2, 1, 0, 0, 0}, "b"}},
       {{"s_2025_01_31.log", "2025-01-31 23:59:59 a\n"},
        {"s_2025_02_01.log", "2025-02-01 00:00:00 b\n"}}},
      {"mode 1: leap year February end",
       1,
       {2024, 2, 28, 23, 0, 0},
       {{{2024, 2, 29, 0, 0, 0}, "a"}, {{2024, 3, 1, 0, 0, 0}, "b"}},
       {{"s_2024_02_28.log", ""},
        {"s_2024_02_29.log", "2024-02-29 00:00:00 a\n"},
        {"s_2024_03_01.log", "2024-03-01 00:00:00 b\n"}}},
      {"mode 1: 31 December to 1 January",
       1,
       {2024, 12, 31, 23, 59, 58},
       {{{2024, 12, 31, 23, 59, 59}, "a"}, {{2025, 1, 1, 0, 0, 1}, "b"}},
       {{"s_2024_12_31.log", "2024-12-31 23:59:59 a\n"},
        {"s_2025_01_01.log", "2025-01-01 00:00:01 b\n"}}},
      {"mode 2: a new day leaves the file, a new month names the file by its day",
       2,
       mar9,
       {{{2025, 3, 31, 23, 59, 59}, "a"}, {{2025, 4, 2, 8, 0, 0}, "b"}},
       {{"s_2025_03_09.log", "2025-03-31 23:59:59 a\n"},
        {"s_2025_04_02.log", "2025-04-02 08:00:00 b\n"}}},
      {"mode 2: December to January",
       2,
       {2024, 12, 9, 10, 0, 0},
       {{{2024, 12, 31, 23, 59, 59}, "a"}, {{2025, 1, 1, 0, 0, 1}, "b"}},
       {{"s_2024_12_09.log", "2024-12-31 23:59:59 a\n"},
        {"s_2025_01_01.log", "2025-01-01 00:00:01 b\n"}}},
      {"mode 2: the same month of the next year is a new month",
       2,
       {2024, 3, 9, 10, 0, 0},
       {{{2025, 3, 1, 10, 0, 0}, "a"}},
       {{"s_2024_03_09.log", ""}, {"s_2025_03_01.log", "2025-03-01 10:00:00 a\n"}}},
      {"mode 0: the file keeps the date of the open",
       0,
       mar9,
       {{{2025, 3, 10, 0, 0, 1}, "a"}, {{2026, 1, 1, 0, 0, 0}, "b"}},
       {{"s_2025_03_09.log", "2025-03-10 00:00:01 a\n2026-01-01 00:00:00 b\n"}}},
      {"mode 3 behaves as mode 0",
       3,
       mar9,
       {{{2025, 4, 10, 0, 0, 1}, "a"}},
       {{"s_2025_03_09.log", "2025-04-10 00:00:01 a\n"}}},
      {"stamps follow the clock within and across seconds, also backwards",
       0,
       mar9,
       {{{2025, 3, 9, 14, 5, 9}, "a"},
        {{2025, 3, 9, 14, 5, 9}, "b"},
        {{2025, 3, 9, 14, 5, 10}, "c"},
        {{2025, 3, 9, 14, 5, 9}, "d"}},
       {{"s_2025_03_09.log",
         "2025-03-09 14:05:09 a\n2025-03-09 14:05:09 b\n2025-03-09 14:05:10 c\n"
         "2025-03-09 14:05:09 d\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::TempDir dir;
    SetNow(c.open);
    auto writer = std::make_unique<CBasicLogger>();
    ASSERT_TRUE(writer->Open(c.mode, 1, dir.path().c_str(), "s"));
    for (const Step& step : c.steps) {
      SetNow(step.when);
      EXPECT_TRUE(Write(*writer, step.text)) << step.text;
    }
    // Files left behind by a roll-over are closed, so complete already.
    for (std::size_t i = 0; i + 1 < c.files.size(); ++i) {
      EXPECT_EQ(ReadText(dir.Join(c.files[i].first)), c.files[i].second)
          << c.files[i].first << " before the writer is destroyed";
    }
    writer.reset();
    std::vector<std::string> expectedNames;
    for (const auto& file : c.files) {
      expectedNames.push_back(file.first);
      EXPECT_EQ(ReadText(dir.Join(file.first)), file.second) << file.first;
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(FileNamesIn(dir.path()), expectedNames);
  }
}

TEST_F(BasicLoggerTest, SizeRollOverPastOneGibibyte) {
  struct Step {
    When when;
    const char* text;
  };
  struct File {
    std::string name;
    std::uintmax_t madeSize;  // sparse size made before the open (0: made by the writer)
    std::string appended;     // what the writer added behind it
  };
  struct Case {
    const char* what;
    std::int32_t mode;
    std::vector<std::pair<std::string, std::uintmax_t>> made;
    std::vector<Step> steps;
    std::vector<File> files;  // every file afterwards
  };
  const When open = {2025, 3, 9, 10, 0, 0};
  const When later = {2025, 3, 9, 11, 0, 0};
  // The bytes an entry "a" at `later` takes on disk, its line end counted as
  // stored (CR LF on Windows).
  const std::uintmax_t lineA = TextOnDisk("2025-03-09 11:00:00 a\n").size();
  const Case cases[] = {
      {"every byte on disk counts: the entry that ends 1 byte past 1 GiB only with the "
       "whole line end counted starts the numbered file",
       0,
       {{"s_2025_03_09.log", kGiB + 1 - lineA}},
       {{later, "a"}, {later, "b"}},
       {{"s_2025_03_09.log", kGiB + 1 - lineA, "2025-03-09 11:00:00 a\n"},
        {"s_2025_03_09_1.log", 0, "2025-03-09 11:00:00 b\n"}}},
      {"exactly 1 GiB is not past it: one more entry, then the numbered file",
       0,
       {{"s_2025_03_09.log", kGiB}},
       {{later, "a"}, {later, "b"}},
       {{"s_2025_03_09.log", kGiB, "2025-03-09 11:00:00 a\n"},
        {"s_2025_03_09_1.log", 0, "2025-03-09 11:00:00 b\n"}}},
      {"mode 0: the numbered file carries the date of the roll-over",
       0,
       {{"s_2025_03_09.log", kGiB + 1}},
       {{{2025, 3, 12, 8, 0, 0}, "a"}},
       {{"s_2025_03_09.log", kGiB + 1, ""}, {"s_2025_03_12_1.log", 0, "2025-03-12 08:00:00 a\n"}}},
      {"_1 and _2 past the limit too, from an earlier run: the entries go to _3",
       1,
       {{"s_2025_03_09.log", kGiB + 1},
        {"s_2025_03_09_1.log", kGiB + 1},
        {"s_2025_03_09_2.log", kGiB + 1}},
       {{later, "a"}, {later, "b"}},
       {{"s_2025_03_09.log", kGiB + 1, ""},
        {"s_2025_03_09_1.log", kGiB + 1, ""},
        {"s_2025_03_09_2.log", kGiB + 1, ""},
        {"s_2025_03_09_3.log", 0, "2025-03-09 11:00:00 a\n2025-03-09 11:00:00 b\n"}}},
      {"size and date at one entry: the new date's numbered file is made empty, the entry "
       "goes to its plain file",
       1,
       {{"s_2025_03_09.log", kGiB + 1}},
       {{{2025, 3, 10, 0, 0, 1}, "a"}},
       {{"s_2025_03_09.log", kGiB + 1, ""},
        {"s_2025_03_10_1.log", 0, ""},
        {"s_2025_03_10.log", 0, "2025-03-10 00:00:01 a\n"}}},
      {"a new day starts the numbering again at 1",
       1,
       {{"s_2025_03_09.log", kGiB + 1}, {"s_2025_03_10.log", kGiB + 1}},
       {{later, "a"}, {{2025, 3, 10, 9, 0, 0}, "b"}, {{2025, 3, 10, 9, 0, 1}, "c"}},
       {{"s_2025_03_09.log", kGiB + 1, ""},
        {"s_2025_03_09_1.log", 0, "2025-03-09 11:00:00 a\n"},
        {"s_2025_03_10.log", kGiB + 1, "2025-03-10 09:00:00 b\n"},
        {"s_2025_03_10_1.log", 0, "2025-03-10 09:00:01 c\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::TempDir dir;
    for (const auto& made : c.made) {
      ASSERT_TRUE(qxtest::MakeBigLogFile(dir.Join(made.first), made.second));
    }
    SetNow(open);
    {
      CBasicLogger writer;
      ASSERT_TRUE(writer.Open(c.mode, 1, dir.path().c_str(), "s"));
      for (const Step& step : c.steps) {
        SetNow(step.when);
        EXPECT_TRUE(Write(writer, step.text)) << step.text;
      }
    }
    std::vector<std::string> expectedNames;
    for (const File& file : c.files) {
      SCOPED_TRACE(file.name);
      expectedNames.push_back(file.name);
      const std::string path = dir.Join(file.name);
      ASSERT_TRUE(fs::exists(path));
      const std::string appended = TextOnDisk(file.appended);
      EXPECT_EQ(fs::file_size(path), file.madeSize + appended.size());
      EXPECT_EQ(Tail(path, appended.size()), appended);
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(FileNamesIn(dir.path()), expectedNames);
  }
}

// A file whose last line was cut short (a writer killed in the middle of a
// write) gets a line end before the first entry of the next writer that opens
// it, so that entry starts a line of its own; a file that ends in a line end,
// or is empty, gets nothing of the writer's own.
TEST_F(BasicLoggerTest, AFileWithATornLastLineGetsALineEndFirst) {
  struct Case {
    const char* what;
    std::int32_t mode;
    // Files made before the open, each with its content ("big": a sparse
    // file past 1 GiB).
    std::vector<std::pair<std::string, std::string>> made;
    When when;             // of the entry "a"
    std::string file;      // where "a" goes
    std::string expected;  // what that file holds afterwards
  };
  const When open = {2025, 3, 9, 14, 5, 9};
  const std::string a = "2025-03-09 14:05:09 a\n";
  const Case cases[] = {
      {"a torn last line",
       1,
       {{"s_2025_03_09.log", "2025-03-09 14:05:08 tor"}},
       open,
       "s_2025_03_09.log",
       "2025-03-09 14:05:08 tor\n" + a},
      {"one byte", 1, {{"s_2025_03_09.log", "x"}}, open, "s_2025_03_09.log", "x\n" + a},
      {"a whole last line",
       1,
       {{"s_2025_03_09.log", "2025-03-09 14:05:08 whole\n"}},
       open,
       "s_2025_03_09.log",
       "2025-03-09 14:05:08 whole\n" + a},
      {"an empty file", 1, {{"s_2025_03_09.log", ""}}, open, "s_2025_03_09.log", a},
      {"the numbered file a roll-over by size opens",
       0,
       {{"s_2025_03_09.log", "big"}, {"s_2025_03_09_1.log", "2025-03-09 14:05:08 to"}},
       open,
       "s_2025_03_09_1.log",
       "2025-03-09 14:05:08 to\n" + a},
      {"the next day's file a roll-over by date opens",
       1,
       {{"s_2025_03_10.log", "2025-03-10 00:00:00 t"}},
       {2025, 3, 10, 0, 0, 1},
       "s_2025_03_10.log",
       "2025-03-10 00:00:00 t\n2025-03-10 00:00:01 a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::TempDir dir;
    for (const auto& made : c.made) {
      if (made.second == "big") {
        ASSERT_TRUE(qxtest::MakeBigLogFile(dir.Join(made.first), kGiB + 1));
      } else {
        ASSERT_TRUE(qxtest::WriteFile(dir.Join(made.first), TextOnDisk(made.second)));
      }
    }
    SetNow(open);
    {
      CBasicLogger writer;
      ASSERT_TRUE(writer.Open(c.mode, 1, dir.path().c_str(), "s"));
      SetNow(c.when);
      EXPECT_TRUE(Write(writer, "a"));
    }
    EXPECT_EQ(ReadText(dir.Join(c.file)), c.expected);
  }
}

// A line that does not end while another writer of the library has the file
// open may be the part of that writer's write the OS has taken so far: it is
// left to that writer, and the next writer adds no line end of its own.
TEST_F(BasicLoggerTest, ALineAnotherOpenWriterMayStillBeWritingIsLeftToIt) {
  const std::string path = Path("s_2025_03_09.log");
  CBasicLogger first;
  ASSERT_TRUE(first.Open(0, 1, m_temp.path().c_str(), "s"));
  // What a write of the first writer's in progress looks like to others.
  ASSERT_TRUE(qxtest::WriteFile(path, "2025-03-09 14:05:08 half of a"));
  {
    CBasicLogger second;
    ASSERT_TRUE(second.Open(0, 2, m_temp.path().c_str(), "s"));
    EXPECT_EQ(ReadText(path), "2025-03-09 14:05:08 half of a") << "the second writer added to it";
  }
  first.Abandon();
  // With no writer left on it, the next one ends the line.
  {
    CBasicLogger third;
    ASSERT_TRUE(third.Open(0, 3, m_temp.path().c_str(), "s"));
    EXPECT_TRUE(Write(third, "c"));
  }
  EXPECT_EQ(ReadText(path), "2025-03-09 14:05:08 half of a\n2025-03-09 14:05:09 c\n");
}

TEST_F(BasicLoggerTest, ReopeningOnTheSameDayAppendsAndNumbersFromOne) {
  {
    CBasicLogger first;
    ASSERT_TRUE(first.Open(1, 1, m_temp.path().c_str(), "s"));
    EXPECT_TRUE(Write(first, "a"));
  }
  {
    CBasicLogger second;
    ASSERT_TRUE(second.Open(1, 2, m_temp.path().c_str(), "s"));
    EXPECT_TRUE(Write(second, "b"));
  }
  EXPECT_EQ(ReadText(Path("s_2025_03_09.log")), "2025-03-09 14:05:09 a\n2025-03-09 14:05:09 b\n");

  // Past the limit, each new writer's first roll-over is _1 again.
  MakeSparse("s_2025_03_09.log", kGiB + 1);
  for (const char* text : {"c", "d"}) {
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(1, 3, m_temp.path().c_str(), "s"));
    EXPECT_TRUE(Write(writer, text));
  }
  EXPECT_EQ(ReadText(Path("s_2025_03_09_1.log")), "2025-03-09 14:05:09 c\n2025-03-09 14:05:09 d\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"s_2025_03_09.log", "s_2025_03_09_1.log"}));
}

// A writer whose file did not open tries again, making its directory's last
// level and opening the file, with the first entry of each new clock second;
// entries in between are dropped, and nothing of the library's own goes into
// the file.
TEST_F(BasicLoggerTest, WriterWithoutAFileTriesAgainInEachNewSecond) {
  struct Step {
    When when;
    bool makeParent;  // the test makes the directory's parent before this entry
    bool written;
  };
  struct Case {
    const char* what;
    std::int32_t mode;
    std::vector<Step> steps;  // after the open at 14:05:09
    std::string file;         // where the written entries went
    std::string content;
  };
  const When open = {2025, 3, 9, 14, 5, 9};
  const When next = {2025, 3, 9, 14, 5, 10};
  const Case cases[] = {
      {"mode 0: the second of the open was tried, the next one opens the file",
       0,
       {{open, false, false}, {open, true, false}, {next, false, true}, {next, false, true}},
       "sub/s_2025_03_09.log",
       "2025-03-09 14:05:10 x\n2025-03-09 14:05:10 x\n"},
      {"mode 1 alike",
       1,
       {{open, true, false}, {next, false, true}},
       "sub/s_2025_03_09.log",
       "2025-03-09 14:05:10 x\n"},
      {"mode 2 alike",
       2,
       {{open, true, false}, {next, false, true}},
       "sub/s_2025_03_09.log",
       "2025-03-09 14:05:10 x\n"},
      {"mode 1: still missing in a later second, then the day changes",
       1,
       {{{2025, 3, 9, 23, 59, 59}, false, false},
        {{2025, 3, 9, 23, 59, 59}, true, false},
        {{2025, 3, 10, 0, 0, 1}, false, true}},
       "sub/s_2025_03_10.log",
       "2025-03-10 00:00:01 x\n"},
      {"mode 0: a clock set back is a new second too",
       0,
       {{open, true, false}, {{2025, 3, 9, 14, 5, 8}, false, true}},
       "sub/s_2025_03_09.log",
       "2025-03-09 14:05:08 x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::TempDir dir;
    const std::string sub = dir.Join("missing/sub");
    SetNow(open);
    CBasicLogger writer;
    // The directory is made one level only: its missing parent leaves no file.
    ASSERT_TRUE(writer.Open(c.mode, 1, sub.c_str(), "s"));
    const unsigned char byte = 1;
    EXPECT_FALSE(Write(writer, "lost"));
    EXPECT_FALSE(writer.WriteBinary(&byte, 1));
    EXPECT_FALSE(writer.IsDirty());
    EXPECT_FALSE(fs::exists(dir.Join("missing")));

    int row = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(row++);
      SetNow(step.when);
      if (step.makeParent) {
        ASSERT_TRUE(fs::create_directory(dir.Join("missing")));
      }
      EXPECT_EQ(Write(writer, "x"), step.written);
      EXPECT_EQ(writer.IsDirty(), step.written);
    }
    writer.Flush();
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file()) {
        files.push_back(fs::relative(entry.path(), dir.Join("missing")).generic_string());
      }
    }
    EXPECT_EQ(files, std::vector<std::string>{c.file});
    EXPECT_EQ(ReadText(dir.Join("missing/" + c.file)), c.content);
  }
}

// No descriptor free: the writer asks the OS once per clock second while
// entries arrive, and not at all while none do.
TEST_F(BasicLoggerTest, NoFreeDescriptorIsAskedForOncePerSecond) {
  // The first three opens fail with EMFILE, the later ones go through.
  const qxtest::SeamFault<&qxplat::Seam::openAppend> opens(-1, EMFILE, 1, 3);

  CBasicLogger writer;
  ASSERT_TRUE(writer.Open(0, 1, m_temp.path().c_str(), "s"));
  EXPECT_EQ(opens.Calls(), 1);
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(Write(writer, "lost"));
  EXPECT_EQ(opens.Calls(), 1) << "the second of the open was tried";

  SetNow({2025, 3, 9, 14, 5, 10});
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(Write(writer, "lost"));
  EXPECT_EQ(opens.Calls(), 2);
  SetNow({2025, 3, 9, 14, 7, 0});  // nothing arrived for a while: no call meanwhile
  EXPECT_FALSE(Write(writer, "lost"));
  EXPECT_EQ(opens.Calls(), 3);

  // A descriptor is free again from the fourth open on.
  EXPECT_FALSE(Write(writer, "lost")) << "this second was tried already";
  EXPECT_EQ(opens.Calls(), 3);
  SetNow({2025, 3, 9, 14, 7, 1});
  EXPECT_TRUE(Write(writer, "a"));
  EXPECT_TRUE(Write(writer, "b"));
  EXPECT_EQ(opens.Calls(), 4);
  writer.Flush();
  EXPECT_EQ(ReadText(Path("s_2025_03_09.log")), "2025-03-09 14:07:01 a\n2025-03-09 14:07:01 b\n");
}

// The directory of an open file is removed, or replaced by a file: the file
// has no name any more, so the writer leaves it and makes the directory and
// the file again in a later second.
TEST_F(BasicLoggerTest, RemovedDirectoryIsMadeAgain) {
  if (qxtest::kOnWindows) {
    GTEST_SKIP() << "Windows keeps the directory of an open file from being removed";
  }
  struct Case {
    const char* what;
    bool replaceByFile;
  };
  for (const Case c : {Case{"removed", false}, Case{"replaced by a file", true}}) {
    SCOPED_TRACE(c.what);
    qxtest::TempDir dir;
    const std::string logs = dir.Join("logs");
    SetNow({2025, 3, 9, 14, 5, 9});
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(0, 1, logs.c_str(), "s"));
    EXPECT_TRUE(Write(writer, "a"));
    writer.Flush();
    ASSERT_EQ(ReadText(logs + "/s_2025_03_09.log"), "2025-03-09 14:05:09 a\n");

    fs::remove_all(logs);
    if (c.replaceByFile) {
      ASSERT_TRUE(qxtest::WriteFile(logs, "not a directory"));
    }
    EXPECT_FALSE(Write(writer, "b")) << "the file lost its name; this second was tried";
    SetNow({2025, 3, 9, 14, 5, 10});
    EXPECT_EQ(Write(writer, "c"), !c.replaceByFile);
    if (c.replaceByFile) {
      EXPECT_EQ(ReadText(logs), "not a directory");
      fs::remove(logs);
      EXPECT_FALSE(Write(writer, "d")) << "this second was tried";
      SetNow({2025, 3, 9, 14, 5, 11});
      EXPECT_TRUE(Write(writer, "e"));
    }
    writer.Flush();
    EXPECT_EQ(ReadText(logs + "/s_2025_03_09.log"),
              c.replaceByFile ? "2025-03-09 14:05:11 e\n" : "2025-03-09 14:05:10 c\n");
  }
}

TEST_F(BasicLoggerTest, EntriesReachTheDiskOnFlushOnlyWhenDirty) {
  CBasicLogger writer;
  ASSERT_TRUE(writer.Open(1, 1, m_temp.path().c_str(), "s"));
  const std::string path = Path("s_2025_03_09.log");
  EXPECT_FALSE(writer.IsDirty());
  writer.Flush();
  EXPECT_FALSE(writer.IsDirty());

  EXPECT_TRUE(Write(writer, "a"));
  EXPECT_TRUE(writer.IsDirty());
  EXPECT_EQ(ReadText(path), "") << "entries wait in the stream buffer";
  writer.Flush();
  EXPECT_FALSE(writer.IsDirty());
  EXPECT_EQ(ReadText(path), "2025-03-09 14:05:09 a\n");
  writer.Flush();
  EXPECT_FALSE(writer.IsDirty());
  EXPECT_EQ(ReadText(path), "2025-03-09 14:05:09 a\n");
}

TEST_F(BasicLoggerTest, PathsThatDoNotFitAreNeverOpened) {
  // Characters of "_YYYY_MM_DD.log".
  constexpr std::size_t kSuffix = 15;
  const std::string base = m_temp.path();
  const std::string name100(100, 'n');
  // A directory below the temporary one whose plain file path is `total` long.
  auto dirFor = [&](std::size_t total, const std::string& name) {
    return base + "/" + std::string(total - base.size() - 1 - 1 - name.size() - kSuffix, 'd');
  };
  struct Case {
    const char* what;
    std::string dir;
    std::string name;
    bool opens;
  };
  const Case cases[] = {
      {"a path of 259 characters opens", dirFor(259, name100), name100, true},
      {"a path of 260 characters is refused", dirFor(260, name100), name100, false},
      {"a 127-character name opens", base, std::string(127, 'n'), true},
      {"a 128-character name is refused", base, std::string(128, 'n'), false},
      {"a 260-character directory is refused, and not made",
       base + "/" + std::string(259 - base.size(), 'd'), "s", false},
  };
  ASSERT_EQ(cases[4].dir.size(), 260u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FitsLogPath(c.dir.c_str(), c.name.c_str()), c.opens);
    {
      CBasicLogger writer;
      ASSERT_TRUE(writer.Open(1, 1, c.dir.c_str(), c.name.c_str()));
      EXPECT_EQ(Write(writer, "x"), c.opens);
      // Nor on a later day.
      SetNow({2025, 3, 10, 0, 0, 0});
      EXPECT_EQ(Write(writer, "y"), c.opens);
      SetNow({2025, 3, 9, 14, 5, 9});
    }
    std::vector<std::string> expected;
    if (c.opens) {
      const std::string sub = c.dir == base ? "" : c.dir.substr(base.size() + 1) + "/";
      expected = {sub + c.name + "_2025_03_09.log", sub + c.name + "_2025_03_10.log"};
    }
    EXPECT_EQ(Files(), expected);
    if (c.dir.size() > kLogDirMax) {
      EXPECT_TRUE(fs::is_empty(base)) << "nothing is made for a directory that does not fit";
    }
    for (const auto& entry : fs::directory_iterator(base)) fs::remove_all(entry.path());
  }
}

// A numbered name that cannot be formed: the writer stays on its current
// file, past 1 GiB, rather than drop the entries.
TEST_F(BasicLoggerTest, NumberedPathThatDoesNotFitKeepsTheCurrentFile) {
  // The plain path is 259 characters; its numbered form would be 261.
  const std::string base = m_temp.path();
  const std::string name = "s";
  const std::string dir = base + "/" + std::string(259 - base.size() - 1 - 1 - 1 - 15, 'd');
  ASSERT_TRUE(fs::create_directory(dir));
  const std::string plain = dir + "/s_2025_03_09.log";
  ASSERT_EQ(plain.size(), 259u);
  ASSERT_TRUE(qxtest::MakeBigLogFile(plain, kGiB + 1));

  {
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(0, 1, dir.c_str(), name.c_str()));
    EXPECT_TRUE(Write(writer, "a"));
    SetNow({2025, 3, 9, 14, 5, 10});
    EXPECT_TRUE(Write(writer, "b"));
  }
  const std::string both = TextOnDisk("2025-03-09 14:05:09 a\n2025-03-09 14:05:10 b\n");
  EXPECT_EQ(fs::file_size(plain), kGiB + 1 + both.size());
  EXPECT_EQ(Tail(plain, both.size()), both);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A numbered file that cannot be opened (a directory holds its name): the
// entries stay in the current file, and the numbered one is tried again in a
// later second.
TEST_F(BasicLoggerTest, NumberedFileThatCannotBeOpenedKeepsTheCurrentFile) {
  MakeSparse("s_2025_03_09.log", kGiB + 1);
  ASSERT_TRUE(fs::create_directory(Path("s_2025_03_09_1.log")));
  {
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(0, 1, m_temp.path().c_str(), "s"));
    EXPECT_TRUE(Write(writer, "a"));
    fs::remove(Path("s_2025_03_09_1.log"));
    EXPECT_TRUE(Write(writer, "b")) << "tried again in the next second only";
    SetNow({2025, 3, 9, 14, 5, 10});
    EXPECT_TRUE(Write(writer, "c"));
  }
  const std::string kept = TextOnDisk("2025-03-09 14:05:09 a\n2025-03-09 14:05:09 b\n");
  EXPECT_EQ(fs::file_size(Path("s_2025_03_09.log")), kGiB + 1 + kept.size());
  EXPECT_EQ(Tail(Path("s_2025_03_09.log"), kept.size()), kept);
  EXPECT_EQ(ReadText(Path("s_2025_03_09_1.log")), "2025-03-09 14:05:10 c\n");
}

// The roll-over follows the file's real size: what another writer of the
// same file added counts, and so does a file cut behind the writer's back.
TEST_F(BasicLoggerTest, SizeRollOverFollowsTheFilesRealSize) {
  const std::string plain = Path("s_2025_03_09.log");
  const std::string numbered = Path("s_2025_03_09_1.log");
  const std::string a = "2025-03-09 14:05:09 a\n";  // 22 bytes (23 with CR LF), as every entry
  const std::uintmax_t line = TextOnDisk(a).size();

  {
    SCOPED_TRACE("two writers of one file");
    MakeSparse("s_2025_03_09.log", kGiB - 30);
    CBasicLogger first;
    CBasicLogger second;
    ASSERT_TRUE(first.Open(0, 1, m_temp.path().c_str(), "s"));
    ASSERT_TRUE(second.Open(0, 2, m_temp.path().c_str(), "s"));
    EXPECT_TRUE(Write(first, "a"));  // 1 GiB - 30 + 22
    first.Flush();
    EXPECT_TRUE(Write(second, "b"));  // 1 GiB + 14: past the limit, counted by the second only
    second.Flush();
    EXPECT_TRUE(Write(first, "c"));  // the first writer sees the real size and rolls over
    EXPECT_TRUE(Write(second, "d"));
    first.Flush();
    second.Flush();
    EXPECT_EQ(fs::file_size(plain), kGiB - 30 + 2 * line);
    EXPECT_EQ(Tail(plain, 2 * line), TextOnDisk(a + "2025-03-09 14:05:09 b\n"));
    EXPECT_EQ(ReadText(numbered), "2025-03-09 14:05:09 c\n2025-03-09 14:05:09 d\n");
  }
  fs::remove(plain);
  fs::remove(numbered);
  {
    SCOPED_TRACE("a file grown behind the writer's back");
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(0, 1, m_temp.path().c_str(), "s"));
    EXPECT_TRUE(Write(writer, "a"));
    writer.Flush();
    fs::resize_file(plain, kGiB + 1);  // another process wrote
    EXPECT_TRUE(Write(writer, "b"));
    writer.Flush();
    EXPECT_EQ(fs::file_size(plain), kGiB + 1);
    EXPECT_EQ(ReadText(numbered), "2025-03-09 14:05:09 b\n");
  }
  fs::remove(plain);
  fs::remove(numbered);
  {
    SCOPED_TRACE("a file cut behind the writer's back");
    MakeSparse("s_2025_03_09.log", kGiB + 1);
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(0, 1, m_temp.path().c_str(), "s"));
    fs::resize_file(plain, 0);  // copied away and cut, as log rotation does
    EXPECT_TRUE(Write(writer, "a"));
    writer.Flush();
    EXPECT_EQ(ReadText(plain), a);
    EXPECT_FALSE(fs::exists(numbered));
  }
}

// Two writers of one file within one clock second, as two processes that
// share it are: each counts only its own bytes, so each reads the file's
// real size before every write of its buffer and goes on in the numbered
// file once the others have taken the file past 1 GiB. The file then ends at
// most one buffer per writer past 1 GiB, and every entry is in one of the
// files once, in its writer's order.
TEST_F(BasicLoggerTest, SeveralWritersEndAFileWithinABufferEachPastOneGibibyte) {
  constexpr std::uintmax_t kStart = kGiB - 4 * 1024 * 1024;
  MakeSparse("s_2025_03_09.log", kStart);
  // Entries of 1,000 characters: "w<writer> <number> ....".
  auto text = [](int writer, int n) {
    std::string t = "w" + std::to_string(writer) + " " + std::to_string(100000 + n) + " ";
    return t + std::string(1000 - t.size(), '.');
  };
  constexpr int kEntries = 5000;  // 5 MB a writer: each passes 1 GiB by its own count too
  {
    CBasicLogger first;
    CBasicLogger second;
    ASSERT_TRUE(first.Open(0, 1, m_temp.path().c_str(), "s"));
    ASSERT_TRUE(second.Open(0, 2, m_temp.path().c_str(), "s"));
    for (int n = 0; n < kEntries; ++n) {
      ASSERT_TRUE(Write(first, text(1, n)));
      ASSERT_TRUE(Write(second, text(2, n)));
    }
  }
  const std::uintmax_t plainSize = fs::file_size(Path("s_2025_03_09.log"));
  EXPECT_GT(plainSize, kGiB);
  EXPECT_LE(plainSize, kGiB + 2 * CBasicLogger::kStreamBufferSize);
  EXPECT_EQ(Files(), (std::vector<std::string>{"s_2025_03_09.log", "s_2025_03_09_1.log"}));

  std::vector<int> seen[3] = {{}, std::vector<int>(kEntries, 0), std::vector<int>(kEntries, 0)};
  for (const std::string& content :
       {qxtest::TextFromDisk(Tail(Path("s_2025_03_09.log"), plainSize - kStart)),
        ReadText(Path("s_2025_03_09_1.log"))}) {
    int last[3] = {-1, -1, -1};
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
      const int writer = line.size() == 1020 ? line[21] - '0' : 0;
      ASSERT_TRUE(writer == 1 || writer == 2) << line.substr(0, 40);
      const int n = std::atoi(line.substr(23, 6).c_str()) - 100000;
      ASSERT_TRUE(n >= 0 && n < kEntries) << line.substr(0, 40);
      EXPECT_EQ(line, "2025-03-09 14:05:09 " + text(writer, n)) << "a whole entry";
      EXPECT_GT(n, last[writer]) << "in its writer's order";
      last[writer] = n;
      ++seen[writer][n];
    }
  }
  for (int writer = 1; writer <= 2; ++writer) {
    for (int n = 0; n < kEntries; ++n) ASSERT_EQ(seen[writer][n], 1) << writer << " " << n;
  }
}

// "entry-<n>", the text of the n-th entry below: every entry is 28 bytes on
// disk (29 with CR LF).
std::string Entry(int n) { return "entry-" + std::to_string(n); }
std::string Line(int n) { return "2025-03-09 14:05:09 " + Entry(n) + "\n"; }
constexpr long long kLine = 27 + qxplat::kTextLineEndSize;

// A full disk takes part of the buffer: the entries it took whole stay, the
// one it took part of is cut off again, and once there is room again the
// next entries start on a line of their own.
TEST_F(BasicLoggerTest, WriteRefusedPartWayLeavesOnlyWholeEntries) {
  ASSERT_EQ(static_cast<long long>(TextOnDisk(Line(1)).size()), kLine);
  struct Case {
    const char* what;
    long long budget;
    std::string kept;
  };
  const Case cases[] = {
      {"part of the third entry", 2 * kLine + 10, Line(1) + Line(2)},
      {"exactly two entries", 2 * kLine, Line(1) + Line(2)},
      {"one byte short of five", 5 * kLine - 1, Line(1) + Line(2) + Line(3) + Line(4)},
      {"nothing", 0, ""},
  };
  qxtest::SeamDiskFull disk;
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "t" + std::to_string(row++);
    disk.SetRoom(qxtest::SeamDiskFull::kNoLimit);
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(0, 1, m_temp.path().c_str(), name.c_str()));
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(Write(writer, Entry(i)));
    disk.SetRoom(c.budget);
    writer.Flush();
    const std::string path = Path(name + "_2025_03_09.log");
    EXPECT_EQ(ReadText(path), c.kept);
    EXPECT_TRUE(Write(writer, Entry(6))) << "dropped while the disk is full, as designed";
    writer.Flush();
    EXPECT_EQ(ReadText(path), c.kept);

    disk.SetRoom(qxtest::SeamDiskFull::kNoLimit);  // room again
    EXPECT_TRUE(Write(writer, Entry(7)));
    writer.Flush();
    EXPECT_EQ(ReadText(path), c.kept + Line(7));
  }
}

// The same when the buffer is written because it is full, and for an entry
// longer than the buffer, which goes to the file in pieces.
TEST_F(BasicLoggerTest, FullBufferAndLongEntryRefusedPartWay) {
  qxtest::SeamDiskFull disk;
  {
    SCOPED_TRACE("full buffer");
    disk.SetRoom(qxtest::SeamDiskFull::kNoLimit);
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(0, 1, m_temp.path().c_str(), "full"));
    // Entries of 1,021 bytes (1,022 with CR LF): `perBuffer` fill the buffer,
    // the next one writes it out.
    auto text = [](int n) {
      std::string t = "n" + std::to_string(10000 + n);
      return t + std::string(1000 - t.size(), '.');
    };
    const long long entry = 1020 + qxplat::kTextLineEndSize;
    const int perBuffer = static_cast<int>(CBasicLogger::kStreamBufferSize / entry);
    const int written = 3 * perBuffer + 8;
    disk.SetRoom(30 * entry + 500);
    for (int i = 0; i < written; ++i) EXPECT_TRUE(Write(writer, text(i)));
    disk.SetRoom(qxtest::SeamDiskFull::kNoLimit);
    EXPECT_TRUE(Write(writer, text(9999)));
    writer.Flush();
    // The buffer was written three times, when full: the first time the disk
    // took 30 entries and part of the 31st, then nothing. The last 8 were
    // still in the buffer when there was room again.
    std::vector<int> kept;
    for (int i = 0; i < 30; ++i) kept.push_back(i);
    for (int i = 3 * perBuffer; i < written; ++i) kept.push_back(i);
    kept.push_back(9999);
    std::vector<int> found;
    std::istringstream lines(ReadText(Path("full_2025_03_09.log")));
    for (std::string line; std::getline(lines, line);) {
      const int n = line.size() == 1020 ? std::atoi(line.substr(21, 5).c_str()) - 10000 : -1;
      EXPECT_EQ(line, "2025-03-09 14:05:09 " + text(n)) << "a whole entry";
      found.push_back(n);
    }
    EXPECT_EQ(found, kept);
  }
  {
    SCOPED_TRACE("entry longer than the buffer");
    disk.SetRoom(qxtest::SeamDiskFull::kNoLimit);
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(0, 1, m_temp.path().c_str(), "long"));
    EXPECT_TRUE(Write(writer, Entry(1)));
    const std::string longText(CBasicLogger::kStreamBufferSize + 100000, 'x');
    disk.SetRoom(kLine + 50000);
    EXPECT_TRUE(Write(writer, longText));
    disk.SetRoom(qxtest::SeamDiskFull::kNoLimit);
    // Three characters a byte: longer than the buffer too, and whole.
    const int count = static_cast<int>(CBasicLogger::kStreamBufferSize / 3 + 10000);
    const std::vector<unsigned char> bytes(static_cast<std::size_t>(count), 0xab);
    EXPECT_TRUE(writer.WriteBinary(bytes.data(), count));
    EXPECT_TRUE(Write(writer, Entry(2)));
    writer.Flush();
    std::string hex;
    for (int i = 0; i < count; ++i) hex += "ab ";
    EXPECT_EQ(ReadText(Path("long_2025_03_09.log")),
              Line(1) + "2025-03-09 14:05:09 " + hex + "\n" + Line(2));
  }
}

// Where the torn entry cannot be cut off, the rest of it is kept and written
// first once there is room, before any later entry: the entry is whole in the
// end, and the later ones start on lines of their own.
TEST_F(BasicLoggerTest, TornEntryThatCannotBeCutIsCompletedFirst) {
  const std::string path = Path("s_2025_03_09.log");
  ASSERT_TRUE(qxtest::WriteFile(path, ""));
  qxtest::AppendOnlyFile appendOnly(path);
  if (!appendOnly.set()) {
    GTEST_SKIP() << (qxtest::kOnWindows
                         ? "Windows has no append-only file attribute"
                         : "this file system or user cannot make a file append-only");
  }
  qxtest::SeamDiskFull disk;
  CBasicLogger writer;
  ASSERT_TRUE(writer.Open(0, 1, m_temp.path().c_str(), "s"));
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(Write(writer, Entry(i)));
  disk.SetRoom(2 * kLine + 10);
  writer.Flush();
  EXPECT_EQ(ReadText(path), Line(1) + Line(2) + Line(3).substr(0, 10));
  EXPECT_TRUE(writer.IsDirty()) << "the rest of entry 3 waits for the next flush";
  EXPECT_TRUE(Write(writer, Entry(6)));
  writer.Flush();  // still full: nothing more reaches the file, 6 is dropped
  EXPECT_EQ(ReadText(path), Line(1) + Line(2) + Line(3).substr(0, 10));
  EXPECT_TRUE(writer.IsDirty());
  disk.SetRoom(qxtest::SeamDiskFull::kNoLimit);
  writer.Flush();  // room again: the next flush completes entry 3, with no entry in between
  EXPECT_FALSE(writer.IsDirty());
  EXPECT_EQ(ReadText(path), Line(1) + Line(2) + Line(3));
  EXPECT_TRUE(Write(writer, Entry(7)));
  writer.Flush();
  EXPECT_EQ(ReadText(path), Line(1) + Line(2) + Line(3) + Line(7));
}

// Abandon drops what the buffer holds and closes the file: nothing is
// written, then or at destruction, and the writer stays without a file.
TEST_F(BasicLoggerTest, AbandonWritesNothing) {
  {
    CBasicLogger writer;
    ASSERT_TRUE(writer.Open(0, 1, m_temp.path().c_str(), "s"));
    EXPECT_TRUE(Write(writer, "a"));
    writer.Flush();
    EXPECT_TRUE(Write(writer, "b"));
    writer.Abandon();
    EXPECT_FALSE(writer.IsDirty());
    SetNow({2025, 3, 9, 14, 5, 10});
    EXPECT_FALSE(Write(writer, "c"));
    writer.Flush();
  }
  EXPECT_EQ(ReadText(Path("s_2025_03_09.log")), "2025-03-09 14:05:09 a\n");
}

// Seconds since 1970 of 1 January of `year` 00:00 UTC, for years far beyond
// what an int counts in seconds.
std::int64_t StartOfYear(std::int64_t year) {
  const std::int64_t y = year - 1;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + 306;  // 1 March of y, then 306 days
  return (era * 146097 + doe - 719468) * 86400;
}

// The year is worked out beyond an int: a year an int cannot hold (tm_year
// near INT_MAX) stamps and names as zeros; any other year is printed whole.
TEST_F(BasicLoggerTest, ExtremeYears) {
  if (qxtest::kOnWindows) {
    GTEST_SKIP() << "Windows' C runtime converts only the years 1970 to 3000";
  }
  ASSERT_EQ(StartOfYear(2025), Epoch({2025, 1, 1, 0, 0, 0}));
  struct Case {
    const char* what;
    std::int64_t time;
    std::string file;
    std::string line;
  };
  const Case cases[] = {
      {"year 10000", StartOfYear(10000) + 3661, "s_10000_01_01.log", "10000-01-01 01:01:01 x\n"},
      {"a year past INT_MAX", StartOfYear(2147484000) + 3661, "s_0000_00_00.log",
       "0000-00-00 00:00:00 x\n"},
      {"the last year localtime converts", StartOfYear(2147485547) + 3661, "s_0000_00_00.log",
       "0000-00-00 00:00:00 x\n"},
      {"year -5", StartOfYear(-5) + 3661, "s_-005_01_01.log", "-005-01-01 01:01:01 x\n"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::TempDir dir;
    m_clock.Set(c.time);
    {
      CBasicLogger writer;
      ASSERT_TRUE(writer.Open(0, static_cast<std::uint32_t>(++row), dir.path().c_str(), "s"));
      EXPECT_TRUE(Write(writer, "x"));
    }
    EXPECT_EQ(ReadText(dir.Join(c.file)), c.line);
  }
}

}  // namespace
