// qxlog compress through the built program: closed files older than the days
// given become whole gzip files with the file's mode and time, the files in
// use and everything outside the pattern stay, and a crash after any step
// leaves the file or a whole gzipped copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "datedfiles.h"
#include "qxlogprocess.h"
#include "scopedenvironment.h"
#include "support/tempdir.h"

namespace {

using qxtest::DaysAgo;
using qxtest::Listing;

// Log-like lines, `count` of them, differing from file to file by `seed`.
std::string Content(int seed, int count) {
  // The text depends on the arguments alone, so a test can call this again for the expected bytes
  // instead of keeping them. Seed 3 gives "worker 3 handled request 3", then "worker 10 handled
  // request 34", as (7 + 3) % 13 is 10 and 31 + 3 is 34.
  std::string s;
  for (int i = 0; i < count; ++i) {
    s += "2025-03-09 14:05:09 worker " + std::to_string((i * 7 + seed) % 13) + " handled request " +
         std::to_string(i * 31 + seed) + "\n";
  }
  return s;
}

// The bytes a gzip file holds, read with zlib; `ok` says whether it was read
// to a proper end.
std::string Gunzip(const std::string& path, bool* ok) {
  std::string out;
  *ok = false;
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buffer[65536];
  int n;
  // gzread gives 0 at the end of the input and a negative number on an error, so n tells the two
  // apart after the loop.
  while ((n = gzread(f, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  // A gzip stream cut short can also end with n at 0; zlib then reports Z_BUF_ERROR, so both
  // values are needed for ok. The question must come before gzclose, which frees f.
  int error = Z_OK;
  (void)gzerror(f, &error);
  *ok = n == 0 && error == Z_OK;
  gzclose(f);
  return out;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Gives each test its own empty log directory inside a temporary one. Files outside it, such as
// the target of a link, can then be checked as well.
class CompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // File names are built from today's date and the program works out the date for itself, so a
    // midnight between the two would shift every age by a day.
    if (qxtest::NearMidnightUtc()) GTEST_SKIP() << "skipped in the two minutes before midnight UTC";
    ASSERT_EQ(::mkdir(Logs().c_str(), 0700), 0);
  }

  std::string Logs() const { return m_dir.Join("logs"); }
  std::string Path(const std::string& name) const { return Logs() + "/" + name; }

  // A file last written an hour ago, unless `age` says otherwise.
  void Make(const std::string& name, const std::string& content, std::time_t age = 3600) {
    ASSERT_TRUE(qxtest::WriteFile(Path(name), content));
    // Set after the content, because writing moves the file's time to now.
    ASSERT_TRUE(qxtest::SetAge(Path(name), age));
  }

  // Expects `name`.gz to hold `content` whole and `name` to be gone.
  void ExpectGzipped(const std::string& name, const std::string& content) {
    // Gunzip sets ok apart from the bytes, so a copy with the right content but a broken end still
    // fails.
    bool ok = false;
    EXPECT_EQ(Gunzip(Path(name + ".gz"), &ok), content) << name;
    EXPECT_TRUE(ok) << name << ".gz does not end properly";
    EXPECT_FALSE(Has(Listing(Logs()), name)) << name << " is still there";
  }

  // File names and ages are counted in days, so the zone is fixed to UTC, the same one the
  // midnight check in SetUp uses. As a member it is in place before SetUp runs.
  qxtest::ScopedEnvironment m_utc{{{std::string("TZ"), std::string("UTC")}}};
  qxtest::TempDir m_dir;
};

TEST_F(CompressTest, GzipsClosedFilesOlderThanTheDaysAndNothingElse) {
  // The three files to be compressed: one large, one with a number after its date and one empty.
  // With --older-than 2, the files of today and yesterday are too young.
  const std::string d3 = "app" + DaysAgo(3) + ".log";
  const std::string d3n = "app" + DaysAgo(3) + "_1.log";
  const std::string d8 = "app" + DaysAgo(8) + ".log";
  Make("app" + DaysAgo(0) + ".log", Content(0, 100));
  Make("app" + DaysAgo(1) + ".log", Content(1, 100));
  Make(d3, Content(3, 2000));
  Make(d3n, Content(4, 10));
  Make(d8, "");
  ASSERT_EQ(::chmod(Path(d8).c_str(), 0640), 0);
  // Beside them, nothing of which may change.
  Make("app" + DaysAgo(9) + ".log", Content(9, 10), 5);  // written seconds ago
  // Its content is not gzip, so any attempt to read or rewrite it would show. The next two differ
  // from the pattern by a number with a leading zero and by another name.
  Make("app" + DaysAgo(12) + ".log.gz", "not really gzip");
  Make("app" + DaysAgo(12) + "_01.log", "x");
  Make("other" + DaysAgo(12) + ".log", "x");
  ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("precious"), "keep me"));
  // A link and a directory whose names fit the pattern and whose dates are old enough, so only
  // their kind can keep them out.
  ASSERT_EQ(::symlink(m_dir.Join("precious").c_str(), Path("app" + DaysAgo(13) + ".log").c_str()),
            0);
  ASSERT_EQ(::mkdir(Path("app" + DaysAgo(14) + ".log").c_str(), 0700), 0);
  struct stat before {};
  ASSERT_EQ(::stat(Path(d3).c_str(), &before), 0);
  // Taken after all files are made, as the base for both the dry run and the real one.
  const std::vector<std::string> listed = Listing(Logs());

  const std::vector<std::string> args = {"compress", "-d",           Logs(), "-n",
                                         "app",      "--older-than", "2"};
  std::vector<std::string> dry = args;
  dry.push_back("--dry-run");
  const qxtest::RunResult preview = qxtest::RunQxlog(dry);
  EXPECT_EQ(preview.status, 0) << preview.err;
  // The whole output is compared, which also fixes the order: oldest date first, and the plain
  // name before the numbered one. The total adds two sizes only, because the day 8 file has 0
  // bytes.
  EXPECT_EQ(preview.out,
            "would compress " + Path(d8) + " (0 bytes)\nwould compress " + Path(d3) + " (" +
                std::to_string(Content(3, 2000).size()) + " bytes)\nwould compress " + Path(d3n) +
                " (" + std::to_string(Content(4, 10).size()) + " bytes)\n" +
                "would compress 3 files, " +
                std::to_string(Content(3, 2000).size() + Content(4, 10).size()) + " bytes\n");
  EXPECT_EQ(Listing(Logs()), listed) << "a dry run changes nothing";

  const qxtest::RunResult r = qxtest::RunQxlog(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectGzipped(d3, Content(3, 2000));
  ExpectGzipped(d3n, Content(4, 10));
  ExpectGzipped(d8, "");
  struct stat gz {};
  ASSERT_EQ(::stat(Path(d3 + ".gz").c_str(), &gz), 0);
  EXPECT_EQ(gz.st_mtim.tv_sec, before.st_mtim.tv_sec) << "the file's time is kept";
  // The repetitive lines must shrink to less than a fifth, which a merely stored copy would not.
  EXPECT_LT(gz.st_size, before.st_size / 5);
  ASSERT_EQ(::stat(Path(d8 + ".gz").c_str(), &gz), 0);
  // The mask drops the file type bits, leaving the permissions set by chmod above.
  EXPECT_EQ(gz.st_mode & 07777, 0640u) << "the file's mode is kept";
  // Stops at "into " because the compressed size depends on zlib and is not fixed here.
  const std::string summary = "compressed 3 files, " +
                              std::to_string(Content(3, 2000).size() + Content(4, 10).size()) +
                              " bytes into ";
  EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("compressed " + Path(d3) + " (" + std::to_string(before.st_size) +
                       " bytes) into " + d3 + ".gz ("),
            std::string::npos)
      << r.out;
  // gzip itself reads the files.
  const std::string check = "gzip -t '" + Path(d3 + ".gz") + "' '" + Path(d8 + ".gz") + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);

  // Derived from the first listing by adding .gz to three names, so a lost file, a changed name or
  // a leftover temporary file makes the comparison fail.
  std::vector<std::string> expected = listed;
  for (const std::string& n : {d3, d3n, d8}) {
    std::replace(expected.begin(), expected.end(), n, n + ".gz");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(Logs()), expected);
  EXPECT_EQ(qxtest::ReadFile(m_dir.Join("precious")), "keep me") << "a link is never followed";

  // A second run finds nothing to do, which shows that finished .gz files are not taken up again.
  const qxtest::RunResult again = qxtest::RunQxlog(args);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "compressed 0 files, 0 bytes into 0 bytes\n");
  EXPECT_EQ(Listing(Logs()), expected);

  // The newest file dated today or earlier is in use however old it is.
  for (const std::string& n : {"app" + DaysAgo(0) + ".log", "app" + DaysAgo(1) + ".log"}) {
    ASSERT_EQ(::unlink(Path(n).c_str()), 0);
  }
  // Until now its recent write time kept this file out. Made an hour old, it can stay only because
  // it is the newest plain log left: days 3 and 8 exist as .gz alone.
  ASSERT_TRUE(qxtest::SetAge(Path("app" + DaysAgo(9) + ".log"), 3600));
  const qxtest::RunResult newest =
      qxtest::RunQxlog({"compress", "-d", Logs(), "-n", "app", "--older-than", "0"});
  EXPECT_EQ(newest.status, 0) << newest.err;
  EXPECT_TRUE(Has(Listing(Logs()), "app" + DaysAgo(9) + ".log")) << newest.out;
  EXPECT_EQ(newest.out, "compressed 0 files, 0 bytes into 0 bytes\n");
}

TEST_F(CompressTest, ACrashAfterAnyStepLeavesTheFileOrAWholeGzipCopy) {
  struct Row {
    const char* step;
    // Whether the original and the finished .gz exist after the crash. Each row has at least one
    // of them, and after "renamed" there are both, since the original goes last.
    bool fileLeft;
    bool gzipLeft;
  };
  const Row rows[] = {
      {"written", true, false},
      {"synced", true, false},
      {"renamed", true, true},
      {"removed", false, true},
  };
  const std::string file = "app" + DaysAgo(5) + ".log";
  const std::string content = Content(5, 20000);
  for (const Row& row : rows) {
    // Today's file is the one in use, which leaves the five-day-old file free to be compressed.
    Make("app" + DaysAgo(0) + ".log", "today\n");
    Make(file, content);
    {
      // Limited to this block, so that the run after it goes on without the crash setting.
      qxtest::ScopedEnvironment crash({{"QXTEST_CRASH_AT", std::string(row.step)}});
      qxtest::QxlogProcess p({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"}, "", "",
                             QXLOG_SEAMED_PATH);
      // A death by signal is reported as 128 plus its number, so an ordinary exit with an error
      // does not pass for the crash.
      EXPECT_EQ(p.Wait(), 128 + SIGKILL) << row.step << ": " << p.err();
    }
    const std::vector<std::string> left = Listing(Logs());
    EXPECT_EQ(Has(left, file), row.fileLeft) << row.step;
    EXPECT_EQ(Has(left, file + ".gz"), row.gzipLeft) << row.step;
    // Whatever is left must be whole; when both files are there, both are checked.
    if (Has(left, file)) {
      EXPECT_EQ(qxtest::ReadFile(Path(file)), content) << row.step;
    }
    if (Has(left, file + ".gz")) {
      bool ok = false;
      EXPECT_EQ(Gunzip(Path(file + ".gz"), &ok), content) << row.step;
      EXPECT_TRUE(ok) << row.step;
    }

    // The next run finishes the work, whatever the last one left.
    const qxtest::RunResult r =
        qxtest::RunQxlog({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"});
    EXPECT_EQ(r.status, 0) << row.step << ": " << r.err;
    ExpectGzipped(file, content);
    // The full listing is compared, so a temporary file left by the crash would show even though
    // the log itself is done.
    EXPECT_EQ(Listing(Logs()),
              (std::vector<std::string>{file + ".gz", "app" + DaysAgo(0) + ".log"}))
        << row.step;
    // The rows share one directory, and a .gz left from this row would change the start of the
    // next.
    for (const std::string& n : Listing(Logs())) ASSERT_EQ(::unlink(Path(n).c_str()), 0);
  }
}

TEST_F(CompressTest, LeavesAFileItCannotCompressAndSaysWhy) {
  const std::string file = "app" + DaysAgo(5) + ".log";
  Make("app" + DaysAgo(0) + ".log", "today\n");
  Make(file, "old\n");

  // A directory where the temporary file belongs.
  ASSERT_EQ(::mkdir(Path(file + ".gz.tmp").c_str(), 0700), 0);
  const qxtest::RunResult blocked =
      qxtest::RunQxlog({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"});
  // Status 1 is for work that failed, apart from the 2 that a wrong command line gives.
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "qxlog compress: cannot replace " + Path(file + ".gz.tmp") +
                             ": it is not a regular file\n");
  EXPECT_EQ(qxtest::ReadFile(Path(file)), "old\n");
  // Removed so that the next run can fail only because of the lock.
  ASSERT_EQ(::rmdir(Path(file + ".gz.tmp").c_str()), 0);

  // Another run at work in the directory.
  const int dir = ::open(Logs().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // The lock belongs to this open of the directory, so a separate open by the program conflicts
  // with it although the path is the same. It lasts until the descriptor is closed.
  ASSERT_EQ(::flock(dir, LOCK_EX), 0);
  const qxtest::RunResult locked =
      qxtest::RunQxlog({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"});
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err, "qxlog compress: another qxlog compress is at work in " + Logs() + "\n");
  ::close(dir);
  // Neither refusal may have touched the log, which still has its first content.
  EXPECT_EQ(qxtest::ReadFile(Path(file)), "old\n");

  const qxtest::RunResult missing =
      qxtest::RunQxlog({"compress", "-d", m_dir.Join("missing"), "-n", "app", "--older-than", "1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "qxlog compress: cannot read the directory " + m_dir.Join("missing") +
                             ": No such file or directory\n");
}

}  // namespace
