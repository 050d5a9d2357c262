// qxlog pipe --link through the built program: the link points at the file
// being written, follows it to the next date's file and to a numbered file
// while qxlog runs, and never takes the place of anything but a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "logentries.h"
#include "qxlogprocess.h"
#include "scopedenvironment.h"
#include "support/tempdir.h"

namespace {

// 2025-03-09 10:00:00 UTC, the seamed qxlog's clock.
const char kSeamedNow[] = "1741514400";

// What the link at `path` points at, or "" when there is no link.
std::string LinkTarget(const std::string& path) {
  char text[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), text, sizeof text - 1);
  return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
}

// Waits, within a generous bound, until the link at `path` points at
// `target`; answers what it points at last.
std::string WaitForLink(const std::string& path, const std::string& target) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string now = LinkTarget(path);
  while (now != target && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = LinkTarget(path);
  }
  return now;
}

std::string Lines(int first, int end) {
  std::string s;
  for (int i = first; i < end; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(PipeLinkTest, PointsAtTheFileBeingWritten) {
  qxtest::ScopedEnvironment environment({{"TZ", "UTC"}, {"QXTEST_NOW", kSeamedNow}});
  qxtest::TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("logs").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.Join("elsewhere").c_str(), 0700), 0);
  // An old link is replaced, not followed.
  ASSERT_TRUE(qxtest::WriteFile(dir.Join("precious"), "keep me"));
  ASSERT_EQ(::symlink(dir.Join("precious").c_str(), dir.Join("logs/current").c_str()), 0);
  char* real = ::realpath(dir.Join("logs").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string absolute = std::string(real) + "/app_2025_03_09.log";
  std::free(real);
  struct Row {
    std::string link;
    std::string target;
  };
  const Row rows[] = {
      {dir.Join("logs/current"), "app_2025_03_09.log"},
      {dir.Join("elsewhere/app.log"), absolute},
  };
  for (const Row& row : rows) {
    qxtest::QxlogProcess p({"pipe", "-d", dir.Join("logs"), "-n", "app", "--link", row.link}, "",
                           "", QXLOG_SEAMED_PATH);
    ASSERT_TRUE(p.Write(Lines(0, 3)));
    EXPECT_EQ(p.Wait(), 0) << p.err();
    EXPECT_EQ(p.err(), "");
    struct stat st {};
    ASSERT_EQ(::lstat(row.link.c_str(), &st), 0) << row.link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << row.link;
    EXPECT_EQ(LinkTarget(row.link), row.target);
    EXPECT_EQ(qxtest::ReadFile(row.link), qxtest::ReadFile(dir.Join("logs/app_2025_03_09.log")));
    EXPECT_FALSE(qxtest::ReadFile(row.link).empty());
    EXPECT_EQ(::access((row.link + ".tmp").c_str(), F_OK), -1) << "no temporary link is left";
  }
  EXPECT_EQ(qxtest::ReadFile(dir.Join("precious")), "keep me");
  EXPECT_EQ(qxtest::LogFiles(dir.Join("logs"), "app"),
            (std::vector<std::string>{"app_2025_03_09.log"}))
      << "the link is no log file of the name";
}

TEST(PipeLinkTest, FollowsTheWriterToTheNextDateAndToANumberedFile) {
  qxtest::ScopedEnvironment environment({{"TZ", "UTC"}, {"QXTEST_NOW", kSeamedNow}});
  qxtest::TempDir dir;
  const std::string link = dir.Join("current");
  // Today's file is already past 1 GiB (sparse, it takes no room): the
  // writer goes on in a numbered file at its first entry.
  const int big = ::open(dir.Join("app_2025_03_09.log").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(big, 0);
  ASSERT_EQ(::ftruncate(big, (1LL << 30) + 100), 0);
  ::close(big);

  qxtest::QxlogProcess p({"pipe", "-d", dir.path(), "-n", "app", "--link", link}, "", "",
                         QXLOG_SEAMED_PATH);
  ASSERT_TRUE(p.Write(Lines(0, 10)));
  // Seen while qxlog waits for more input.
  EXPECT_EQ(WaitForLink(link, "app_2025_03_09_1.log"), "app_2025_03_09_1.log");
  p.Signal(SIGWINCH);  // the next day
  ASSERT_TRUE(p.Write(Lines(10, 20)));
  EXPECT_EQ(WaitForLink(link, "app_2025_03_10.log"), "app_2025_03_10.log");
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_EQ(LinkTarget(link), "app_2025_03_10.log");
  EXPECT_EQ(qxtest::ReadFile(link).size(), 10 * 20 + std::string(Lines(10, 20)).size());
}

TEST(PipeLinkTest, NeverReplacesAFilePutAtItsNameLater) {
  qxtest::ScopedEnvironment environment({{"TZ", "UTC"}, {"QXTEST_NOW", kSeamedNow}});
  qxtest::TempDir dir;
  const std::string link = dir.Join("current");
  qxtest::QxlogProcess p({"pipe", "-d", dir.path(), "-n", "app", "--link", link}, "", "",
                         QXLOG_SEAMED_PATH);
  ASSERT_TRUE(p.Write(Lines(0, 3)));
  ASSERT_EQ(WaitForLink(link, "app_2025_03_09.log"), "app_2025_03_09.log");
  // Someone puts a file of their own where the link is; the next day's file
  // would move the link.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_TRUE(qxtest::WriteFile(link, "not a link"));
  p.Signal(SIGWINCH);
  ASSERT_TRUE(p.Write(Lines(3, 6)));
  const std::string message =
      "qxlog pipe: " + link + " exists and is not a symbolic link; tried again each second\n";
  ASSERT_TRUE(p.WaitForError(message)) << p.err();
  EXPECT_EQ(qxtest::ReadFile(link), "not a link");
  // Once it is gone, the link is made within a second.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  EXPECT_EQ(WaitForLink(link, "app_2025_03_10.log"), "app_2025_03_10.log");
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_EQ(p.err(), message);
  EXPECT_EQ(qxtest::ReadFile(dir.Join("app_2025_03_10.log")).size(),
            3 * 20 + std::string(Lines(3, 6)).size());
}

TEST(PipeLinkTest, TakesThePlaceOfNothingButALink) {
  qxtest::TempDir dir;
  ASSERT_TRUE(qxtest::WriteFile(dir.Join("file"), "not a link"));
  ASSERT_EQ(::mkdir(dir.Join("directory").c_str(), 0700), 0);
  ASSERT_TRUE(qxtest::WriteFile(dir.Join("blocked.tmp"), "in the way"));
  struct Row {
    std::string link;
    std::string error;
  };
  const Row rows[] = {
      {dir.Join("file"), dir.Join("file") + " exists and is not a symbolic link"},
      {dir.Join("directory"), dir.Join("directory") + " exists and is not a symbolic link"},
      {dir.Join("app_current.log"),
       "the link's name app_current.log matches app_*.log, the pattern of the log files that "
       "prune and a forwarding glob look at"},
      {dir.Join("missing/current"), "cannot reach the directory of the link " +
                                        dir.Join("missing/current") +
                                        ": No such file or directory"},
      {dir.Join("blocked"), "cannot make the link " + dir.Join("blocked") + ": " +
                                dir.Join("blocked.tmp") +
                                " is in the way and is not a symbolic link"},
  };
  for (const Row& row : rows) {
    const qxtest::RunResult r =
        qxtest::RunQxlog({"pipe", "-d", dir.path(), "-n", "app", "--link", row.link}, "a line\n");
    EXPECT_EQ(r.status, 1) << row.link;
    EXPECT_EQ(r.err, "qxlog pipe: " + row.error + "\n");
  }
  EXPECT_EQ(qxtest::ReadFile(dir.Join("file")), "not a link");
  EXPECT_EQ(qxtest::ReadFile(dir.Join("blocked.tmp")), "in the way");
  EXPECT_TRUE(qxtest::ReadLogEntries(dir.path(), "app").empty()) << "nothing was read";
}

}  // namespace
