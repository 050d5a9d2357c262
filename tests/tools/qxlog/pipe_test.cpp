// qxlog pipe through the built program: every line of its input on disk
// exactly once and in order, long lines split but never cut, what a text
// entry cannot carry kept as binary entries, and clear errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "logentries.h"
#include "qxlogprocess.h"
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

TEST(PipeTest, ASignalEndsItWithEverythingAlreadySentOnDisk) {
  struct Row {
    int signal;
    const char* name;
  };
  // Every signal whose default would end qxlog and lose what it holds.
  const Row rows[] = {
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},   {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
      {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"},
      {SIGRTMIN + 1, "SIGRTMIN+1"},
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

}  // namespace
