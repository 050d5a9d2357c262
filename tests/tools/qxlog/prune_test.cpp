// qxlog prune through the built program, on a directory of dated, numbered
// and gzipped log files with other files, a directory and a link beside
// them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "datedfiles.h"
#include "qxlogprocess.h"
#include "support/tempdir.h"

namespace {

using qxtest::DaysAgo;
using qxtest::Listing;
using qxtest::SetAge;

// Gives each test its own directory of log files, runs prune on it, and checks two things: the
// lines qxlog prints, built by Removed, and the names left on disk, built by Without from the
// listing taken before the run.
class PruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The zone is set before any date is asked for, and the child inherits it through the
    // environment, so the names made here and the dates qxlog computes are both in UTC.
    m_today = DaysAgo(0);
    // The test and qxlog must see the same date.
    if (qxtest::NearMidnightUtc()) GTEST_SKIP() << "skipped in the two minutes before midnight UTC";

    // app: today's plain and numbered files, and files 2, 5 (numbered too),
    // 7 (gzipped) and 10 days old, 1,000 bytes each.
    Make("app" + m_today + ".log", 1000);
    Make("app" + m_today + "_1.log", 1000);
    Make("app" + DaysAgo(2) + ".log", 1000);
    Make("app" + DaysAgo(5) + ".log", 1000);
    Make("app" + DaysAgo(5) + "_1.log", 1000);
    Make("app" + DaysAgo(5) + "_2.log", 1000);
    Make("app" + DaysAgo(7) + ".log.gz", 1000);
    Make("app" + DaysAgo(10) + ".log", 1000);
    // Beside them, nothing of which may go.
    Make("other" + DaysAgo(10) + ".log", 10);
    // Each of these names misses the pattern by one detail: a longer name, something after
    // .log.gz, .gz without .log, a number with a leading zero, a month 13, a number of zero. All
    // but one of the dated ones are ten days old, so a looser match would remove them.
    Make("apps" + DaysAgo(10) + ".log", 10);
    Make("app" + DaysAgo(10) + ".log.gz.tmp", 10);
    Make("app" + DaysAgo(10) + ".gz", 10);
    Make("app" + DaysAgo(10) + ".log.gzip", 10);
    Make("app" + DaysAgo(10) + "_01.log.gz", 10);
    Make("app_2020_13_01.log", 10);
    Make("app" + DaysAgo(10) + "_01.log", 10);
    Make("app" + DaysAgo(10) + "_0.log", 10);
    Make("notes.txt", 10);
    // A directory under a name that fits the pattern and is old enough to go: prune has to look at
    // the type of an entry, not only at its name.
    ASSERT_EQ(::mkdir(m_dir.Join("logs/app" + DaysAgo(20) + ".log").c_str(), 0700), 0);
    ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("precious"), "keep me"));
    // The link's target lies outside the log directory, so a prune that followed the link would
    // damage a file it was never pointed at.
    ASSERT_EQ(::symlink(m_dir.Join("precious").c_str(),
                        m_dir.Join("logs/app" + DaysAgo(30) + ".log").c_str()),
              0);
    // Taken last, when everything above exists. Files that a test adds later with Make are not in
    // it, so such tests search a fresh listing instead of using Without.
    m_before = Listing(m_dir.Join("logs"));
  }

  // A file last written an hour ago, unless `age` says otherwise.
  void Make(const std::string& name, std::size_t size, std::time_t age = 3600) {
    ::mkdir(m_dir.Join("logs").c_str(), 0700);
    // The mkdir above fails with EEXIST on every call but the first, which does no harm. A failed
    // assertion here leaves only Make; the calling test goes on.
    ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("logs/" + name), std::string(size, 'x')));
    // The age comes after the write, because writing sets the modification time to now. The
    // default of an hour is well outside the last minute, in which prune spares a file whatever
    // its date.
    ASSERT_TRUE(SetAge(m_dir.Join("logs/" + name), age));
  }

  // Keeps the order of m_before, so the result compares directly with a new Listing. A name in
  // `gone` that was not there before has no effect.
  std::vector<std::string> Without(const std::vector<std::string>& gone) const {
    std::vector<std::string> left;
    for (const std::string& n : m_before) {
      if (std::find(gone.begin(), gone.end(), n) == gone.end()) left.push_back(n);
    }
    return left;
  }

  // The lines come in the order of `names`, so the callers check the order of removal too. The
  // size is fixed, so this serves only for files of 1,000 bytes.
  std::string Removed(const std::string& verb, const std::vector<std::string>& names) const {
    std::string out;
    for (const std::string& n : names)
      out += verb + " " + m_dir.Join("logs/" + n) + " (1000 bytes)\n";
    return out;
  }

  qxtest::TempDir m_dir;
  std::string m_today;
  std::vector<std::string> m_before;
};

TEST_F(PruneTest, KeepsDaysAndRemovesOnlyOlderFilesOfThePattern) {
  // The order in which prune works: the later date first, and within a day the higher number
  // first, the plain file last. The files of 5, 7 and 10 days are past the three days kept; the
  // one of 2 days is not.
  const std::vector<std::string> gone = {"app" + DaysAgo(5) + "_2.log",
                                         "app" + DaysAgo(5) + "_1.log", "app" + DaysAgo(5) + ".log",
                                         "app" + DaysAgo(7) + ".log.gz",
                                         "app" + DaysAgo(10) + ".log"};
  const std::vector<std::string> args = {"prune",       "-d", m_dir.Join("logs"), "-n", "app",
                                         "--keep-days", "3"};

  std::vector<std::string> dry = args;
  // The dry run comes first, on the untouched tree, so that the real run after it must name the
  // same files in the same order.
  dry.push_back("--dry-run");
  const qxtest::RunResult preview = qxtest::RunQxlog(dry);
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(preview.out, Removed("would remove", gone) + "would remove 5 files, 5000 bytes\n");
  EXPECT_EQ(Listing(m_dir.Join("logs")), m_before) << "a dry run removes nothing";

  const qxtest::RunResult r = qxtest::RunQxlog(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Removed("removed", gone) + "removed 5 files, 5000 bytes\n");
  EXPECT_EQ(Listing(m_dir.Join("logs")), Without(gone));
  EXPECT_EQ(qxtest::ReadFile(m_dir.Join("precious")), "keep me") << "a link is never followed";

  // Nothing of today, whatever is asked.
  const qxtest::RunResult all =
      qxtest::RunQxlog({"prune", "-d", m_dir.Join("logs"), "-n", "app", "--keep-days", "0"});
  EXPECT_EQ(all.status, 0) << all.err;
  // Keeping zero days makes the file of two days ago due as well, the only one the first run left
  // besides today's two.
  EXPECT_EQ(all.out,
            Removed("removed", {"app" + DaysAgo(2) + ".log"}) + "removed 1 file, 1000 bytes\n");
  // This run worked on what the first one left, so the listing now lacks the files of both.
  std::vector<std::string> left = gone;
  left.push_back("app" + DaysAgo(2) + ".log");
  EXPECT_EQ(Listing(m_dir.Join("logs")), Without(left));
}

TEST_F(PruneTest, KeepsTheNewestFilesWithinASize) {
  // Today's two files count; 3,500 bytes leave room for one more file.
  const qxtest::RunResult r =
      qxtest::RunQxlog({"prune", "-d", m_dir.Join("logs"), "-n", "app", "--keep-size", "3500"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Counted from the newest: today's 2,000 bytes and the 1,000 of two days ago make 3,000. The
  // next file, number 2 of five days ago, would make 4,000, so it and everything older goes.
  const std::vector<std::string> gone = {"app" + DaysAgo(5) + "_2.log",
                                         "app" + DaysAgo(5) + "_1.log", "app" + DaysAgo(5) + ".log",
                                         "app" + DaysAgo(7) + ".log.gz",
                                         "app" + DaysAgo(10) + ".log"};
  EXPECT_EQ(r.out, Removed("removed", gone) + "removed 5 files, 5000 bytes\n");
  EXPECT_EQ(Listing(m_dir.Join("logs")), Without(gone));

  // A size smaller than today's files still leaves them.
  const qxtest::RunResult tiny =
      qxtest::RunQxlog({"prune", "-d", m_dir.Join("logs"), "-n", "app", "--keep-size", "1K"});
  // Today's 2,000 bytes are over the limit by themselves, so nothing is left for the file of two
  // days ago, which the first run had kept.
  EXPECT_EQ(tiny.out,
            Removed("removed", {"app" + DaysAgo(2) + ".log"}) + "removed 1 file, 1000 bytes\n");
}

TEST_F(PruneTest, CountsGzippedFilesBySizeOnDisk) {
  // 1,000 bytes a day, the older days gzipped to 300; a file left plain
  // beside its whole gzipped copy (compress stopped before it removed it)
  // counts twice.
  Make("gz" + m_today + ".log", 1000);
  Make("gz" + DaysAgo(3) + ".log.gz", 300);
  Make("gz" + DaysAgo(4) + ".log", 1000);
  Make("gz" + DaysAgo(4) + ".log.gz", 300);
  Make("gz" + DaysAgo(5) + ".log.gz", 300);
  // The limit is met exactly: 1,000 of today, 300 of three days ago and the plain 1,000 of four
  // days ago make 2,300, and a sum equal to the limit is still kept. The gzipped copy of four days
  // ago would make 2,600, so it goes, and the older file after it.
  const qxtest::RunResult r =
      qxtest::RunQxlog({"prune", "-d", m_dir.Join("logs"), "-n", "gz", "--keep-size", "2300"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed " + m_dir.Join("logs/gz" + DaysAgo(4) + ".log.gz") + " (300 bytes)\n" +
                       "removed " + m_dir.Join("logs/gz" + DaysAgo(5) + ".log.gz") +
                       " (300 bytes)\nremoved 2 files, 600 bytes\n");
  const std::vector<std::string> left = Listing(m_dir.Join("logs"));
  // The app files of the fixture are in this directory too, so the test looks for the names it
  // cares about instead of comparing the whole listing.
  for (const std::string& kept : {"gz" + m_today + ".log", "gz" + DaysAgo(3) + ".log.gz",
                                  "gz" + DaysAgo(4) + ".log"}) {
    EXPECT_NE(std::find(left.begin(), left.end(), kept), left.end()) << kept;
  }
}

TEST_F(PruneTest, NeverRemovesTheNewestFileEvenWhenItIsOld) {
  // In monthly mode, or without date roll-over, the file being written
  // carries the date it was started on.
  for (const std::string& name : {"app" + m_today + ".log", "app" + m_today + "_1.log"}) {
    // Without today's two files, the file of two days ago is the newest one, and no rule about
    // today's date protects it any longer.
    ASSERT_EQ(::unlink(m_dir.Join("logs/" + name).c_str()), 0);
  }
  const qxtest::RunResult r =
      qxtest::RunQxlog({"prune", "-d", m_dir.Join("logs"), "-n", "app", "--keep-days", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> gone = {"app" + DaysAgo(5) + "_2.log",
                                         "app" + DaysAgo(5) + "_1.log", "app" + DaysAgo(5) + ".log",
                                         "app" + DaysAgo(7) + ".log.gz",
                                         "app" + DaysAgo(10) + ".log"};
  EXPECT_EQ(r.out, Removed("removed", gone) + "removed 5 files, 5000 bytes\n");
  const std::vector<std::string> left = Listing(m_dir.Join("logs"));
  // Zero days to keep would take this file too; it stays only because no newer one exists.
  EXPECT_NE(std::find(left.begin(), left.end(), "app" + DaysAgo(2) + ".log"), left.end());
}

TEST_F(PruneTest, NeverRemovesTheFileBeingWrittenBesideALaterDatedOne) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> gone;
  };
  // A monthly writer on the file it started 12 days ago, and a stray file
  // dated 30 days ahead (left by a clock that was once wrong) beside it.
  const std::string liveFile = "live" + DaysAgo(12) + ".log";
  // A negative count of days gives a date in the future, which makes this file the newest by name.
  const std::string stray = "live" + DaysAgo(-30) + ".log";
  const std::string older = "live" + DaysAgo(40) + ".log";
  // Either limit would take the live file: 12 days are more than 5, and 1,000 bytes do not fit
  // into 1. All three files were last written an hour ago, so the time does not spare it either.
  // What sets it apart is the latest date that is not in the future.
  const Row rows[] = {
      {"by days", {"--keep-days", "5"}, {older}},
      {"by size", {"--keep-size", "1"}, {older}},
  };
  for (const Row& row : rows) {
    // The row before removed `older`, so the files are made anew for each row.
    for (const std::string& n : {liveFile, stray, older}) Make(n, 1000);
    std::vector<std::string> args = {"prune", "-d", m_dir.Join("logs"), "-n", "live"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const qxtest::RunResult r = qxtest::RunQxlog(args);
    EXPECT_EQ(r.status, 0) << row.what << ": " << r.err;
    EXPECT_EQ(r.out, Removed("removed", row.gone) + "removed 1 file, 1000 bytes\n") << row.what;
    std::vector<std::string> left = Listing(m_dir.Join("logs"));
    EXPECT_NE(std::find(left.begin(), left.end(), liveFile), left.end()) << row.what;
    EXPECT_NE(std::find(left.begin(), left.end(), stray), left.end()) << row.what;
    for (const std::string& n : {liveFile, stray}) ::unlink(m_dir.Join("logs/" + n).c_str());
  }
}

TEST_F(PruneTest, NeverRemovesAFileModifiedInTheLastMinute) {
  // "recent" is neither today's nor the newest file; only its time keeps it.
  struct Row {
    const char* what;
    std::time_t age;
    bool kept;
  };
  // The ages lie well to both sides of a minute, 30 and 120 seconds, so a slow start of qxlog does
  // not change the outcome. A time ten minutes ahead counts as recent, not as an invalid one.
  const Row rows[] = {
      {"written just now", 0, true},
      {"written 30 seconds ago", 30, true},
      {"written in the future", -600, true},
      {"written two minutes ago", 120, false},
  };
  const std::string recent = "recent" + DaysAgo(20) + ".log";
  for (const Row& row : rows) {
    // The later-dated file takes the place of the newest one, so that `recent`, 20 days old with
    // three kept, is due by its date in every row.
    Make("recent" + DaysAgo(1) + ".log", 1000);
    Make(recent, 1000, row.age);
    const qxtest::RunResult r =
        qxtest::RunQxlog({"prune", "-d", m_dir.Join("logs"), "-n", "recent", "--keep-days", "3"});
    EXPECT_EQ(r.status, 0) << row.what << ": " << r.err;
    const std::vector<std::string> left = Listing(m_dir.Join("logs"));
    EXPECT_EQ(std::find(left.begin(), left.end(), recent) != left.end(), row.kept) << row.what;
    EXPECT_EQ(r.out, row.kept ? std::string("removed 0 files, 0 bytes\n")
                              : Removed("removed", {recent}) + "removed 1 file, 1000 bytes\n")
        << row.what;
  }
}

TEST_F(PruneTest, RefusesNamesThatCouldLeaveTheDirectory) {
  // The first name leads out of the directory and back into it, so a prune that merely joined the
  // path could reach the app files, and with zero days to keep it would remove them.
  for (const char* name : {"../logs/app", "a/b", "..", "a\\b", ""}) {
    const qxtest::RunResult r =
        qxtest::RunQxlog({"prune", "-d", m_dir.Join("logs"), "-n", name, "--keep-days", "0"});
    // Refused arguments give 2, while a directory that cannot be read, further down, gives 1.
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_NE(r.err.find("qxlog prune: the name"), std::string::npos) << r.err;
  }
  // One look after the loop covers all the names, since any file removed on the way would be
  // absent here.
  EXPECT_EQ(Listing(m_dir.Join("logs")), m_before);
  const qxtest::RunResult missing =
      qxtest::RunQxlog({"prune", "-d", m_dir.Join("missing"), "-n", "app", "--keep-days", "1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "qxlog prune: cannot read the directory " + m_dir.Join("missing") +
                             ": No such file or directory\n");
}

}  // namespace
