// qxlog pipe through the built program: every line of its input on disk
// exactly once and in order, long lines split but never cut, what a text
// entry cannot carry kept as binary entries, and clear errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logentries.h"
#include "qxlogprocess.h"
#include "scopedenvironment.h"
#include "support/poll.h"
#include "support/tempdir.h"

namespace {

// Line `i` of the big input: its number and a filler whose length varies.
std::string Line(std::uint32_t i) {
  std::string s = "entry " + std::to_string(i) + " ";
  s.append(i % 61, static_cast<char>('a' + i % 26));
  if (i % 1000 == 7) s += "\twith a tab";
  return s;
}

// The plain file of `name` for today's local date.
std::string TodaysFile(const std::string& name) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "_%Y_%m_%d.log", &local);
  return name + text;
}

using qxtest::ScopedEnvironment;

// 2025-03-09 10:00:00 UTC, the seamed qxlog's clock.
const char kSeamedNow[] = "1741514400";

// What a shortfall report of pipe says, taken apart.
struct Shortfall {
  std::uint64_t missing = 0;
  std::uint64_t entries = 0;
  std::string from;
  std::string to;
  std::uint64_t missingBytes = 0;
  std::uint64_t bytes = 0;
};

// The shortfall reports in qxlog pipe's standard error.
std::vector<Shortfall> Shortfalls(const std::string& err) {
  std::vector<Shortfall> found;
  const std::string head = "qxlog pipe: the log files lack ";
  for (std::size_t at = err.find(head); at != std::string::npos; at = err.find(head, at + 1)) {
    const std::string line = err.substr(at, err.find('\n', at) - at);
    Shortfall f;
    char from[32] = {};
    char fromTime[16] = {};
    char to[32] = {};
    char toTime[16] = {};
    unsigned long long missing = 0, entries = 0, missingBytes = 0, bytes = 0;
    const int n = std::sscanf(line.c_str() + head.size(),
                              "%llu of the %llu entries written from %31s %15s to %31s %15s (%llu "
                              "of %llu bytes)",
                              &missing, &entries, from, fromTime, to, toTime, &missingBytes, &bytes);
    EXPECT_EQ(n, 8) << line;
    EXPECT_NE(line.find("bytes): the disk refused them or a file could not be written"),
              std::string::npos)
        << line;
    f.missing = missing;
    f.entries = entries;
    f.from = std::string(from) + " " + fromTime;
    f.to = std::string(to) + " " + toTime;
    f.missingBytes = missingBytes;
    f.bytes = bytes;
    found.push_back(f);
  }
  return found;
}

// The bytes the entries for lines `first` to `end` - 1 of Line() take.
std::uint64_t LineBytes(std::uint32_t first, std::uint32_t end) {
  std::uint64_t bytes = 0;
  for (std::uint32_t i = first; i < end; ++i) bytes += 20 + Line(i).size() + 1;
  return bytes;
}

// The line numbers of the entries in the files of `name`, which must each
// be a whole line of Line(), in the order of the input within each file.
std::vector<std::uint32_t> EntryNumbers(const std::string& dir, const std::string& name) {
  std::vector<std::uint32_t> numbers;
  for (const std::string& file : qxtest::LogFiles(dir, name)) {
    std::uint32_t last = 0;
    bool first = true;
    const std::string content = qxtest::ReadWholeFile(dir + "/" + file);
    std::size_t at = 0;
    while (at < content.size()) {
      const std::size_t end = content.find('\n', at);
      if (end == std::string::npos) {
        ADD_FAILURE() << file << ": a torn last line";
        break;
      }
      const std::string text = content.substr(at + 20, end - at - 20);
      const std::uint32_t i = static_cast<std::uint32_t>(std::stoul(text.substr(6)));
      EXPECT_EQ(text, Line(i)) << file;
      EXPECT_TRUE(first || i > last) << file << ": " << i << " after " << last;
      first = false;
      last = i;
      numbers.push_back(i);
      at = end + 1;
    }
  }
  return numbers;
}

// The hex groups of a binary entry ("61 0 62 ") back as bytes.
std::string FromHexGroups(const std::string& groups) {
  std::string bytes;
  std::size_t at = 0;
  while (at < groups.size()) {
    const std::size_t space = groups.find(' ', at);
    bytes.push_back(static_cast<char>(std::stoi(groups.substr(at, space - at), nullptr, 16)));
    at = space + 1;
  }
  return bytes;
}

TEST(PipeTest, AMillionLinesArriveExactlyAndInOrder) {
  qxtest::TempDir dir;
  constexpr std::uint32_t kLines = 1000000;
  std::string input;
  input.reserve(kLines * 48);
  for (std::uint32_t i = 0; i < kLines; ++i) {
    input += Line(i);
    input += '\n';
  }
  const qxtest::RunResult r =
      qxtest::RunQxlog({"pipe", "-d", dir.Join("logs"), "-n", "app"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The files hold the input's lines, each behind a stamp, and nothing else:
  // walked line by line against the input, without copies, as sanitizer
  // builds are slow enough.
  std::size_t at = 0;  // in the input
  std::uint32_t count = 0;
  for (const std::string& file : qxtest::LogFiles(dir.Join("logs"), "app")) {
    const std::string content = qxtest::ReadWholeFile(dir.Join("logs/" + file));
    std::size_t pos = 0;
    while (pos < content.size()) {
      const std::size_t end = content.find('\n', pos);
      ASSERT_NE(end, std::string::npos) << file << ": the last line has no line feed";
      ASSERT_TRUE(qxtest::HasStamp(content.substr(pos, 20))) << "entry " << count;
      const std::size_t size = end - pos - 20;
      ASSERT_LT(at, input.size()) << "more entries than lines";
      ASSERT_EQ(input.compare(at, size + 1, content, pos + 20, size + 1), 0)
          << "entry " << count << ": " << content.substr(pos, end - pos);
      at += size + 1;
      pos = end + 1;
      ++count;
    }
  }
  EXPECT_EQ(count, kLines);
  EXPECT_EQ(at, input.size());
}

TEST(PipeTest, LinesArriveUnchangedAndLongOnesAreSplitBetweenCharacters) {
  qxtest::TempDir dir;
  // 4,086 ASCII bytes and then euro signs: the first split would fall inside
  // the first euro sign, so it comes before it.
  std::string longLine(4086, 'x');
  for (int i = 0; i < 2000; ++i) longLine += "\xe2\x82\xac";
  const std::string input = "first\n\nwith a carriage return\r\n" + longLine +
                            "\nafter the long one\n" + std::string("zero\0byte", 9) +
                            "\nlast without a line end";
  const qxtest::RunResult r = qxtest::RunQxlog({"pipe", "-d", dir.path(), "-n", "app"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "qxlog pipe: 1 line held a zero byte and went as binary entries\n");

  const std::vector<std::string> e = qxtest::ReadLogEntries(dir.path(), "app");
  ASSERT_EQ(e.size(), 9u);
  EXPECT_EQ(e[0], "first");
  EXPECT_EQ(e[1], "") << "an empty line is an empty entry";
  EXPECT_EQ(e[2], "with a carriage return\r");
  EXPECT_EQ(e[3], std::string(4086, 'x')) << "split before the sequence it would cut";
  EXPECT_EQ(e[3].size() + e[4].size() + e[5].size(), longLine.size());
  EXPECT_EQ(e[3] + e[4] + e[5], longLine);
  EXPECT_LE(e[4].size(), 4087u);
  EXPECT_EQ(e[4].size() % 3, 0u) << "whole euro signs";
  EXPECT_EQ(e[6], "after the long one");
  EXPECT_EQ(FromHexGroups(e[7]), std::string("zero\0byte", 9));
  EXPECT_EQ(e[8], "last without a line end");
}

TEST(PipeTest, StampsAndFileNamesFollowTheTimeZone) {
  // 2025-03-09 10:00:00 UTC is already the next day fourteen hours east and
  // still the day before twelve hours west.
  struct Row {
    const char* tz;
    const char* file;
    const char* stamp;
  };
  const Row rows[] = {
      {"UTC", "app_2025_03_09.log", "2025-03-09 10:00:00 "},
      {"Etc/GMT-14", "app_2025_03_10.log", "2025-03-10 00:00:00 "},
      {"Etc/GMT+12", "app_2025_03_08.log", "2025-03-08 22:00:00 "},
  };
  for (const Row& row : rows) {
    ScopedEnvironment environment({{"TZ", row.tz}, {"QXTEST_NOW", kSeamedNow}});
    qxtest::TempDir dir;
    qxtest::QxlogProcess p({"pipe", "-d", dir.path(), "-n", "app"}, "", "", QXLOG_SEAMED_PATH);
    ASSERT_TRUE(p.Write("a line\n"));
    EXPECT_EQ(p.Wait(), 0) << row.tz << ": " << p.err();
    EXPECT_EQ(qxtest::LogFiles(dir.path(), "app"), std::vector<std::string>{row.file}) << row.tz;
    EXPECT_EQ(qxtest::ReadFile(dir.Join(row.file)), std::string(row.stamp) + "a line\n") << row.tz;
  }
}

TEST(PipeTest, SeveralProcessesShareTheFilesWithoutTearingOrLosingALine) {
  // Four processes write the same files at once, each one's clock moving on
  // a day after the first half of its lines.
  ScopedEnvironment environment({{"TZ", "UTC"}, {"QXTEST_NOW", kSeamedNow}});
  qxtest::TempDir dir;
  constexpr int kProcesses = 4;
  constexpr std::uint32_t kLines = 20000;
  auto text = [](int k, std::uint32_t i) { return "p" + std::to_string(k) + " " + Line(i); };
  std::vector<std::unique_ptr<qxtest::QxlogProcess>> processes;
  for (int k = 0; k < kProcesses; ++k) {
    processes.push_back(std::make_unique<qxtest::QxlogProcess>(
        std::vector<std::string>{"pipe", "-d", dir.path(), "-n", "app"}, "", "",
        QXLOG_SEAMED_PATH));
  }
  std::vector<std::thread> feeders;
  for (int k = 0; k < kProcesses; ++k) {
    feeders.emplace_back([&, k] {
      std::string halves[2];
      for (std::uint32_t i = 0; i < kLines; ++i) {
        halves[i < kLines / 2 ? 0 : 1] += text(k, i) + "\n";
      }
      EXPECT_TRUE(processes[k]->Write(halves[0]));
      processes[k]->Signal(SIGWINCH);
      EXPECT_TRUE(processes[k]->Write(halves[1]));
      EXPECT_EQ(processes[k]->Wait(), 0) << processes[k]->err();
      EXPECT_EQ(processes[k]->err(), "");
    });
  }
  for (std::thread& t : feeders) t.join();

  EXPECT_EQ(qxtest::LogFiles(dir.path(), "app"),
            (std::vector<std::string>{"app_2025_03_09.log", "app_2025_03_10.log"}));
  std::vector<std::vector<int>> seen(kProcesses, std::vector<int>(kLines, 0));
  for (const std::string& file : qxtest::LogFiles(dir.path(), "app")) {
    std::vector<std::int64_t> last(kProcesses, -1);
    const std::string content = qxtest::ReadWholeFile(dir.Join(file));
    for (std::size_t at = 0, end; at < content.size(); at = end + 1) {
      end = content.find('\n', at);
      ASSERT_NE(end, std::string::npos) << file << ": a torn last line";
      ASSERT_TRUE(qxtest::HasStamp(content.substr(at, 20))) << file << ": a torn entry";
      const std::string e = content.substr(at + 20, end - at - 20);
      const int k = e.size() > 1 ? e[1] - '0' : -1;
      ASSERT_TRUE(k >= 0 && k < kProcesses) << file << ": " << e.substr(0, 80);
      const std::uint32_t i = static_cast<std::uint32_t>(std::stoul(e.substr(9)));
      ASSERT_LT(i, kLines) << e.substr(0, 80);
      ASSERT_EQ(e, text(k, i)) << file << ": a torn entry";
      EXPECT_GT(static_cast<std::int64_t>(i), last[k]) << file << ": out of its process's order";
      last[k] = i;
      ++seen[k][i];
    }
  }
  for (int k = 0; k < kProcesses; ++k) {
    for (std::uint32_t i = 0; i < kLines; ++i) {
      ASSERT_EQ(seen[k][i], 1) << "p" << k << " line " << i;
    }
  }
}

// The bytes of `path` from `offset` on.
std::string ReadFrom(const std::string& path, std::uint64_t offset) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset))) > 0;) {
    content.append(buffer, static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return content;
}

TEST(PipeTest, TwoProcessesPastOneGibibyteEndTheFileWithinABufferEach) {
  // Two processes on one file, within one clock second (the seamed clock
  // stands still): the first writes part of its lines, the second writes all
  // of its own and takes the file past 1 GiB, then the first goes on. The
  // first process's count of the file is then megabytes short of its real
  // size; it reads that size before every write and goes on in the numbered
  // file, so the file ends at most one 256 KiB buffer per process past 1 GiB.
  ScopedEnvironment environment({{"TZ", "UTC"}, {"QXTEST_NOW", kSeamedNow}});
  qxtest::TempDir dir;
  const std::string plain = dir.Join("app_2025_03_09.log");
  constexpr std::uint64_t kGiB = 1ull << 30;
  constexpr std::uint64_t kStart = kGiB - (4u << 20);
  {
    // Sparse, and ending in a line end as a log file does.
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kStart - 1)), 0);
    ASSERT_EQ(::pwrite(fd, "\n", 1, static_cast<off_t>(kStart - 1)), 1);
    ::close(fd);
  }
  auto text = [](int k, std::uint32_t i) { return "p" + std::to_string(k) + " " + Line(i); };
  auto lines = [&](int k, std::uint32_t first, std::uint32_t end, std::uint64_t* bytes) {
    std::string s;
    for (std::uint32_t i = first; i < end; ++i) {
      s += text(k, i) + "\n";
      *bytes += 20 + text(k, i).size() + 1;
    }
    return s;
  };
  constexpr std::uint32_t kFirstPart = 30000;  // about 2 MB
  constexpr std::uint32_t kLines = 75000;      // about 5 MB a process
  const std::vector<std::string> args = {"pipe", "-d", dir.path(), "-n", "app"};
  qxtest::QxlogProcess first(args, "", "", QXLOG_SEAMED_PATH);
  std::uint64_t firstBytes = 0;
  ASSERT_TRUE(first.Write(lines(1, 0, kFirstPart, &firstBytes)));
  // On disk once the first process has gone idle for a quarter of a second.
  ASSERT_TRUE(qxtest::WaitUntil([&] { return ReadFrom(plain, kStart).size() == firstBytes; },
                                std::chrono::seconds(30)))
      << "the first part never reached the file";
  {
    qxtest::QxlogProcess second(args, "", "", QXLOG_SEAMED_PATH);
    std::uint64_t secondBytes = 0;
    ASSERT_TRUE(second.Write(lines(2, 0, kLines, &secondBytes)));
    EXPECT_EQ(second.Wait(), 0) << second.err();
  }
  std::uint64_t rest = 0;
  ASSERT_TRUE(first.Write(lines(1, kFirstPart, kLines, &rest)));
  EXPECT_EQ(first.Wait(), 0) << first.err();
  EXPECT_EQ(first.err(), "");

  struct stat st {};
  ASSERT_EQ(::stat(plain.c_str(), &st), 0);
  const std::uint64_t plainSize = static_cast<std::uint64_t>(st.st_size);
  EXPECT_GT(plainSize, kGiB);
  EXPECT_LE(plainSize, kGiB + 2 * (256u << 10));
  EXPECT_EQ(qxtest::LogFiles(dir.path(), "app"),
            (std::vector<std::string>{"app_2025_03_09.log", "app_2025_03_09_1.log"}));
  std::vector<std::vector<int>> seen(3, std::vector<int>(kLines, 0));
  for (const std::string& content :
       {ReadFrom(plain, kStart), qxtest::ReadWholeFile(dir.Join("app_2025_03_09_1.log"))}) {
    std::vector<std::int64_t> last(3, -1);
    for (std::size_t at = 0, end; at < content.size(); at = end + 1) {
      end = content.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "a torn last line";
      ASSERT_TRUE(qxtest::HasStamp(content.substr(at, 20))) << "a torn entry";
      const std::string e = content.substr(at + 20, end - at - 20);
      const int k = e.size() > 1 ? e[1] - '0' : -1;
      ASSERT_TRUE(k == 1 || k == 2) << e.substr(0, 80);
      const std::uint32_t i = static_cast<std::uint32_t>(std::stoul(e.substr(9)));
      ASSERT_LT(i, kLines) << e.substr(0, 80);
      ASSERT_EQ(e, text(k, i)) << "a torn entry";
      EXPECT_GT(static_cast<std::int64_t>(i), last[k]) << "out of its process's order";
      last[k] = i;
      ++seen[k][i];
    }
  }
  for (int k = 1; k <= 2; ++k) {
    for (std::uint32_t i = 0; i < kLines; ++i) ASSERT_EQ(seen[k][i], 1) << "p" << k << " " << i;
  }
}

TEST(PipeTest, BinaryModeWritesFixedChunks) {
  qxtest::TempDir dir;
  std::string input(10000, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 % 256);
  const qxtest::RunResult r = qxtest::RunQxlog(
      {"pipe", "-d", dir.path(), "-n", "bin", "--binary", "--chunk", "4000"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> e = qxtest::ReadLogEntries(dir.path(), "bin");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(FromHexGroups(e[0]), input.substr(0, 4000));
  EXPECT_EQ(FromHexGroups(e[1]), input.substr(4000, 4000));
  EXPECT_EQ(FromHexGroups(e[2]), input.substr(8000));
}

TEST(PipeTest, EmptyInputLeavesAnEmptyFile) {
  qxtest::TempDir dir;
  const qxtest::RunResult r = qxtest::RunQxlog({"pipe", "-d", dir.Join("a/b/c"), "-n", "app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const std::vector<std::string> files = qxtest::LogFiles(dir.Join("a/b/c"), "app");
  ASSERT_EQ(files.size(), 1u) << "the directory is made with its parents";
  EXPECT_EQ(qxtest::ReadFile(dir.Join("a/b/c/" + files[0])), "");
}

TEST(PipeTest, ADirectoryThatCannotBeMadeIsAClearError) {
  qxtest::TempDir dir;
  ASSERT_TRUE(qxtest::WriteFile(dir.Join("file"), "not a directory"));
  // Today's file as a directory: the logger would drop every entry unseen.
  ASSERT_EQ(::mkdir(dir.Join("taken").c_str(), 0700), 0);
  const std::string today = TodaysFile("app");
  ASSERT_EQ(::mkdir(dir.Join("taken/" + today).c_str(), 0700), 0);
  struct Row {
    std::string dir;
    std::string error;
  };
  const Row rows[] = {
      {dir.Join("file/logs"),
       "qxlog pipe: cannot make the directory " + dir.Join("file/logs") + ": Not a directory\n"},
      {dir.Join("file"), "qxlog pipe: " + dir.Join("file") + " is not a directory\n"},
      {dir.Join("taken"), "qxlog pipe: " + dir.Join("taken/" + today) + " is not a regular file\n"},
      {dir.Join(std::string(250, 'd')),
       "qxlog pipe: the log file path " + dir.Join(std::string(250, 'd')) +
           "/app_YYYY_MM_DD.log would be longer than 259 characters\n"},
  };
  for (const Row& row : rows) {
    const qxtest::RunResult r = qxtest::RunQxlog({"pipe", "-d", row.dir, "-n", "app"});
    EXPECT_EQ(r.status, 1) << row.dir;
    EXPECT_EQ(r.err, row.error);
  }
  EXPECT_EQ(qxtest::ReadFile(dir.Join("file")), "not a directory");
}

TEST(PipeTest, AFullDiskIsReportedWithTheCountOfMissingEntries) {
  // The disk takes 100,000 bytes; the writer keeps whole entries only and
  // drops the rest while the disk refuses them.
  ScopedEnvironment environment(
      {{"TZ", "UTC"}, {"QXTEST_NOW", kSeamedNow}, {"QXTEST_DISK_BYTES", "100000"}});
  std::string text;
  for (std::uint32_t i = 0; i < 50000; ++i) text += Line(i) + "\n";
  std::string binary(60 * 4088, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 % 256);
  std::uint64_t binaryBytes = 0;  // "%x " is two characters below 16, else three
  for (std::size_t i = 0; i < binary.size(); ++i) {
    binaryBytes += static_cast<unsigned char>(binary[i]) < 16 ? 2 : 3;
  }
  binaryBytes += 60 * (20 + 1);
  struct Row {
    const char* what;
    std::vector<std::string> args;
    const std::string& input;
    std::uint64_t entries;
    std::uint64_t bytes;
  };
  const Row rows[] = {
      {"lines", {}, text, 50000, LineBytes(0, 50000)},
      {"binary chunks", {"--binary"}, binary, 60, binaryBytes},
  };
  for (const Row& row : rows) {
    qxtest::TempDir dir;
    std::vector<std::string> args = {"pipe", "-d", dir.path(), "-n", "app"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    qxtest::QxlogProcess p(args, "", "", QXLOG_SEAMED_PATH);
    ASSERT_TRUE(p.Write(row.input)) << row.what;
    EXPECT_EQ(p.Wait(), 1) << row.what << ": " << p.err();

    const std::string held = qxtest::ReadWholeFile(dir.Join("app_2025_03_09.log"));
    EXPECT_LE(held.size(), 100000u) << row.what;
    const std::uint64_t lines = static_cast<std::uint64_t>(std::count(held.begin(), held.end(), '\n'));
    ASSERT_GT(lines, 0u) << row.what;
    ASSERT_LT(lines, row.entries) << row.what;
    EXPECT_EQ(qxtest::ReadLogEntries(dir.path(), "app").size(), lines) << "whole entries only";
    if (row.args.empty()) {
      EXPECT_EQ(EntryNumbers(dir.path(), "app").size(), lines);
    }
    const std::vector<Shortfall> reports = Shortfalls(p.err());
    ASSERT_EQ(reports.size(), 1u) << row.what << ": " << p.err();
    EXPECT_EQ(reports[0].missing, row.entries - lines) << row.what;
    EXPECT_EQ(reports[0].entries, row.entries) << row.what;
    EXPECT_EQ(reports[0].from, "2025-03-09 10:00:00") << row.what;
    EXPECT_EQ(reports[0].to, "2025-03-09 10:00:00") << row.what;
    EXPECT_EQ(reports[0].bytes, row.bytes) << row.what;
    EXPECT_EQ(reports[0].missingBytes, row.bytes - held.size()) << row.what;
  }
}

TEST(PipeTest, AShortfallIsReportedAtTheChangeOfDate) {
  // Full on the first day, room again on the next: what the first day's file
  // lacks is reported when the date changes, and nothing of the second day.
  ScopedEnvironment environment(
      {{"TZ", "UTC"}, {"QXTEST_NOW", kSeamedNow}, {"QXTEST_DISK_BYTES", "150000"}});
  qxtest::TempDir dir;
  constexpr std::uint32_t kHalf = 20000;
  std::string first;
  std::string second;
  for (std::uint32_t i = 0; i < kHalf; ++i) first += Line(i) + "\n";
  for (std::uint32_t i = kHalf; i < 2 * kHalf; ++i) second += Line(i) + "\n";
  qxtest::QxlogProcess p({"pipe", "-d", dir.path(), "-n", "app"}, "", "", QXLOG_SEAMED_PATH);
  // The first half is more than the pipe holds: when the clock moves on,
  // qxlog has taken most of it on the first day.
  ASSERT_TRUE(p.Write(first));
  p.Signal(SIGWINCH);
  ASSERT_TRUE(p.Write(second));
  EXPECT_EQ(p.Wait(), 1) << p.err();

  const std::vector<Shortfall> reports = Shortfalls(p.err());
  ASSERT_EQ(reports.size(), 1u) << p.err();
  const Shortfall& r = reports[0];
  EXPECT_EQ(r.from, "2025-03-09 10:00:00");
  EXPECT_EQ(r.to, "2025-03-10 10:00:00");
  // The entries before the change of date are the first r.entries lines.
  ASSERT_GE(r.entries, kHalf / 2);
  ASSERT_LE(r.entries, 2 * kHalf);
  EXPECT_EQ(r.bytes, LineBytes(0, static_cast<std::uint32_t>(r.entries)));
  std::uint64_t early = 0;
  std::uint64_t late = 0;
  for (const std::uint32_t i : EntryNumbers(dir.path(), "app")) ++(i < r.entries ? early : late);
  EXPECT_GT(r.missing, 0u);
  EXPECT_EQ(r.missing, r.entries - early);
  EXPECT_EQ(late, 2 * kHalf - r.entries) << "every entry of the second day is on disk";
  EXPECT_EQ(qxtest::LogFiles(dir.path(), "app"),
            (std::vector<std::string>{"app_2025_03_09.log", "app_2025_03_10.log"}));
}

TEST(PipeTest, AFileRemovedWhileItIsWrittenLeavesTheCountUnknown) {
  // Today's file is there when qxlog starts and is removed while it writes:
  // what the writer had written to it is gone, and how much that was cannot
  // be told, so qxlog says so rather than report entries as lost.
  ScopedEnvironment environment({{"TZ", "UTC"}, {"QXTEST_NOW", kSeamedNow}});
  qxtest::TempDir dir;
  ASSERT_TRUE(qxtest::WriteFile(dir.Join("app_2025_03_09.log"), "2025-03-09 09:00:00 before\n"));
  std::string first;
  std::string second;
  for (std::uint32_t i = 0; i < 20000; ++i) first += Line(i) + "\n";
  for (std::uint32_t i = 20000; i < 40000; ++i) second += Line(i) + "\n";
  qxtest::QxlogProcess p({"pipe", "-d", dir.path(), "-n", "app"}, "", "", QXLOG_SEAMED_PATH);
  ASSERT_TRUE(p.Write(first));
  ASSERT_EQ(::unlink(dir.Join("app_2025_03_09.log").c_str()), 0);
  ASSERT_TRUE(p.Write(second));
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_EQ(p.err(), "qxlog pipe: cannot tell whether the log files hold the 40000 entries "
                     "written from 2025-03-09 10:00:00 to 2025-03-09 10:00:00: " +
                         dir.Join("app_2025_03_09.log") + " was removed, renamed or cut meanwhile\n");
}

TEST(PipeTest, ASignalEndsItWithEverythingAlreadySentOnDisk) {
  struct Row {
    int signal;
    const char* name;
  };
  // Every signal whose default would end qxlog and lose what it holds.
  const Row rows[] = {
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},           {SIGQUIT, "SIGQUIT"},
      {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},         {SIGALRM, "SIGALRM"},
      {SIGXCPU, "SIGXCPU"}, {SIGRTMIN + 1, "SIGRTMIN+1"}, {SIGRTMAX, "SIGRTMAX"},
  };
  for (const Row& row : rows) {
    qxtest::TempDir dir;
    qxtest::QxlogProcess p({"pipe", "-d", dir.path(), "-n", "app"});
    ASSERT_TRUE(p.started());
    // More than a pipe holds, so qxlog has been reading before the signal.
    std::string input;
    for (std::uint32_t i = 0; i < 20000; ++i) input += Line(i) + "\n";
    ASSERT_TRUE(p.Write(input));
    p.Signal(row.signal);
    EXPECT_EQ(p.Wait(), 0) << row.name << ": " << p.err();
    EXPECT_EQ(p.err(), std::string("qxlog pipe: stopped by ") + row.name + "\n");
    const std::vector<std::string> e = qxtest::ReadLogEntries(dir.path(), "app");
    ASSERT_EQ(e.size(), 20000u) << row.name;
    for (std::uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(e[i], Line(i)) << row.name << " " << i;
  }
}

// The line feeds in the files of `name` in `dir`.
std::size_t LinesOnDisk(const std::string& dir, const std::string& name) {
  std::size_t lines = 0;
  for (const std::string& file : qxtest::LogFiles(dir, name)) {
    const std::string content = qxtest::ReadWholeFile(dir + "/" + file);
    lines += static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
  }
  return lines;
}

TEST(PipeTest, HupClosesTheFilesAndOpensThemAgainAndGoesOn) {
  // The log directory is moved away, as a rotation by hand does, and SIGHUP
  // makes qxlog leave the old files and begin new ones where they belong.
  ScopedEnvironment environment({{"TZ", "UTC"}, {"QXTEST_NOW", kSeamedNow}});
  qxtest::TempDir dir;
  const std::string logs = dir.Join("logs");
  qxtest::QxlogProcess p({"pipe", "-d", logs, "-n", "app"}, "", "", QXLOG_SEAMED_PATH);
  std::string first;
  for (std::uint32_t i = 0; i < 100; ++i) first += Line(i) + "\n";
  ASSERT_TRUE(p.Write(first));
  // Read by qxlog, and on disk once it has been idle a quarter of a second.
  ASSERT_TRUE(
      qxtest::WaitUntil([&] { return LinesOnDisk(logs, "app") == 100; }, std::chrono::seconds(30)));
  ASSERT_EQ(::rename(logs.c_str(), dir.Join("logs.old").c_str()), 0);
  p.Signal(SIGHUP);
  const std::string reopened = "qxlog pipe: SIGHUP: closed the log files and opened them again\n";
  ASSERT_TRUE(p.WaitForError(reopened)) << p.err();
  std::string second;
  for (std::uint32_t i = 100; i < 200; ++i) second += Line(i) + "\n";
  ASSERT_TRUE(p.Write(second));
  EXPECT_EQ(p.Wait(), 0) << p.err();
  // The first entries are checked where the directory went.
  EXPECT_EQ(p.err(), reopened);
  const std::vector<std::uint32_t> before = EntryNumbers(dir.Join("logs.old"), "app");
  const std::vector<std::uint32_t> after = EntryNumbers(logs, "app");
  ASSERT_EQ(before.size(), 100u);
  ASSERT_EQ(after.size(), 100u);
  EXPECT_EQ(before.front(), 0u);
  EXPECT_EQ(after.front(), 100u);
}

}  // namespace
