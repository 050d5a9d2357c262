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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "datedfiles.h"
#include "gzipbytes.h"
#include "qxlogprocess.h"
#include "scopedenvironment.h"
#include "support/tempdir.h"

namespace {

using qxtest::DaysAgo;
using qxtest::Listing;

// Log-like lines, `count` of them, differing from file to file by `seed`.
std::string Content(int seed, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    // The same seed and count give the same bytes again, so tests call this anew for the expected
    // text instead of keeping it. With seed 3 and i = 2 the line says worker (14 + 3) % 13 = 4 and
    // request 62 + 3 = 65.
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
  // A file that cannot be opened gives an empty string with `ok` still false, which tells it apart
  // from a gzip file holding nothing.
  if (f == nullptr) return out;
  char buffer[65536];
  int n;
  // gzread goes on from one gzip member to the next, so a file made of several members comes back
  // as one text. It returns 0 at the end and -1 on an error.
  while ((n = gzread(f, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  // A return of 0 is not enough: data cut off inside a member also ends the loop, and only gzerror
  // tells. It has to be asked before gzclose, which frees the state it reads.
  int error = Z_OK;
  (void)gzerror(f, &error);
  *ok = n == 0 && error == Z_OK;
  gzclose(f);
  return out;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  // Whole names are compared, so a listing with only X.gz does not count as having X.
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Gives each test an empty logs directory inside a temporary one, with the time zone set to UTC.
// The outer directory has room for things that must lie outside the reach of compress, such as the
// target of a link.
class CompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // File names are built from today's date. If the day changed between making them and running
    // the tool, every file would be a day older than the test reckons.
    if (qxtest::NearMidnightUtc()) GTEST_SKIP() << "skipped in the two minutes before midnight UTC";
    ASSERT_EQ(::mkdir(Logs().c_str(), 0700), 0);
  }

  std::string Logs() const { return m_dir.Join("logs"); }
  std::string Path(const std::string& name) const { return Logs() + "/" + name; }

  // A file last written an hour ago, unless `age` says otherwise.
  void Make(const std::string& name, const std::string& content, std::time_t age = 3600) {
    // A failed assertion here leaves only this helper; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(qxtest::WriteFile(Path(name), content));
    // The time is set after the content, since writing would make the file new again. Files
    // written moments ago count as in use and would be passed over.
    ASSERT_TRUE(qxtest::SetAge(Path(name), age));
  }

  // Expects `name`.gz to hold `content` whole and `name` to be gone.
  void ExpectGzipped(const std::string& name, const std::string& content) {
    bool ok = false;
    // Gunzip sets `ok` as a side effect, so it is looked at in a statement of its own afterwards.
    EXPECT_EQ(Gunzip(Path(name + ".gz"), &ok), content) << name;
    EXPECT_TRUE(ok) << name << ".gz does not end properly";
    EXPECT_FALSE(Has(Listing(Logs()), name)) << name << " is still there";
  }

  // Members are built before SetUp runs, so the zone is already UTC when the first date is worked
  // out, and programs started by the test inherit it.
  qxtest::ScopedEnvironment m_utc{{{std::string("TZ"), std::string("UTC")}}};
  qxtest::TempDir m_dir;
};

TEST_F(CompressTest, GzipsClosedFilesOlderThanTheDaysAndNothingElse) {
  // These three are the ones to be compressed: a plain name, a numbered one of the same day, and
  // an empty file.
  const std::string d3 = "app" + DaysAgo(3) + ".log";
  const std::string d3n = "app" + DaysAgo(3) + "_1.log";
  const std::string d8 = "app" + DaysAgo(8) + ".log";
  Make("app" + DaysAgo(0) + ".log", Content(0, 100));
  Make("app" + DaysAgo(1) + ".log", Content(1, 100));
  // 2,000 similar lines make the file large enough for the size comparison further down to mean
  // something.
  Make(d3, Content(3, 2000));
  Make(d3n, Content(4, 10));
  Make(d8, "");
  ASSERT_EQ(::chmod(Path(d8).c_str(), 0640), 0);
  // Beside them, nothing of which may change.
  Make("app" + DaysAgo(9) + ".log", Content(9, 10), 5);  // written seconds ago
  // From here on each name or file misses the pattern in one way: already ending in .gz, a number
  // with a leading zero, another log name, and later a link and a directory under names that would
  // match.
  Make("app" + DaysAgo(12) + ".log.gz", "not really gzip");
  Make("app" + DaysAgo(12) + "_01.log", "x");
  Make("other" + DaysAgo(12) + ".log", "x");
  ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("precious"), "keep me"));
  ASSERT_EQ(::symlink(m_dir.Join("precious").c_str(), Path("app" + DaysAgo(13) + ".log").c_str()),
            0);
  ASSERT_EQ(::mkdir(Path("app" + DaysAgo(14) + ".log").c_str(), 0700), 0);
  // Taken before the run, because the original is gone afterwards and its time and size are still
  // needed.
  struct stat before {};
  ASSERT_EQ(::stat(Path(d3).c_str(), &before), 0);
  // The snapshot comes after everything is in place; both the dry run and the real run are
  // measured against it.
  const std::vector<std::string> listed = Listing(Logs());

  // With a limit of 2 days, the files dated 3 and 8 days ago qualify, while those of today and
  // yesterday do not.
  const std::vector<std::string> args = {"compress", "-d",           Logs(), "-n",
                                         "app",      "--older-than", "2"};
  std::vector<std::string> dry = args;
  dry.push_back("--dry-run");
  const qxtest::RunResult preview = qxtest::RunQxlog(dry);
  EXPECT_EQ(preview.status, 0) << preview.err;
  // The oldest date comes first, and within a date the plain name precedes the numbered one. The
  // empty file counts among the 3 files but adds nothing to the byte total.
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
  EXPECT_LT(gz.st_size, before.st_size / 5);
  ASSERT_EQ(::stat(Path(d8 + ".gz").c_str(), &gz), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(gz.st_mode & 07777, 0640u) << "the file's mode is kept";
  // The compressed size depends on zlib, so the text is checked only up to the point where that
  // size would follow.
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

  // The expected listing is the old one with three names changed, so a lost bystander or a
  // leftover temporary file shows up as a difference.
  std::vector<std::string> expected = listed;
  for (const std::string& n : {d3, d3n, d8}) {
    std::replace(expected.begin(), expected.end(), n, n + ".gz");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(Logs()), expected);
  EXPECT_EQ(qxtest::ReadFile(m_dir.Join("precious")), "keep me") << "a link is never followed";

  // A second run finds nothing to do, as the names ending in .gz no longer match.
  const qxtest::RunResult again = qxtest::RunQxlog(args);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "compressed 0 files, 0 bytes into 0 bytes\n");
  EXPECT_EQ(Listing(Logs()), expected);

  // The newest file dated today or earlier is in use however old it is.
  for (const std::string& n : {"app" + DaysAgo(0) + ".log", "app" + DaysAgo(1) + ".log"}) {
    ASSERT_EQ(::unlink(Path(n).c_str()), 0);
  }
  // With the two newer files gone, this one is the newest. Its age is raised to an hour and the
  // limit set to 0 days, so neither a recent write nor the date can be what keeps it.
  ASSERT_TRUE(qxtest::SetAge(Path("app" + DaysAgo(9) + ".log"), 3600));
  const qxtest::RunResult newest =
      qxtest::RunQxlog({"compress", "-d", Logs(), "-n", "app", "--older-than", "0"});
  EXPECT_EQ(newest.status, 0) << newest.err;
  EXPECT_TRUE(Has(Listing(Logs()), "app" + DaysAgo(9) + ".log")) << newest.out;
  EXPECT_EQ(newest.out, "compressed 0 files, 0 bytes into 0 bytes\n");
}

TEST_F(CompressTest, ACrashAfterAnyStepLeavesTheFileOrAWholeGzipCopy) {
  // The step after which the program is killed, and which of the two files must then be there.
  struct Row {
    const char* step;
    bool fileLeft;
    bool gzipMade;  // X.gz holds X (behind what it held before, if anything)
  };
  // X.gz appears under its name only with the rename, so the first two steps leave X alone. After
  // the rename both exist, and after the removal only the gzip file does.
  const Row rows[] = {
      {"written", true, false},
      {"synced", true, false},
      {"renamed", true, true},
      {"removed", false, true},
  };
  const std::string file = "app" + DaysAgo(5) + ".log";
  const std::string content = Content(5, 20000);
  // X.gz may hold other entries of the date already: a writer made X again
  // after an earlier run had compressed it.
  const std::string before = Content(6, 3000);
  for (const bool held : {false, true}) {
    for (const Row& row : rows) {
      const std::string what = std::string(row.step) + (held ? ", X.gz held entries" : "");
      // A file of today takes the place of the newest one, which is kept as in use; otherwise X
      // would be passed over.
      Make("app" + DaysAgo(0) + ".log", "today\n");
      if (held) Make(file + ".gz", qxtest::Gzip(before));
      Make(file, content);
      {
        // The variable lasts until the end of this block, so the follow-up run below is not killed
        // too.
        qxtest::ScopedEnvironment crash({{"QXTEST_CRASH_AT", std::string(row.step)}});
        qxtest::QxlogProcess p({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"}, "", "",
                               QXLOG_SEAMED_PATH);
        // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137. Any other
        // status means the step was not reached.
        EXPECT_EQ(p.Wait(), 128 + SIGKILL) << what << ": " << p.err();
      }
      const std::vector<std::string> left = Listing(Logs());
      EXPECT_EQ(Has(left, file), row.fileLeft) << what;
      // An X.gz that was there before must survive every step, whether or not the new copy got
      // into place.
      EXPECT_EQ(Has(left, file + ".gz"), row.gzipMade || held) << what;
      if (Has(left, file)) {
        EXPECT_EQ(qxtest::ReadFile(Path(file)), content) << what;
      }
      if (Has(left, file + ".gz")) {
        bool ok = false;
        // If X.gz held entries and the crash came before the rename, it must still hold exactly
        // those; after the rename, the old entries are followed by the content of X.
        EXPECT_EQ(Gunzip(Path(file + ".gz"), &ok),
                  (held ? before : "") + (row.gzipMade ? content : ""))
            << what;
        EXPECT_TRUE(ok) << what;
      }

      // The next run finishes the work, whatever the last one left, and
      // adds nothing twice.
      const qxtest::RunResult r =
          qxtest::RunQxlog({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"});
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      // The hard case is a crash after the rename: X and its copy both exist, and the run must see
      // that the content is already in X.gz rather than add it again.
      ExpectGzipped(file, (held ? before : "") + content);
      // The exact listing also shows that no temporary file of the killed run is left.
      EXPECT_EQ(Listing(Logs()),
                (std::vector<std::string>{file + ".gz", "app" + DaysAgo(0) + ".log"}))
          << what;
      for (const std::string& n : Listing(Logs())) ASSERT_EQ(::unlink(Path(n).c_str()), 0);
    }
  }
}

TEST_F(CompressTest, KeepsWhatAGzipFileOfTheNameHoldsAlready) {
  // A writer still on an old date (a clock set back, a monthly file, pipe -m
  // none) makes X again after compress removed it: the next run puts X behind
  // what X.gz holds, as another gzip member, and loses nothing.
  const std::string file = "app" + DaysAgo(3) + ".log";
  const std::vector<std::string> args = {"compress", "-d",           Logs(), "-n",
                                         "app",      "--older-than", "1"};
  Make("app" + DaysAgo(0) + ".log", "today\n");
  std::string all;
  // The number serves as seed and line count alike, so the three rounds add different texts and a
  // lost or swapped one would be noticed.
  for (const int lines : {1000, 500, 3}) {
    const std::string content = Content(lines, lines);
    Make(file, content);
    // Asked before the content is added, as `all` is empty only in the first round.
    const bool first = all.empty();
    all += content;
    const qxtest::RunResult r = qxtest::RunQxlog(args);
    EXPECT_EQ(r.status, 0) << lines << ": " << r.err;
    EXPECT_EQ(r.err, "");
    ExpectGzipped(file, all);
    struct stat gz {};
    ASSERT_EQ(::stat(Path(file + ".gz").c_str(), &gz), 0);
    // Only the first line is taken. Without any line feed, find gives npos, npos + 1 wraps to 0
    // and the empty result fails the comparison. The size named in it is that of the whole X.gz,
    // not of the part just added.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "compressed " + Path(file) + " (" + std::to_string(content.size()) + " bytes) into " +
                  file + ".gz (" + std::to_string(gz.st_size) + " bytes" +
                  (first ? "" : ", behind the entries it held") + ")\n");
    // The leading line feed makes sure the summary starts a line of its own.
    EXPECT_NE(r.out.find("\ncompressed 1 file, " + std::to_string(content.size()) + " bytes into "),
              std::string::npos)
        << r.out;
  }
  const std::string check = "gzip -t '" + Path(file + ".gz") + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(CompressTest, LeavesTheFileBesideAGzipFileItCannotAddTo) {
  const std::string file = "app" + DaysAgo(3) + ".log";
  const std::string gz = file + ".gz";
  struct Row {
    const char* what;
    // A function rather than a finished file, because each row's obstacle has to be made inside
    // the loop, after the previous one has been cleared away.
    std::function<void()> make;  // makes what stands at X.gz
    std::string error;
  };
  // The byte in a message is where the faulty member starts: 0 when the first is bad, and the
  // length of the good member when text follows it.
  const Row rows[] = {
      {"no gzip data", [&] { Make(gz, "not really gzip"); },
       Path(gz) +
           " is not whole gzip data (incorrect header check in the gzip member at byte 0); " +
           file + " is left as it is"},
      {"gzip data cut short", [&] { Make(gz, qxtest::Gzip(Content(1, 100)).substr(0, 40)); },
       Path(gz) + " is not whole gzip data (it ends inside the gzip member at byte 0); " + file +
           " is left as it is"},
      {"bytes behind the gzip data",
       [&] { Make(gz, qxtest::Gzip(Content(1, 100)) + "trailing text"); },
       Path(gz) + " is not whole gzip data (incorrect header check in the gzip member at byte " +
           std::to_string(qxtest::Gzip(Content(1, 100)).size()) + "); " + file +
           " is left as it is"},
      {"a link", [&] { ASSERT_EQ(::symlink(m_dir.Join("precious").c_str(), Path(gz).c_str()), 0); },
       Path(gz) + " is not a regular file; " + file + " is left as it is"},
      {"a directory", [&] { ASSERT_EQ(::mkdir(Path(gz).c_str(), 0700), 0); },
       Path(gz) + " is not a regular file; " + file + " is left as it is"},
  };
  // The link's target is whole gzip data, so the refusal can only come from its being a link, not
  // from its content.
  ASSERT_TRUE(qxtest::WriteFile(m_dir.Join("precious"), qxtest::Gzip("keep me\n")));
  for (const Row& row : rows) {
    Make("app" + DaysAgo(0) + ".log", "today\n");
    Make(file, "old\n");
    row.make();
    struct stat before {};
    // lstat looks at the link itself, where stat would describe its target.
    ASSERT_EQ(::lstat(Path(gz).c_str(), &before), 0) << row.what;
    const std::string held = S_ISREG(before.st_mode) ? qxtest::ReadFile(Path(gz)) : "";
    const qxtest::RunResult r =
        qxtest::RunQxlog({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"});
    EXPECT_EQ(r.status, 1) << row.what;
    EXPECT_EQ(r.err, "qxlog compress: " + row.error + "\n") << row.what;
    EXPECT_EQ(qxtest::ReadFile(Path(file)), "old\n") << row.what;
    struct stat after {};
    ASSERT_EQ(::lstat(Path(gz).c_str(), &after), 0) << row.what;
    // Equal content could also come from a rewritten copy; the same inode shows that nothing was
    // renamed over it.
    EXPECT_EQ(after.st_ino, before.st_ino) << row.what << ": X.gz was replaced";
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(qxtest::ReadFile(Path(gz)), held) << row.what;
    }
    EXPECT_FALSE(Has(Listing(Logs()), gz + ".tmp")) << row.what;
    for (const std::string& n : Listing(Logs())) {
      // One row leaves a directory, which unlink cannot remove. For a link, rm takes away the link
      // and not what it points to.
      ASSERT_EQ(std::system(("rm -rf '" + Path(n) + "'").c_str()), 0);
    }
  }
  bool ok = false;
  EXPECT_EQ(Gunzip(m_dir.Join("precious"), &ok), "keep me\n") << "a link is never followed";
}

TEST_F(CompressTest, KeepsAFileThatChangesBeforeItWouldBeRemoved) {
  // Lines appended while the copy is made safe (its fsync, the rename, the
  // directory's fsync) stay in X: X is removed only as it was read. The next
  // run puts what X holds then into X.gz, once.
  const std::string file = "app" + DaysAgo(5) + ".log";
  const std::string content = Content(5, 20000);
  const std::string more = Content(7, 100);
  // One pause comes before X.gz is in place and one after it, so the change to X is met on either
  // side of the rename.
  for (const char* step : {"synced", "renamed"}) {
    Make("app" + DaysAgo(0) + ".log", "today\n");
    Make(file, content);
    {
      qxtest::ScopedEnvironment pause({{"QXTEST_PAUSE_AT", std::string(step)}});
      qxtest::QxlogProcess p({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"}, "", "",
                             QXLOG_SEAMED_PATH);
      // Waiting for the message makes sure the program stands at the step before the lines are
      // appended.
      ASSERT_TRUE(p.WaitForError(std::string("paused at ") + step)) << step << ": " << p.err();
      std::FILE* appender = std::fopen(Path(file).c_str(), "a");
      ASSERT_NE(appender, nullptr);
      std::fputs(more.c_str(), appender);
      // Closing the stream writes out its buffer; until then the lines may not be in the file.
      std::fclose(appender);
      EXPECT_EQ(p.Wait(20000), 1) << step << ": " << p.err();
      // Searched for rather than compared whole, because standard error also carries the message
      // of the pause.
      EXPECT_NE(p.err().find("qxlog compress: " + Path(file) + " changed"), std::string::npos)
          << step << ": " << p.err();
    }
    EXPECT_EQ(qxtest::ReadFile(Path(file)), content + more) << step;
    // Written to just now, X counts as in use for a minute.
    ASSERT_TRUE(qxtest::SetAge(Path(file), 3600));
    const qxtest::RunResult r =
        qxtest::RunQxlog({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"});
    EXPECT_EQ(r.status, 0) << step << ": " << r.err;
    // After the pause at "renamed", X.gz already holds the first part, and it must not turn up
    // twice.
    ExpectGzipped(file, content + more);
    for (const std::string& n : Listing(Logs())) ASSERT_EQ(::unlink(Path(n).c_str()), 0);
  }
}

TEST_F(CompressTest, AFifoPutAtTheFilesNameIsLeftAlone) {
  // Swapped in between the listing and the open: compress must not wait in
  // the open for a writer that never comes, holding the directory's lock.
  const std::string file = "app" + DaysAgo(5) + ".log";
  Make("app" + DaysAgo(0) + ".log", "today\n");
  Make(file, "old\n");
  qxtest::ScopedEnvironment pause({{"QXTEST_PAUSE_AT", std::string("opening")}});
  qxtest::QxlogProcess p({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"}, "", "",
                         QXLOG_SEAMED_PATH);
  ASSERT_TRUE(p.WaitForError("paused at opening")) << p.err();
  // The file is moved out of the logs directory and a FIFO takes its name while the program is
  // paused just before opening it.
  ASSERT_EQ(::rename(Path(file).c_str(), m_dir.Join("moved").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path(file).c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would show
  // here as a run that does not end by itself.
  EXPECT_EQ(p.Wait(10000), 1) << p.err();
  EXPECT_EQ(p.err(), "qxlog_seamed: paused at opening\nqxlog compress: " + Path(file) +
                         " was replaced meanwhile; left as it is\n")
      << p.err();
  struct stat st {};
  ASSERT_EQ(::lstat(Path(file).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(Has(Listing(Logs()), file + ".gz"));
}

TEST_F(CompressTest, LeavesAFileItCannotCompressAndSaysWhy) {
  const std::string file = "app" + DaysAgo(5) + ".log";
  Make("app" + DaysAgo(0) + ".log", "today\n");
  Make(file, "old\n");

  // A directory where the temporary file belongs.
  ASSERT_EQ(::mkdir(Path(file + ".gz.tmp").c_str(), 0700), 0);
  const qxtest::RunResult blocked =
      qxtest::RunQxlog({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "qxlog compress: cannot replace " + Path(file + ".gz.tmp") +
                             ": it is not a regular file\n");
  EXPECT_EQ(qxtest::ReadFile(Path(file)), "old\n");
  // The obstacle is removed so that the next run can fail only because of the lock.
  ASSERT_EQ(::rmdir(Path(file + ".gz.tmp").c_str()), 0);

  // Another run at work in the directory.
  const int dir = ::open(Logs().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // A flock lock belongs to the open file it was taken through, so the program, opening the
  // directory for itself, finds it taken until the descriptor is closed.
  ASSERT_EQ(::flock(dir, LOCK_EX), 0);
  const qxtest::RunResult locked =
      qxtest::RunQxlog({"compress", "-d", Logs(), "-n", "app", "--older-than", "1"});
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err, "qxlog compress: another qxlog compress is at work in " + Logs() + "\n");
  ::close(dir);
  EXPECT_EQ(qxtest::ReadFile(Path(file)), "old\n");

  const qxtest::RunResult missing =
      qxtest::RunQxlog({"compress", "-d", m_dir.Join("missing"), "-n", "app", "--older-than", "1"});
  // The command line is in order and only the work fails, hence status 1 and not the 2 of a wrong
  // command line.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "qxlog compress: cannot read the directory " + m_dir.Join("missing") +
                             ": No such file or directory\n");
}

}  // namespace
